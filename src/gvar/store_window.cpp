// SPDX-License-Identifier: MIT
// Which segment a module's window holds in this process, and moving the
// window to the key's live segment when the module was deleted and made
// again since this process attached it.
#include "gvar/store_module.h"

#include "base/stdio_file.h"
#include "gvar/pool.h"
#include "gvar/shm_attach.h"
#include "gvar/store_journal.h"
#include "gvar/store_window.h"

#include <pthread.h>
#include <sys/shm.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rzd {
namespace {

// A System V segment shows in /proc/self/maps as "/SYSV<key in hex>" with its
// id as the inode number; the name keeps the key after the segment's removal.
int SegmentMappedAt(const void *address, key_t key)
{
    StdioFile maps(fopen("/proc/self/maps", "re"));
    if (!maps)
        return -1;
    char line[512];
    bool lineStart = true;
    while (fgets(line, sizeof line, maps.get()) != nullptr) {
        const bool wasStart = lineStart;
        lineStart = strchr(line, '\n') != nullptr;
        uintmax_t start = 0;
        uintmax_t inode = 0;
        unsigned int named = 0;
        // NOLINTNEXTLINE(cert-err34-c): the kernel writes these fields; a line whose fields do not all convert is skipped
        if (!wasStart || sscanf(line, "%" SCNxMAX "-%*x %*s %*x %*x:%*x %" SCNuMAX " /SYSV%x", &start, &inode,
                                &named) != 3)
            continue;
        if (start == uintptr_t(address))
            return key_t(named) == key ? int(inode) : -1;
    }
    return -1;
}

// What this process knows of each module's window: the segment it holds,
// that segment's size as the kernel gave it, whether it had a journal when
// first found published, and when the key was last found naming it. shmid
// -1: none known.
enum JournalSeen : int { kNotSeen, kWithout, kWith };
struct Window {
    int shmid = -1;
    uint32_t size = 0;
    int journal = kNotSeen; // set once per segment, by the first call to find it published
    uint32_t lookedUpMs = 0; // NowMs() of the last lookup that found shmid; written under a hold
};
Window windows[kGvarMaxModule + 1];

// A coarse clock in milliseconds (wrapping): read through the vDSO, without
// a system call, on every call that finds its window current.
uint32_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
}

// Whether the window's segment, published, was found under the key less
// than GvarRecheckMs ago: the call may then use it without a lookup. A
// segment the library deleted has lost its magic and fails this at once.
bool WindowCurrent(unsigned int module, uint32_t now)
{
    const Window &window = windows[module];
    return window.shmid != -1 &&
           now - __atomic_load_n(&window.lookedUpMs, __ATOMIC_RELAXED) < uint32_t(GvarRecheckMs) &&
           GvarIsPublished(GvarModuleHeader(module));
}

// Each window's lock among the threads of this process (see GvarWindowHold),
// and how many holds of it the calling thread has.
struct WindowLock {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
};
WindowLock windowLocks[kGvarMaxModule + 1];
// The windows the calling thread holds, one bit each, as its value of this
// key (thread-local storage of the C library's own, which needs nothing of
// the dynamic loader).
pthread_key_t heldByThisThread;
pthread_once_t setUp = PTHREAD_ONCE_INIT;

// A child forked while another thread held a window would inherit the lock
// held for ever: fork waits until every window is free.
void HoldAllWindows()
{
    for (WindowLock &w : windowLocks)
        pthread_rwlock_wrlock(&w.lock);
}

void FreeAllWindows()
{
    for (WindowLock &w : windowLocks)
        pthread_rwlock_unlock(&w.lock);
}

// The child's only thread is not the one that took the locks, so it cannot
// unlock them: it starts them afresh.
void FreshWindowsInChild()
{
    for (WindowLock &w : windowLocks)
        w = WindowLock{};
}

void SetUp()
{
    pthread_key_create(&heldByThisThread, nullptr);
    pthread_atfork(HoldAllWindows, FreeAllWindows, FreshWindowsInChild);
}

uintptr_t HeldByThisThread()
{
    return uintptr_t(pthread_getspecific(heldByThisThread));
}

