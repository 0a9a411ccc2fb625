// SPDX-License-Identifier: MIT
// The module's write journal: who is changing the module, and what, so that
// a change left halfway by a process that died is finished or undone by the
// next caller. store_protocol.md writes the protocol down, and the Spin
// models in model/ check it (scripts/check-model.sh): at most one process
// changes the pool at a time; after any set of kills the next call sees
// every variable old or new and the pool whole, its counts agreeing with
// its blocks; no deadlock; every mark left by a dead process is repaired.
//
// The journal is the first block the creator allocates from a fresh pool, so
// it lies at the top of the pool area, at an address every process computes
// from the segment's size. Its owner word is taken only by compare-and-swap:
// 0 to the caller's own mark, or a dead owner's exact mark to the caller's
// own. Pool calls keep the block sizes tiling at every instruction (see
// pool.cpp), and each change of the record list or of a record commits in
// one store, so a journal whose owner died describes a module that
// BgetRebuild and the journal's own steps bring back to a whole state:
// either before the change or after it, with nothing leaked.
#pragma once

#include "gvar/store_module.h"

#include <cstdint>

namespace rzd {

enum class GvarChange : uint32_t { None = 0, Create = 1, Replace = 2, Delete = 3 };

// What the owner does: a change (a writer, or a repairer) or a pool call.
enum class GvarRole : uint32_t { Change = 1, Pool = 2 };

struct GvarJournal {
    uint32_t magic;    // kGvarJournalMagic
    uint32_t slots[3]; // the 64-bit owner at whichever of slots 0 or 1 is 8-aligned; the state in the other
    uint32_t record;   // the record changed; for Create, announced by its allocation
    uint32_t value;    // the new value block (Create, Replace), announced by its allocation
    uint32_t length;   // its length
    uint32_t old;      // the value block that goes (Replace, Delete)
    uint32_t sequence; // odd while records, values or the index change (see GvarSequenceOdd)
    uint32_t index;    // the module's id index (see store_index.h); 0: none, lookups walk the list
    uint32_t table;    // a new index block while a writer fills it, announced by its allocation
    uint32_t spare;    // 0
};
static_assert(sizeof(GvarJournal) == 48, "every process of the device reads the journal alike");

// The owner: 0 when nobody owns the journal; else the owner's pid and role in
// the low word (pid | role << 30) and its start time (the low 32 bits of field
// 22 of /proc/PID/stat) in the high word. A damaged module's mark is
// kGvarDamagedMark, which no call takes over.
constexpr uint64_t kGvarDamagedMark = 0xFFFFFFFFu;
// The owner word is 8-aligned (whatever a 64-bit integer's own alignment on
// the target), so its atomic operations are single instructions everywhere.
typedef uint64_t GvarOwnerWord __attribute__((aligned(8)));
GvarOwnerWord *GvarJournalOwner(GvarJournal *journal);
// The state: the change (GvarChange) in bits 0-7, kGvarCommitted once it has
// begun to take effect; 0 whenever the owner is 0.
constexpr uint32_t kGvarCommitted = 0x100;
uint32_t *GvarJournalState(GvarJournal *journal);

uint64_t GvarMarkOf(int32_t pid, uint32_t startTime, GvarRole role);
// The mark that running process pid makes in a role (start time 0 when
// /proc cannot tell it).
uint64_t GvarMarkOfProcess(int32_t pid, GvarRole role);
// The mark of the calling process in a role.
uint64_t GvarOwnMark(GvarRole role);
// Whether the process a mark names still runs: its pid exists, started when
// the mark says (a pid taken over by a new process does not count; a mark
// of start time 0 cannot tell), and is no zombie, or is a zombie leader
// whose other threads still run. Where /proc cannot tell, only a pid that
// no longer exists counts as dead.
bool GvarMarkAlive(uint64_t mark);

// Sets up the journal of a module whose pool was just set up, before the
// module is published.
void GvarCreateJournal(const GvarSegment &segment);

// The module's journal, or null when the module has none (a segment formatted
// by other means): its writes then go unjournalled.
GvarJournal *GvarJournalOf(const GvarSegment &segment);
// The journal of a module found through GvarFindModule in *journal (null:
// none). False, reported as damage, when the segment had a journal when this
// process first found it and shows none now: a forged block header or magic
// must not turn journalled writes into unjournalled ones.
bool GvarFindJournal(const GvarSegment &segment, GvarJournal **journal);

// What a caller is about to do with the module.
enum class GvarEntry {
    Read,   // read records and values
    Settle, // hold the write lock (or the module has no semaphore) and let a writer in next
    Write,  // change records and values: mark the journal as the changer
    Pool,   // a pool call without the module lock: mark the journal for it
    Handle, // hand out the memory handle: wait until the journal is clear
};
enum class GvarSettled { Ready, NeedWriteLock, Failed };

// Brings the journal to where the caller may go on: a dead owner's mark is
// taken over and its change finished or undone (on a module with semaphore,
// only while the write lock is held); a live owner the caller must not meet
// is waited for, at most GvarLockWaitMs; Write and Pool then take the mark.
// locking: the module has a semaphore, and the caller holds 1 unit to Read,
// all 10 to Settle or Write, none for Pool and Handle. Holding the write lock
// is never taken as proof that a mark's owner died: units can come from
// anyone. Ready: go on (Write and Pool own the journal with the mark in
// *owned until GvarClearMark). NeedWriteLock: give back any units, settle
// under the write lock, and try again. Failed, reported: the module is
// damaged, or the call's deadline passed.
GvarSettled GvarSettle(const GvarSegment &segment, GvarJournal *journal, GvarEntry entry, bool locking,
                       uint64_t *owned = nullptr);

// The sequence word lets readers go without the lock: every change of a
// record, a value, the list or the index happens between GvarSequenceOdd and
// GvarSequenceEven, under the change mark; a repair does the same, and a
// library delete leaves it odd. A reader that sees the same even word before
// and after its reads saw no change. GvarSequenceOdd returns the odd word
// it stored, and orders it before every later store.
uint32_t GvarSequenceOdd(GvarJournal *journal);
// Makes the word even again (odd + 1), after every earlier store.
void GvarSequenceEven(GvarJournal *journal, uint32_t odd);

// Ends the caller's ownership under its mark `mine`: the state first, then
// the owner by compare-and-swap. A mark no longer the caller's is left alone.
void GvarClearMark(GvarJournal *journal, uint64_t mine);

// One journalled change by a writer: Begin marks the journal and describes
// the change, the allocations announce their blocks in it, Commit records
// that the change starts to take effect, and the destructor clears the mark.
// A module without journal is written the same way through a scratch copy.
class GvarJournalledWrite {
public:
    explicit GvarJournalledWrite(const GvarSegment &segment);
    ~GvarJournalledWrite();
    GvarJournalledWrite(const GvarJournalledWrite &) = delete;
    GvarJournalledWrite &operator=(const GvarJournalledWrite &) = delete;

    // False, reported, when the journal cannot be owned (see GvarSettle).
    // old: the record's value word as the caller read it, the block it frees.
    bool Begin(GvarChange change, GvarRecord *record, uint32_t old, unsigned int length, bool locking);
    void *AllocateValue();        // length bytes, announced as the new value
    GvarRecord *AllocateRecord(); // a record, announced as the record created
    void Commit();
    // Keeps the module's id index with the list: after a record is linked
    // in, and before a record is released.
    void Listed(const GvarRecord *record);
    void Unlisted(const GvarRecord *record);

private:
    const GvarSegment &segment_;
    BgetPool *pool_;
    GvarJournal scratch_{};
    GvarJournal *journal_ = nullptr;
    uint64_t mark_ = 0;
    uint32_t odd_ = 0; // the sequence word while the change runs
    bool owned_ = false;
    uint32_t change_ = 0;
    unsigned int length_ = 0; // kept here: the journal's copy is shared
};

} // namespace rzd
