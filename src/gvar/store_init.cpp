// SPDX-License-Identifier: MIT
// Creating, opening, attaching and deleting modules of the variable store.
#include "ririzodizi.h"

#include "base/safe.h"
#include "gvar/store_journal.h"
#include "gvar/store_module.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kDefaultMode = 0666;
constexpr int kSemaphoreMode = 0666;

void Report(const char *what)
{
    printf("[gvar][error][pid %d] %s\n", getpid(), what);
}

// Writes the header and the pool of a segment this process has just made,
// over the whole segment as the kernel sized it (a segment taken over from a
// dead creator may be larger than this Init asked for). The magic stays 0
// until the module is ready (see GvarPublish).
void FormatSegment(const rzd::GvarSegment &segment, int shmid)
{
    GvarSegmentHeader *const header = segment.header;
    rzd::memset_s(header, sizeof *header, 0, sizeof *header);
    header->poolLength = segment.areaLength;
    header->semaphoreId = -1;
    header->segmentId = shmid;
    header->headerLength = rzd::kGvarHeaderLength;
    ZAN_BGET_Init(&header->poolControl, segment.area, segment.areaLength);
    rzd::GvarCreateJournal(segment);
}

// The semaphore step: without semaphore the module stops locking for every
// process; with one, the header must name the semaphore under the key.
bool SetUpSemaphore(GvarSegmentHeader *header, key_t key, bool withSemaphore)
{
    int semId = withSemaphore ? rzd::GvarLoad(header->semaphoreId) : -1;
    if (withSemaphore && ZAN_SEM_Init(key, kSemaphoreMode, &semId) != 0)
        return false;
    header->semaphoreId = semId;
    return true;
}

// Removes segment shmid, the module's live one. When this process's window
// holds it, the removal happens under the write lock and the journal's mark,
// and the segment loses its magic with it: a call that waited for either, or
// that comes later in a process still mapping it, then finds it gone instead
// of writing where nobody will read again. (One whose lock or journal cannot
// be had in time is removed all the same, unmarked.) ZAN_SHM_Remove does not
// report the kernel's answer, and a removal the kernel refuses (another
// user's segment) must not count as done.
bool RemoveHeld(unsigned int module, int shmid)
{
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    if (!rzd::GvarFindModule(module, &segment, hold, rzd::GvarLookup::Now) || segment.shmid != shmid)
        return shmctl(shmid, IPC_RMID, nullptr) == 0;
    const rzd::GvarLock lock(segment, rzd::kGvarWriteUnits);
    rzd::GvarJournal *journal = nullptr;
    uint64_t mark = 0;
    const bool alone = lock.held() && rzd::GvarFindJournal(segment, &journal) &&
                       (journal == nullptr || rzd::GvarSettle(segment, journal, rzd::GvarEntry::Write,
                                                               lock.locking(), &mark) == rzd::GvarSettled::Ready);
    // Readers without the lock see the delete as a change that never ends,
    // take the locked path and find the segment gone.
    const uint32_t odd = mark != 0 ? rzd::GvarSequenceOdd(journal) : 0;
    const bool removed = shmctl(segment.shmid, IPC_RMID, nullptr) == 0;
    const int error = errno;
    if (removed && alone)
        rzd::GvarUnpublish(segment.header);
    else if (mark != 0)
        rzd::GvarSequenceEven(journal, odd);
    if (mark != 0)
        rzd::GvarClearMark(journal, mark);
    errno = error;
    return removed;
}

// A process that holds no window of the module maps it for the removal, so
// that every removal by the library is marked: other processes' calls then
// notice it at once, without looking the key up.
bool RemoveSegment(unsigned int module)
{
    const int shmid = rzd::GvarFindSegment(module);
    if (shmid < 0)
        return false;
    const bool borrowed = rzd::GvarBorrowWindow(module, shmid);
    const bool removed = RemoveHeld(module, shmid);
    const int error = errno;
    if (borrowed)
        rzd::GvarDetachWindow(rzd::GvarModuleHeader(module));
    errno = error;
    return removed;
}