// Changed only under the window's exclusive hold, read under a hold.
void Remember(unsigned int module, int shmid, uint32_t size)
{
    windows[module] = Window{shmid, size, kNotSeen, NowMs()};
}

// The size of segment shmid when it is one a module can be: 0 otherwise. A
// segment made under a module's key by other means could be larger than the
// window, so nothing larger is ever mapped there.
uint32_t StoreSegmentSize(int shmid)
{
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < kGvarMinSize || ds.shm_segsz > kGvarMaxSize)
        return 0;
    return uint32_t(ds.shm_segsz);
}

// How the window comes to hold a segment: attached into a free window,
// replacing an earlier segment, or found there already.
enum class Reach { Attach, Replace, Present };

// ShmAttachAt for the module's window, remembering the segment and its size.
unsigned int AttachAt(unsigned int module, int shmid, Reach reach)
{
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const uint32_t size = StoreSegmentSize(shmid);
    if (size == 0) {
        printf("[zanutil][error][pid %d] attach shm address failed\n", getpid());
        return 0x026F0002u;
    }
    const unsigned int rc =
        reach == Reach::Present ? 0 : ShmAttachAt(shmid, header, reach == Reach::Replace ? SHM_REMAP : 0);
    if (rc == 0)
        Remember(module, shmid, size);
    return rc;
}

} // namespace

void GvarWindowHold::Take(unsigned int module, Mode mode)
{
    Release();
    pthread_once(&setUp, SetUp);
    const uintptr_t bit = uintptr_t(1) << module;
    const uintptr_t held = HeldByThisThread();
    if ((held & bit) != 0)
        return; // an outer hold of this thread has it
    if (mode == Mode::Shared)
        pthread_rwlock_rdlock(&windowLocks[module].lock);
    else
        pthread_rwlock_wrlock(&windowLocks[module].lock);
    pthread_setspecific(heldByThisThread, reinterpret_cast<void *>(held | bit));
    module_ = int(module);
}

void GvarWindowHold::Release()
{
    if (module_ < 0)
        return;
    const uintptr_t bit = uintptr_t(1) << module_;
    pthread_setspecific(heldByThisThread, reinterpret_cast<void *>(HeldByThisThread() & ~bit));
    pthread_rwlock_unlock(&windowLocks[module_].lock);
    module_ = -1;
}

unsigned int GvarAttachWindow(unsigned int module, int shmid)
{
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const int mapped = SegmentMappedAt(header, GvarModuleKey(module));
    if (mapped == shmid && !GvarIsPublished(header))
        return AttachAt(module, shmid, Reach::Present); // reached earlier by a call that found it unpublished
    // A segment of the module deleted since is replaced in one step, so the
    // window is never empty.
    return AttachAt(module, shmid, mapped >= 0 && mapped != shmid ? Reach::Replace : Reach::Attach);
}

bool GvarBorrowWindow(unsigned int module, int shmid)
{
    const GvarWindowHold attaching(module, GvarWindowHold::Mode::Exclusive);
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const uint32_t size = windows[module].shmid == -1 ? StoreSegmentSize(shmid) : 0;
    if (size == 0)
        return false;
    void *const at = shmat(shmid, header, 0);
    if (at != header) {
        if (at != reinterpret_cast<void *>(-1))
            shmdt(at);
        return false;
    }
    if (!GvarIsPublished(header)) {
        shmdt(header);
        return false;
    }
    Remember(module, shmid, size);
    return true;
}

void GvarDetachWindow(void *address)
{
    for (unsigned int module = 0; module <= kGvarMaxModule; ++module) {
        if (address == GvarModuleHeader(module)) {
            const GvarWindowHold moving(module, GvarWindowHold::Mode::Exclusive);
            shmdt(address);
            Remember(module, -1, 0);
            return;
        }
    }
    shmdt(address);
}

