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
    Done,    // *found holds what one unchanged state of the module held
    UseLock, // read under the module's read lock instead
    Failed,  // the call fails (reported): damage, or its deadline passed
};

// Bytes a read copies through a stage of its own; longer copies take the lock.
constexpr uint32_t kGvarStageBytes = 256;

// Looks variable id up without the module's lock and, when stage is not
// null, copies min(want, length) bytes of its value into stage (want at
// most kGvarStageBytes). A module with semaphore is read so a few times at
// most: a change under way, a marked journal or a longer copy send the
// caller to the locked path. A module without semaphore has no locked path
// that keeps writers out: its reader tries again, after settling the
// journal (waiting for a live writer, repairing a dead one), until the
// call's deadline. Either way, damage found while no change overlapped the
// reads sends the caller to the locked path at once, which reports it.
GvarRead GvarReadUnlocked(const GvarSegment &segment, uint32_t id, void *stage, uint32_t want, GvarFound *found);

} // namespace rzd
