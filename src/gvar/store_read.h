// SPDX-License-Identifier: MIT
// Reading a variable without the module's lock, checked by the journal's
// sequence word (see GvarSequenceOdd).
#pragma once

#include "gvar/store_module.h"

#include <cstdint>

namespace rzd {

// What a read found: the value's address in the segment and its length;
// value null when the variable is missing.
struct GvarFound {
    const void *value;
    uint32_t length;
};

enum class GvarRead {
    Done,     // *found holds what one unchanged state of the module held
    TooLong,  // the copy needs a stage of found->length bytes at least
    UseLock,  // read under the module's read lock instead
    Failed,   // the call fails (reported): damage, or its deadline passed
};

// Bytes a read copies through a stage on its stack; longer copies bring a
// stage of their own.
constexpr uint32_t kGvarStageBytes = 256;

// Where a read copies the value to: stage (room bytes) takes min(want,
// length) bytes, unless that exceeds room (TooLong). A null stage copies
// nothing.
struct GvarStage {
    void *stage;
    uint32_t room;
    uint32_t want;
};

// Looks variable id up without the module's lock and copies its value into
// the stage. A module with semaphore is read so a few times at once, then
// while a live owner works on the journal, until the call's deadline; a
// dead owner's mark, or a word left odd by nobody, sends the caller to the
// locked path, which repairs or finds the module deleted. A module without
// semaphore has no locked path that keeps writers out: its reader settles
// the journal (waiting for a live writer, repairing a dead one) between
// looks, until the call's deadline.
GvarRead GvarReadUnlocked(const GvarSegment &segment, uint32_t id, const GvarStage &stage, GvarFound *found);

} // namespace rzd
