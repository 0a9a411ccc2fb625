// What every part of the global variable store shares: where a module lives,
// how its key is made, how its header and records are reached, and the
// module lock.
#pragma once

#include "ririzodizi.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace rzd {

constexpr unsigned int kGvarMaxModule = 15;
constexpr uint32_t kGvarMagic = 0x00042047;
constexpr uint16_t kGvarHeaderLength = 52;
constexpr unsigned int kGvarMinSize = 1024;   // segment sizes, header included
constexpr unsigned int kGvarMaxSize = 524288;
constexpr int kGvarReadUnits = 1;
constexpr int kGvarWriteUnits = 10;

static_assert(sizeof(GvarSegmentHeader) == kGvarHeaderLength &&
                  offsetof(GvarSegmentHeader, firstRecord) == 20 &&
                  offsetof(GvarSegmentHeader, poolControl) == 24,
              "every process of the device reads the header at these offsets");
static_assert(sizeof(GvarRecord) == 16 && offsetof(GvarRecord, next) == 12,
              "records are 16-byte pool blocks");
static_assert(alignof(GvarSegmentHeader) == 4 && alignof(GvarRecord) == 4 && alignof(BgetPool) == 4,
              "32- and 64-bit processes, ARM and x86, lay the records out alike");

// Module m has a 1 MiB window at 0x2F100000 + m * 0x100000 in every process.
inline GvarSegmentHeader *GvarModuleHeader(unsigned int module)
{
    return reinterpret_cast<GvarSegmentHeader *>(uintptr_t(module + 753) << 20);
}

// The IPC key of module (at most 15), made once per process; -1 (reported
// with perror) when it cannot be made.
key_t GvarModuleKey(unsigned int module);

// Creates or opens a module as the Init family does, with the segment's
// permission bits (flags) and the semaphore choice given; *created (when not
// null) tells whether this call made the segment. For tools that need both
// the mode and that answer, which no exported variant gives together.
unsigned int GvarOpenModule(unsigned int module, unsigned int size, int flags, bool withSemaphore,
                            int *created);

// The id of the module's live segment; -1 for a module above 15 (silently) or
// when none is found (after the lookup's warning).
int GvarFindSegment(unsigned int module);

// The creator writes the header and the pool first and the magic last, so a
// header with the magic is whole. Nobody uses a header without it.
bool GvarIsPublished(const GvarSegmentHeader *header);
void GvarPublish(GvarSegmentHeader *header);

enum class GvarWait { Published, Orphaned, TimedOut };
// Waits, boundedly (1 s), until the header has the magic. With a segment id
// (not -1) it stops early with Orphaned when that segment's creator has died
// and no other process has it attached: nobody is left to publish it.
GvarWait GvarAwaitPublished(const GvarSegmentHeader *header, int orphanOf);

// Attaches segment shmid (the key's live segment) at the module's window:
// ZAN_SHM_Attach's results. A window still holding an earlier segment of the
// module, deleted since, moves to shmid; one already holding shmid before
// it was published counts as attached.
unsigned int GvarAttachWindow(unsigned int module, int shmid);

// The header of a module that exists on the system and is ready: module at
// most 15, a live segment under its key (else null after the lookup's
// warning), mapped at the window and published (else null, silently). A
// window still holding an earlier segment of the module moves to the live
// one first. The caller must have the module attached in this process.
GvarSegmentHeader *GvarFindModule(unsigned int module);

// Segment words hold absolute addresses, which fit in 32 bits because every
// window lies below 4 GiB.
template <typename T> T *GvarAt(uint32_t address)
{
    return reinterpret_cast<T *>(uintptr_t(address));
}
inline uint32_t GvarAddress(const void *p)
{
    return uint32_t(uintptr_t(p));
}

// The record of variable id, or null.
GvarRecord *GvarFindRecord(const GvarSegmentHeader *header, uint32_t id);

// Holds `units` of the module's semaphore for a scope. The semaphore id is
// read from the header once, so the same semaphore is given back; -1 means
// the module runs unlocked. A writer killed inside the module is repaired
// after first (a reader hands its unit back and repairs as a writer), so the
// holder always finds the module whole. When the wait or the repair fails
// nothing is held and held() is false: the caller must not touch the module.
class GvarLock {
public:
    GvarLock(GvarSegmentHeader *header, int units);
    ~GvarLock();
    GvarLock(const GvarLock &) = delete;
    GvarLock &operator=(const GvarLock &) = delete;
    bool held() const { return held_; }

private:
    bool Take(GvarSegmentHeader *header);
    void Give() const;

    int semId_;
    int units_;
    bool held_;
};

} // namespace rzd
