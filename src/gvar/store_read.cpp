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

// A module with semaphore is looked at kAttempts times at once, then up to
// kPatience times in all, giving the CPU away before each: a writer that was
// preempted inside its change gets to finish it. After that, while the
// journal's owner lives, the reader keeps looking in 0.1 ms steps until the
// call's deadline rather than take a unit: a reader holding a unit (and
// preempted with it) would keep the next writer waiting. A journal marked by
// a dead owner, or a word odd with no owner, sends it to the locked path,
// which repairs or finds the module deleted.
constexpr int kAttempts = 3;
constexpr int kPatience = 64;

enum class Attempt { Accepted, Moved, Marked, TooLong, Damaged };

// One look at the module. Every word read may be mid-change: the lookup and
// the copy only follow checked addresses, and nothing read is kept unless the
// sequence word shows that no change overlapped the reads. Damage seen while
// the word stood still is no change under way but damage that lasts: the
// locked path reports it, where waiting for the word to move could only end
// at the call's deadline.
Attempt ReadOnce(const GvarSegment &segment, GvarJournal *journal, uint32_t id, void *stage, uint32_t want,
                 GvarFound *found)
{
    const uint32_t before = __atomic_load_n(&journal->sequence, __ATOMIC_ACQUIRE);
    if (before % 2 != 0)
        return Attempt::Moved;
    if (__atomic_load_n(GvarJournalOwner(journal), __ATOMIC_RELAXED) != 0)
        return Attempt::Marked;
    GvarRecord *record = nullptr;
    GvarFound seen{nullptr, 0};
    const bool listed = GvarLookupRecord(segment, journal, id, &record) != GvarWalk::Damaged;
    if (listed && record != nullptr)
        seen.value = GvarValueOf(segment, *record, &seen.length);
    const bool damaged = !listed || (record != nullptr && seen.value == nullptr);
    if (seen.value != nullptr) {
        const uint32_t bytes = want < seen.length ? want : seen.length;
        if (stage != nullptr && bytes > kGvarStageBytes)
            return Attempt::TooLong;
        if (stage != nullptr)
            memcpy(stage, seen.value, bytes);
    }
    // Orders the reads above before the second look at the word (dmb on ARM).
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&journal->sequence, __ATOMIC_RELAXED) != before)
        return Attempt::Moved;
    if (damaged)
        return Attempt::Damaged;
    *found = seen;
    return Attempt::Accepted;
}

// Whether a live owner holds the journal while the word is odd, or holds it
// at all: worth waiting for. A word found even again means a change just
// ended; false only for a dead owner's mark, or an odd word nobody owns (a
// library delete, or a forged word).
bool WriterAtWork(GvarJournal *journal)
{
    const uint64_t owner = __atomic_load_n(GvarJournalOwner(journal), __ATOMIC_ACQUIRE);
    if (owner == 0)
        return __atomic_load_n(&journal->sequence, __ATOMIC_ACQUIRE) % 2 == 0;
    return GvarMarkAlive(owner);
}

} // namespace

GvarRead GvarReadUnlocked(const GvarSegment &segment, uint32_t id, void *stage, uint32_t want, GvarFound *found)
{
    GvarJournal *journal = nullptr;
    if (!GvarFindJournal(segment, &journal))
        return GvarRead::Failed;
    if (journal == nullptr)
        return GvarRead::UseLock;
    const bool locking = GvarLoad(segment.header->semaphoreId) != -1;
    for (int attempt = 1;; ++attempt) {
        switch (ReadOnce(segment, journal, id, stage, want, found)) {
        case Attempt::Accepted:
            return GvarRead::Done;
        case Attempt::TooLong:
        case Attempt::Damaged:
            return GvarRead::UseLock;
        case Attempt::Marked:
        case Attempt::Moved:
            if (!locking)
                break;
            if (attempt < kAttempts)
                continue;
            if (attempt < kPatience) {
                sched_yield();
                continue;
            }
            if (attempt % kPatience == 0 && !WriterAtWork(journal))
                return GvarRead::UseLock;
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