unsigned int OpenModule(unsigned int module, unsigned int size, int flags, bool withSemaphore,
                        int *created)
{
    if (module > rzd::kGvarMaxModule || size < rzd::kGvarMinSize || size > rzd::kGvarMaxSize)
        return 1;
    const key_t key = rzd::GvarModuleKey(module);
    // No other thread of this process is inside the window while it is
    // attached, formatted or detached; and the segment is looked up under
    // the same hold, so the window never moves back to one made earlier.
    const rzd::GvarWindowHold attaching(module, rzd::GvarWindowHold::Mode::Exclusive);
    int made = 0;
    // IPC_CREAT on the first lookup would make the segment unnoticed and leave
    // it unformatted, so only the second attempt of ZAN_SHM_Init creates.
    int shmid = key == -1 ? -1 : ZAN_SHM_Init(key, size, flags & ~IPC_CREAT, &made);
    // Another Init may make the segment between the open and the exclusive
    // create: the create then finds it, and a second try opens it.
    if (shmid < 0 && key != -1 && errno == EEXIST)
        shmid = ZAN_SHM_Init(key, size, flags & ~IPC_CREAT, &made);
    if (shmid < 0) {
        Report("gvar int shm failed");
        return 1;
    }
    GvarSegmentHeader *const header = rzd::GvarModuleHeader(module);
    if (rzd::GvarAttachWindow(module, shmid) != 0) {
        // A segment made here but never formatted would block every opener.
        if (made)
            ZAN_SHM_Remove(shmid);
        Report("gvar attach shm failed");
        return 1;
    }
    // A segment whose creator died before publishing it is formatted afresh
    // by the next Init, which then counts as its creator.
    if (!made) {
        const rzd::GvarWait wait = rzd::GvarAwaitPublished(header, shmid);
        if (wait == rzd::GvarWait::TimedOut) {
            ZAN_SHM_Dettach(header);
            Report("gvar int shm failed");
            return 1;
        }
        made = wait == rzd::GvarWait::Orphaned;
    }
    rzd::GvarSegment segment{};
    if (made) {
        if (!rzd::GvarWindowSegment(module, &segment)) { // known since the attach
            Report("gvar attach shm failed");
            return 1;
        }
        FormatSegment(segment, shmid);
    }
    if (!SetUpSemaphore(header, key, withSemaphore)) {
        // Only the segment this call opened: the header's id could name any.
        ZAN_SHM_Remove(shmid);
        ZAN_SHM_Dettach(header);
        Report("gvar int sem failed");
        return 1;
    }
    if (made)
        rzd::GvarPublish(header);
    if (created != nullptr)
        *created = made;
    return 0;
}

} // namespace

unsigned int rzd::GvarOpenModule(unsigned int module, unsigned int size, int flags, bool withSemaphore,
                                 int *created)
{
    return OpenModule(module, size, flags, withSemaphore, created);
}

extern "C" {

unsigned int ZAN_GVAR_Init(unsigned int module, unsigned int size)
{
    return OpenModule(module, size, kDefaultMode, true, nullptr);
}

unsigned int ZAN_GVAR_Init2(unsigned int module, unsigned int size, int *created)
{
    return OpenModule(module, size, kDefaultMode, true, created);
}

unsigned int ZAN_GVAR_Init3(unsigned int module, unsigned int size, int withSemaphore)
{
    return OpenModule(module, size, kDefaultMode, withSemaphore != 0, nullptr);
}

unsigned int ZAN_GVAR_Init4(unsigned int module, unsigned int size, int flags)
{
    return OpenModule(module, size, flags, true, nullptr);
}

unsigned int ZAN_UTIL_GVarInit(unsigned int module, unsigned int size, unsigned int, int *created)
{
    return OpenModule(module, size, kDefaultMode, true, created);
}

unsigned int ZAN_UTIL_GVarInitEx(unsigned int module, unsigned int size, unsigned int,
                                 int withSemaphore, int *created)
{
    return OpenModule(module, size, kDefaultMode, withSemaphore != 0, created);
}

unsigned int ZAN_UTIL_GVarCustInitEx(unsigned int module, unsigned int size, unsigned int,
                                     int withSemaphore, unsigned int mode)
{
    return OpenModule(module, size, int(mode & 0777), withSemaphore != 0, nullptr);
}

// Like an opening Init, Attach waits for the creator to publish the segment.
unsigned int ZAN_GVAR_Attach(unsigned int module)
{
    if (module > rzd::kGvarMaxModule)
        return 1;
    const rzd::GvarWindowHold attaching(module, rzd::GvarWindowHold::Mode::Exclusive);
    const int shmid = rzd::GvarFindSegment(module);
    if (shmid < 0)
        return 1;
    GvarSegmentHeader *const header = rzd::GvarModuleHeader(module);
    const unsigned int rc = rzd::GvarAttachWindow(module, shmid);
    if (rc != 0)
        return rc;
    if (rzd::GvarAwaitPublished(header, -1) != rzd::GvarWait::Published) {
        ZAN_SHM_Dettach(header);
        return 1;
    }
    return 0;
}

unsigned int ZAN_UTIL_GVarAttach(unsigned int module)
{
    return ZAN_GVAR_Attach(module);
}

unsigned int ZAN_GVAR_DeleteModule(unsigned int module)
{
    if (module > rzd::kGvarMaxModule)
        return 1;
    if (!RemoveSegment(module)) {
        const int error = errno;
        printf("[gvar][error][pid %d] gvar delete mod %u failed\n", getpid(), module);
        errno = error;
        return 1;
    }
    return 0;
}

unsigned int ZAN_UTIL_GVarDelModule(unsigned int module)
{
    return ZAN_GVAR_DeleteModule(module);
}

} // extern "C"
