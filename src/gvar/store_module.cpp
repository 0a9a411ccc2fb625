// SPDX-License-Identifier: MIT
// Module lookup, publication, record search and the module lock of the
// variable store.
#include "gvar/store_module.h"

#include "gvar/pool.h"
#include "gvar/sem_op.h"
#include "gvar/store_index.h"
#include "gvar/store_journal.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace rzd {
namespace {

// The caller has the segment attached, so "nobody else" is one attach. A
// creator's pid taken over by a new process counts as alive.
bool IsOrphaned(int shmid)
{
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_nattch > 1)
        return false;
    return kill(ds.shm_cpid, 0) != 0 && errno == ESRCH;
}

// The semaphore of module's key, looked up again when the header names
// another one: the semaphore may have been removed and made again.
bool IsModuleSemaphore(unsigned int module, int semId)
{
    static int known[kGvarMaxModule + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    if (__atomic_load_n(&known[module], __ATOMIC_RELAXED) == semId)
        return true;
    const key_t key = GvarModuleKey(module);
    const int id = key == -1 ? -1 : semget(key, 0, 0);
    if (id < 0)
        return false;
    __atomic_store_n(&known[module], id, __ATOMIC_RELAXED);
    return id == semId;
}

// Takes units of the semaphore, giving up at the call's deadline with the
// failed wait's message. Units free at once cost no clock reading.
bool WaitBounded(const GvarSegment &segment, int semId, int units)
{
    if (SemAdjustNow(semId, -units) == 0 ||
        (errno == EAGAIN && SemAdjustWithin(semId, -units, GvarMsLeft(segment)) == 0))
        return true;
    SemReportFailure(semId, -units, errno);
    return false;
}

} // namespace

long long GvarNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long GvarDeadline(const GvarSegment &segment)
{
    if (segment.deadlineNs == 0)
        segment.deadlineNs = GvarNowNs() + GvarLockWaitMs * 1000000LL;
    return segment.deadlineNs;
}

bool GvarOutOfTime(const GvarSegment &segment)
{
    if (GvarNowNs() < GvarDeadline(segment))
        return false;
    printf("[gvar][error][pid %d] gvar journal busy\n", getpid());
    return true;
}

long GvarMsLeft(const GvarSegment &segment)
{
    const long long left = GvarDeadline(segment) - GvarNowNs();
    return left > 0 ? long(left / 1000000) : 0;
}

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

void GvarUnpublish(GvarSegmentHeader *header)
{
    __atomic_store_n(&header->magic, 0u, __ATOMIC_RELEASE);
}

GvarWait GvarAwaitPublished(const GvarSegmentHeader *header, int orphanOf)
{
    constexpr long kPollNs = 1000000;
    constexpr long long kWaitNs = 1000000000;
    const timespec pause{0, kPollNs};
    const long long deadline = GvarNowNs() + kWaitNs;
    while (!GvarIsPublished(header)) {
        // A creator publishes before it can die or detach: one that did both
        // since the check above left a published segment, not an orphan.
        if (orphanOf != -1 && IsOrphaned(orphanOf))
            return GvarIsPublished(header) ? GvarWait::Published : GvarWait::Orphaned;
        if (GvarNowNs() > deadline)
            return GvarWait::TimedOut;
        nanosleep(&pause, nullptr);
    }
    return GvarWait::Published;
}


const void *GvarValueOf(const GvarSegment &segment, const GvarRecord &record, uint32_t *length)
{
    const uint32_t bytes = GvarLoad(record.length);
    const void *value = GvarBuffer(segment, GvarLoad(record.value), bytes);
    if (value != nullptr)
        *length = bytes;
    return value;
}

GvarWalk GvarFindRecord(const GvarSegment &segment, uint32_t id, GvarRecord **record)
{
    const GvarWalk walk = GvarLookupRecord(segment, GvarJournalOf(segment), id, record);
    if (walk == GvarWalk::Damaged)
        GvarReportDamaged();
    return walk;
}

long GvarLockWaitMs = 5000;

// A process holding the module lock (ZAN_GVAR_LockModule) holds every unit
// already: its reads take none.
GvarLock::GvarLock(const GvarSegment &segment, int units)
    : semId_(units == kGvarReadUnits && GvarModuleLockHeldHere(segment.module) ? -1
                                                                             : GvarLoad(segment.header->semaphoreId)),
      units_(units), held_(Take(segment))
{
}

GvarLock::~GvarLock()
{
    if (held_)
        Give();
}

bool GvarLock::Take(const GvarSegment &segment)
{
    const bool locking = semId_ != -1;
    if (locking && !IsModuleSemaphore(segment.module, semId_)) {
        SemReportFailure(semId_, -units_, EINVAL);
        return false;
    }
    const GvarEntry entry = units_ == kGvarWriteUnits ? GvarEntry::Settle : GvarEntry::Read;
    for (bool again = false;; again = true) {
        if (again && GvarOutOfTime(segment))
            return false;
        if (locking && !WaitBounded(segment, semId_, units_))
            return false;
        GvarJournal *journal = nullptr;
        if (!GvarFindJournal(segment, &journal)) {
            Give();
            return false;
        }
        const GvarSettled settled =
            journal == nullptr ? GvarSettled::Ready : GvarSettle(segment, journal, entry, locking);
        switch (settled) {
        case GvarSettled::Ready:
            // A module the library deleted while this call waited is gone.
            if (GvarIsPublished(segment.header))
                return true;
            Give();
            return false;
        case GvarSettled::Failed:
            Give();
            return false;
        case GvarSettled::NeedWriteLock:
            // Readers share the module: a repair needs it whole.
            Give();
            if (!GvarLock(segment, kGvarWriteUnits).held())
                return false;
            break;
        }
    }
}

void GvarLock::Give() const
{
    if (semId_ != -1)
        ZAN_SEM_Post(semId_, units_);
}

} // namespace rzd
