// Module lookup, publication, record search and the module lock of the
// variable store.
#include "gvar/store_module.h"

#include "gvar/store_journal.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace rzd {
namespace {

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The caller has the segment attached, so "nobody else" is one attach. A
// creator's pid taken over by a new process counts as alive.
bool IsOrphaned(int shmid)
{
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_nattch > 1)
        return false;
    return kill(ds.shm_cpid, 0) != 0 && errno == ESRCH;
}

} // namespace

// ftok costs a stat of "/var/" on every call, as much as the lookup itself,
// so each process makes a module's key once. A key is fixed for as long as
// "/var/" stays the same directory, which every process of the store relies
// on anyway: a process keying a replaced "/var/" would miss the others.
key_t GvarModuleKey(unsigned int module)
{
    static key_t keys[kGvarMaxModule + 1]; // 0 until made; ftok never gives 0 here
    key_t key = __atomic_load_n(&keys[module], __ATOMIC_RELAXED);
    if (key != 0)
        return key;
    key = ftok("/var/", int(103 + module));
    if (key == -1)
        perror("ftok");
    else
        __atomic_store_n(&keys[module], key, __ATOMIC_RELAXED);
    return key;
}

int GvarFindSegment(unsigned int module)
{
    if (module > kGvarMaxModule)
        return -1;
    const key_t key = GvarModuleKey(module);
    return key == -1 ? -1 : ZAN_SHM_GetIdByKey(key);
}

bool GvarIsPublished(const GvarSegmentHeader *header)
{
    return __atomic_load_n(&header->magic, __ATOMIC_ACQUIRE) == kGvarMagic;
}

// The release store orders every earlier write of the header and the pool
// before the magic.
void GvarPublish(GvarSegmentHeader *header)
{
    __atomic_store_n(&header->magic, kGvarMagic, __ATOMIC_RELEASE);
}

GvarWait GvarAwaitPublished(const GvarSegmentHeader *header, int orphanOf)
{
    constexpr long kPollNs = 1000000;
    constexpr long long kWaitNs = 1000000000;
    const timespec pause{0, kPollNs};
    const long long deadline = MonotonicNs() + kWaitNs;
    while (!GvarIsPublished(header)) {
        if (orphanOf != -1 && IsOrphaned(orphanOf))
            return GvarWait::Orphaned;
        if (MonotonicNs() > deadline)
            return GvarWait::TimedOut;
        nanosleep(&pause, nullptr);
    }
    return GvarWait::Published;
}


GvarRecord *GvarFindRecord(const GvarSegmentHeader *header, uint32_t id)
{
    for (uint32_t at = header->firstRecord; at != 0;) {
        GvarRecord *record = GvarAt<GvarRecord>(at);
        if (record->id == id)
            return record;
        at = record->next;
    }
    return nullptr;
}

GvarLock::GvarLock(GvarSegmentHeader *header, int units)
    : semId_(__atomic_load_n(&header->semaphoreId, __ATOMIC_RELAXED)), units_(units), held_(Take(header))
{
}

GvarLock::~GvarLock()
{
    if (held_)
        Give();
}

bool GvarLock::Take(GvarSegmentHeader *header)
{
    const bool locking = semId_ != -1;
    for (;;) {
        if (locking && ZAN_SEM_Wait(semId_, units_) != 0)
            return false;
        GvarJournal *journal = GvarJournalOf(header);
        if (journal == nullptr || !GvarRepairPending(journal))
            return true;
        if (locking && units_ != kGvarWriteUnits) {
            // Readers share the module: the repair needs it whole.
            Give();
            if (!GvarLock(header, kGvarWriteUnits).held())
                return false;
            continue;
        }
        if (!GvarClaimRepair(journal, locking) || GvarRepair(header, journal))
            return true; // unlocked: the marked writer may still be inside
        Give();
        return false;
    }
}

void GvarLock::Give() const
{
    if (semId_ != -1)
        ZAN_SEM_Post(semId_, units_);
}

} // namespace rzd
