// Which segment a module's window holds in this process, and moving the
// window to the key's live segment when the module was deleted and made
// again since this process attached it.
#include "gvar/store_module.h"

#include "base/stdio_file.h"
#include "gvar/pool.h"
#include "gvar/shm_attach.h"

#include <sys/shm.h>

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
        if (!wasStart || sscanf(line, "%" SCNxMAX "-%*x %*s %*x %*x:%*x %" SCNuMAX " /SYSV%x", &start, &inode,
                                &named) != 3)
            continue;
        if (start == uintptr_t(address))
            return key_t(named) == key ? int(inode) : -1;
    }
    return -1;
}

// What this process knows of each module's window: the segment it holds and
// that segment's size as the kernel gave it. shmid -1: none known.
struct Window {
    int shmid;
    uint32_t size;
};
Window windows[kGvarMaxModule + 1] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
                                      {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};

void Remember(unsigned int module, int shmid, uint32_t size)
{
    __atomic_store_n(&windows[module].size, size, __ATOMIC_RELAXED);
    __atomic_store_n(&windows[module].shmid, shmid, __ATOMIC_RELAXED);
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

void GvarForgetWindow(const void *address)
{
    for (unsigned int module = 0; module <= kGvarMaxModule; ++module) {
        if (address == GvarModuleHeader(module))
            Remember(module, -1, 0);
    }
}

BgetAreaKind BgetStoreArea(const BgetPool *pool, BgetArea *area)
{
    constexpr uintptr_t kWindowSize = uintptr_t(1) << 20;
    const uintptr_t first = uintptr_t(GvarModuleHeader(0)) + kSegmentPoolOffset;
    const uintptr_t at = uintptr_t(pool);
    if (at < first || (at - first) % kWindowSize != 0 || (at - first) / kWindowSize > kGvarMaxModule)
        return BgetAreaKind::Own;
    const Window &window = windows[(at - first) / kWindowSize];
    if (__atomic_load_n(&window.shmid, __ATOMIC_RELAXED) == -1)
        return BgetAreaKind::Unmapped;
    *area = BgetArea{reinterpret_cast<char *>(at - kSegmentPoolOffset) + kGvarHeaderLength,
                     __atomic_load_n(&window.size, __ATOMIC_RELAXED) - kGvarHeaderLength};
    return BgetAreaKind::Store;
}

bool GvarFindModule(unsigned int module, GvarSegment *segment)
{
    const int shmid = GvarFindSegment(module);
    if (shmid < 0)
        return false;
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    if (__atomic_load_n(&windows[module].shmid, __ATOMIC_RELAXED) != shmid) {
        // Not attached through the store, or deleted and made again since:
        // only a window the kernel shows is read.
        const int mapped = SegmentMappedAt(header, GvarModuleKey(module));
        if (mapped < 0 || AttachAt(module, shmid, mapped != shmid ? Reach::Replace : Reach::Present) != 0)
            return false;
    }
    if (!GvarIsPublished(header) || !GvarWindowSegment(module, segment))
        return false;
    if (GvarLoad(header->poolLength) != segment->areaLength) {
        GvarReportDamaged();
        return false;
    }
    return true;
}

bool GvarWindowSegment(unsigned int module, GvarSegment *segment)
{
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const uint32_t size = __atomic_load_n(&windows[module].size, __ATOMIC_RELAXED);
    if (__atomic_load_n(&windows[module].shmid, __ATOMIC_RELAXED) == -1 || size < kGvarMinSize)
        return false;
    const uint32_t areaLength = size - kGvarHeaderLength;
    *segment = GvarSegment{module, header, reinterpret_cast<char *>(header) + kGvarHeaderLength, areaLength,
                           BgetUsableLength(areaLength) - uint32_t(sizeof(BgetBlockHead))};
    return true;
}

} // namespace rzd