BgetAreaKind BgetStoreArea(const BgetPool *pool, BgetArea *area, GvarWindowHold *hold)
{
    constexpr uintptr_t kWindowSize = uintptr_t(1) << 20;
    const uintptr_t first = uintptr_t(GvarModuleHeader(0)) + kSegmentPoolOffset;
    const uintptr_t at = uintptr_t(pool);
    if (at < first || (at - first) % kWindowSize != 0 || (at - first) / kWindowSize > kGvarMaxModule)
        return BgetAreaKind::Own;
    const auto module = unsigned((at - first) / kWindowSize);
    hold->Take(module, GvarWindowHold::Mode::Shared);
    if (windows[module].shmid == -1) {
        hold->Release();
        return BgetAreaKind::Unmapped;
    }
    *area = BgetArea{reinterpret_cast<char *>(at - kSegmentPoolOffset) + kGvarHeaderLength,
                     windows[module].size - kGvarHeaderLength};
    return BgetAreaKind::Store;
}

long GvarRecheckMs = 100;

namespace {

// Moves the window to the key's live segment, looked up again now that no
// thread of the process is inside: a lookup made before the module was made
// again must not move it back. Only a window the kernel shows is moved.
void FollowLiveSegment(unsigned int module)
{
    const GvarWindowHold moving(module, GvarWindowHold::Mode::Exclusive);
    const int shmid = GvarFindSegment(module);
    if (shmid < 0 || windows[module].shmid == shmid)
        return;
    const int mapped = SegmentMappedAt(GvarModuleHeader(module), GvarModuleKey(module));
    if (mapped >= 0)
        AttachAt(module, shmid, mapped != shmid ? Reach::Replace : Reach::Present);
}

} // namespace

bool GvarFindModule(unsigned int module, GvarSegment *segment, GvarWindowHold &hold, GvarLookup lookup)
{
    // The segment is looked up under the hold, so the window cannot move
    // between the lookup and the check. A window that does not hold it (not
    // attached through the store, or the module was deleted and made again)
    // is moved once; a move that fails leaves the call nothing to work in.
    if (module > kGvarMaxModule)
        return false;
    for (int tries = 0;; ++tries) {
        hold.Take(module, GvarWindowHold::Mode::Shared);
        const uint32_t now = GvarRecheckMs > 0 ? NowMs() : 0; // 0: looked up every time, no clock read
        if (lookup == GvarLookup::WhenDue && WindowCurrent(module, now))
            break;
        const int shmid = GvarFindSegment(module);
        if (shmid < 0 || (windows[module].shmid != shmid && tries == 1)) {
            hold.Release();
            return false;
        }
        if (windows[module].shmid == shmid) {
            __atomic_store_n(&windows[module].lookedUpMs, now, __ATOMIC_RELAXED);
            break;
        }
        hold.Release();
        FollowLiveSegment(module);
    }
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    if (!GvarWindowSegment(module, segment) || !GvarIsPublished(header)) {
        hold.Release();
        return false;
    }
    if (GvarLoad(header->poolLength) != segment->areaLength) {
        hold.Release();
        GvarReportDamaged();
        return false;
    }
    // Whether the segment has a journal is fixed when its creator publishes
    // it; the first look of this process is kept for the segment's life.
    int seen = __atomic_load_n(&windows[module].journal, __ATOMIC_RELAXED);
    if (seen == kNotSeen) {
        const int now = GvarJournalOf(*segment) != nullptr ? kWith : kWithout;
        if (__atomic_compare_exchange_n(&windows[module].journal, &seen, now, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            seen = now;
    }
    segment->hadJournal = seen == kWith;
    return true;
}

bool GvarWindowSegment(unsigned int module, GvarSegment *segment)
{
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const uint32_t size = windows[module].size;
    if (windows[module].shmid == -1 || size < kGvarMinSize)
        return false;
    const uint32_t areaLength = size - kGvarHeaderLength;
    *segment = GvarSegment{module,
                           windows[module].shmid,
                           header,
                           reinterpret_cast<char *>(header) + kGvarHeaderLength,
                           areaLength,
                           BgetUsableLength(areaLength) - uint32_t(sizeof(BgetBlockHead)),
                           false,
                           0};
    return true;
}

} // namespace rzd
