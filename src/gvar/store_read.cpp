// SPDX-License-Identifier: MIT
// Reads without the lock: load the sequence word, look up and copy, and keep
// the result only when the word was even and has not moved.
#include "gvar/store_read.h"

#include "gvar/store_index.h"
#include "gvar/store_journal.h"

#include <sched.h>
#include <time.h>

#include <cstring>

namespace rzd {
namespace {

// A module with semaphore is looked at kAttempts times at once. Then, while
// the module is worth waiting for (WriterAtWork: asked then, and every
// kPatience-th look), up to kPatience looks in all give the CPU away before
// each, so that a writer preempted inside its change gets to finish it, and
// later looks come in 0.1 ms steps until the call's deadline: a reader
// waits rather than take a unit, since one holding a unit (and preempted
// with it) would keep the next writer waiting. A journal marked by a dead
// owner, or a word odd with no owner, sends it to the locked path at once,
// which repairs or finds the module deleted.
constexpr int kAttempts = 3;
constexpr int kPatience = 64;

enum class Attempt { Accepted, Moved, Marked, TooLong, Damaged };

// One look at the module. Every word read may be mid-change: the lookup and
// the copy only follow checked addresses, and nothing read is kept unless the
// sequence word shows that no change overlapped the reads.
// A process holding the module lock (ZAN_GVAR_LockModule) reads what it
// holds without looking at the word, which it keeps odd itself.
Attempt ReadOnce(const GvarSegment &segment, GvarJournal *journal, uint32_t id, const GvarStage &stage,
                 GvarFound *found, bool lockHeldHere)
{
    const uint32_t before = __atomic_load_n(&journal->sequence, __ATOMIC_ACQUIRE);
    if (before % 2 != 0 && !lockHeldHere)
        return Attempt::Moved;
    if (__atomic_load_n(GvarJournalOwner(journal), __ATOMIC_RELAXED) != 0 && !lockHeldHere)
        return Attempt::Marked;
    GvarRecord *record = nullptr;
    GvarFound seen{nullptr, 0};
    // A broken word read mid-change is no damage; one the word vouches for is.
    bool broken = GvarLookupRecord(segment, journal, id, &record) == GvarWalk::Damaged;
    if (record != nullptr) {
        seen.value = GvarValueOf(segment, *record, &seen.length);
        broken = seen.value == nullptr;
        const uint32_t bytes = stage.want < seen.length ? stage.want : seen.length;
        if (!broken && stage.stage != nullptr && bytes > stage.room) {
            found->length = seen.length; // only a hint of the room needed
            return Attempt::TooLong;
        }
        if (!broken && stage.stage != nullptr)
            memcpy(stage.stage, seen.value, bytes);
    }
    // Orders the reads above before the second look at the word (dmb on ARM).
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&journal->sequence, __ATOMIC_RELAXED) != before && !lockHeldHere)
        return Attempt::Moved;
    if (broken)
        return Attempt::Damaged;
    *found = seen;
    return Attempt::Accepted;
}

// Whether the module is worth waiting for: a live owner holds the journal,
// or the word moves. False for a dead owner's mark, and for an odd word that
// nobody owns and that stays as it is across the look at the owner (a
// library delete, or a forged word): every change, repair and delete makes
// the word odd only under its mark, so an owner found gone between two
// loads of the same odd word was gone throughout.
bool WriterAtWork(GvarJournal *journal)
{
    const uint32_t before = __atomic_load_n(&journal->sequence, __ATOMIC_ACQUIRE);
    const uint64_t owner = __atomic_load_n(GvarJournalOwner(journal), __ATOMIC_ACQUIRE);
    if (owner != 0)
        return GvarMarkAlive(owner);
    return before % 2 == 0 || __atomic_load_n(&journal->sequence, __ATOMIC_ACQUIRE) != before;
}

} // namespace

GvarRead GvarReadUnlocked(const GvarSegment &segment, uint32_t id, const GvarStage &stage, GvarFound *found)
{
    GvarJournal *journal = nullptr;
    if (!GvarFindJournal(segment, &journal))
        return GvarRead::Failed;
    if (journal == nullptr)
        return GvarRead::UseLock;
    const bool locking = GvarLoad(segment.header->semaphoreId) != -1;
    const bool lockHeldHere = GvarModuleLockHeldHere(segment.module);
    for (int attempt = 1;; ++attempt) {
        switch (ReadOnce(segment, journal, id, stage, found, lockHeldHere)) {
        case Attempt::Accepted:
            return GvarRead::Done;
        case Attempt::TooLong:
            return GvarRead::TooLong;
        case Attempt::Damaged: // the locked path reports it
            return GvarRead::UseLock;
        case Attempt::Marked:
        case Attempt::Moved:
            if (!locking)
                break;
            if (attempt < kAttempts)
                continue;
            if ((attempt == kAttempts || attempt % kPatience == 0) && !WriterAtWork(journal))
                return GvarRead::UseLock;
            if (attempt < kPatience) {
                sched_yield();
                continue;
            }
            if (GvarOutOfTime(segment))
                return GvarRead::Failed;
            const timespec pause{0, 100000};
            nanosleep(&pause, nullptr);
            continue;
        }
        // Without semaphore: wait for a live writer or repair a dead one, as
        // a locked reader would, then look again; a word that moves while
        // nobody owns the journal is waited out in 1 ms steps.
        const uint64_t owner = __atomic_load_n(GvarJournalOwner(journal), __ATOMIC_ACQUIRE);
        if (GvarOutOfTime(segment) || GvarSettle(segment, journal, GvarEntry::Read, false) != GvarSettled::Ready)
            return GvarRead::Failed;
        if (!GvarIsPublished(segment.header))
            return GvarRead::Failed;
        if (owner == 0 && attempt >= kAttempts) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

} // namespace rzd
