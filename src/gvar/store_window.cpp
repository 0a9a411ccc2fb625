// Which segment a module's window holds in this process, and moving the
// window to the key's live segment when the module was deleted and made
// again since this process attached it.
#include "gvar/store_module.h"

#include "base/stdio_file.h"
#include "gvar/shm_attach.h"

#include <sys/shm.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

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

bool HoldsLiveSegment(const GvarSegmentHeader *header, int shmid)
{
    return GvarIsPublished(header) && header->segmentId == shmid;
}

} // namespace

unsigned int GvarAttachWindow(unsigned int module, int shmid)
{
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    const int mapped = SegmentMappedAt(header, GvarModuleKey(module));
    if (mapped == shmid && !GvarIsPublished(header))
        return 0; // reached earlier by a call that found it unpublished
    // A segment of the module deleted since is replaced in one step, so the
    // window is never empty.
    return ShmAttachAt(shmid, header, mapped >= 0 && mapped != shmid ? SHM_REMAP : 0);
}

GvarSegmentHeader *GvarFindModule(unsigned int module)
{
    const int shmid = GvarFindSegment(module);
    if (shmid < 0)
        return nullptr;
    GvarSegmentHeader *const header = GvarModuleHeader(module);
    if (HoldsLiveSegment(header, shmid))
        return header;
    const int mapped = SegmentMappedAt(header, GvarModuleKey(module));
    if (mapped >= 0 && mapped != shmid && ShmAttachAt(shmid, header, SHM_REMAP) != 0)
        return nullptr;
    return mapped >= 0 && GvarIsPublished(header) ? header : nullptr;
}

} // namespace rzd
