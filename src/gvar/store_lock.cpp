// SPDX-License-Identifier: MIT
// The module lock for callers: the write lock and the journal's change mark
// held across calls, with the sequence word odd, so that readers wait for
// the holder as they wait for a writer, and a holder that dies is repaired
// after as a writer is. For callers that change the pool or values in place
// (through ZAN_GVAR_GetValue pointers) and must keep everyone else out.
#include "ririzodizi.h"

#include "gvar/store_journal.h"
#include "gvar/store_module.h"

#include <unistd.h>

namespace {

// What this process holds of a module's lock. Units taken with SEM_UNDO
// belong to the process that took them: a forked child holds none, so the
// holder is a pid, not a flag.
struct Held {
    uint64_t mark; // the change mark, 0 when the module has no journal
    pid_t holder;  // 0 or another process's pid: not held here
    int semId;     // the semaphore whose 10 units are held, -1: none
    int shmid;     // the segment whose journal is marked
    uint32_t odd;  // the sequence word made odd
};
Held held[rzd::kGvarMaxModule + 1];

} // namespace

// Every read asks: a module nobody here holds costs no getpid (a system
// call on this C library).
bool rzd::GvarModuleLockHeldHere(unsigned int module)
{
    if (module > kGvarMaxModule)
        return false;
    const pid_t holder = __atomic_load_n(&held[module].holder, __ATOMIC_ACQUIRE);
    return holder != 0 && holder == getpid();
}

extern "C" {

unsigned int ZAN_GVAR_LockModule(unsigned int module)
{
    if (module > rzd::kGvarMaxModule)
        return 1;
    Held &h = held[module];
    const pid_t self = getpid();
    pid_t seen = __atomic_load_n(&h.holder, __ATOMIC_ACQUIRE);
    if (seen == self || !__atomic_compare_exchange_n(&h.holder, &seen, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 1;
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    if (rzd::GvarFindModule(module, &segment, hold)) {
        rzd::GvarLock lock(segment, rzd::kGvarWriteUnits);
        rzd::GvarJournal *journal = nullptr;
        uint64_t mark = 0;
        if (lock.held() && rzd::GvarFindJournal(segment, &journal) &&
            (journal == nullptr || rzd::GvarSettle(segment, journal, rzd::GvarEntry::Write, lock.locking(), &mark) ==
                                       rzd::GvarSettled::Ready)) {
            h.semId = lock.semId();
            h.shmid = segment.shmid;
            h.mark = mark;
            h.odd = journal != nullptr ? rzd::GvarSequenceOdd(journal) : 0;
            lock.KeepUnits();
            return 0;
        }
    }
    __atomic_store_n(&h.holder, 0, __ATOMIC_RELEASE);
    return 1;
}

unsigned int ZAN_GVAR_UnlockModule(unsigned int module)
{
    if (module > rzd::kGvarMaxModule || __atomic_load_n(&held[module].holder, __ATOMIC_ACQUIRE) != getpid())
        return 1;
    Held &h = held[module];
    if (h.mark != 0) {
        // The journal is let go in the segment that was locked, not in one
        // made since under the same key.
        rzd::GvarWindowHold hold;
        rzd::GvarSegment segment{};
        rzd::GvarJournal *journal = nullptr;
        if (rzd::GvarFindModule(module, &segment, hold, rzd::GvarLookup::Now) && segment.shmid == h.shmid &&
            rzd::GvarFindJournal(segment, &journal) && journal != nullptr) {
            rzd::GvarSequenceEven(journal, h.odd);
            rzd::GvarClearMark(journal, h.mark);
        }
    }
    if (h.semId != -1)
        ZAN_SEM_Post(h.semId, rzd::kGvarWriteUnits);
    __atomic_store_n(&h.holder, 0, __ATOMIC_RELEASE);
    return 0;
}

} // extern "C"
