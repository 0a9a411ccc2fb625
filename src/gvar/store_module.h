// SPDX-License-Identifier: MIT
// What every part of the global variable store shares: where a module lives,
// how its key is made, how its header and records are reached, and the
// module lock.
#pragma once

#include "ririzodizi.h"

#include "gvar/pool.h"
#include "gvar/store_window.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rzd {

constexpr unsigned int kGvarMaxModule = 15;
constexpr uint32_t kGvarMagic = 0x00052047; // 0x00042047: the format before the sequence word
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
// A segment removed by the library loses its magic, under the write lock and
// the journal, so a call that waited for either finds it gone.
void GvarUnpublish(GvarSegmentHeader *header);

enum class GvarWait { Published, Orphaned, TimedOut };
// Waits, boundedly (1 s), until the header has the magic. With a segment id
// (not -1) it stops early with Orphaned when that segment's creator has died
// and no other process has it attached: nobody is left to publish it.
GvarWait GvarAwaitPublished(const GvarSegmentHeader *header, int orphanOf);

// Attaches segment shmid (the key's live segment) at the module's window:
// ZAN_SHM_Attach's results. A window still holding an earlier segment of the
// module, deleted since, moves to shmid; one already holding shmid before
// it was published counts as attached. A segment whose size the kernel does
// not report, or outside 1024 to 524288 bytes, is not attached (0x026F0002).
unsigned int GvarAttachWindow(unsigned int module, int shmid);

// For a delete in a process whose window holds no segment of the module:
// attaches shmid at the window, silently, when it is a published segment of
// a module's size that this process may map there. True when it did; the
// caller detaches it (GvarDetachWindow) when done.
bool GvarBorrowWindow(unsigned int module, int shmid);

// shmdt(address), under the exclusive hold when address is a module's
// window, which this process then no longer holds.
void GvarDetachWindow(void *address);

// A module's segment as this process maps it. Any process using the module
// may rewrite every byte of it, so its bounds come from the size the kernel
// gave when the window was attached, never from the header.
struct GvarSegment {
    unsigned int module;
    int shmid;           // the segment's id
    GvarSegmentHeader *header;
    char *area;          // the pool area, right after the header
    uint32_t areaLength; // the segment's size less the header
    uint32_t tiled;      // where blocks end: the end sentinel's offset in the area
    bool hadJournal;     // the segment had a journal when this process first found it published
    // 0 until the call first has to wait; from then, the CLOCK_MONOTONIC time
    // by which every wait of the call gives up. A call that never waits
    // reads no clock.
    mutable long long deadlineNs;
};

// The CLOCK_MONOTONIC time in nanoseconds.
long long GvarNowNs();

// The call's deadline, fixed at its first wait: GvarLockWaitMs from then.
long long GvarDeadline(const GvarSegment &segment);

// The milliseconds left before the call's deadline, at least 0.
long GvarMsLeft(const GvarSegment &segment);

// Whether the call's deadline has passed; when it has, the journal's busy
// message is printed. Every loop of a call that comes round to look at the
// journal or the lock again asks, so no other process can keep a call going
// past its bound, by waits or by repairs.
bool GvarOutOfTime(const GvarSegment &segment);

// How often a call looks the module's key up (shmget) to learn whether its
// window still holds the key's segment: when GvarRecheckMs have passed since
// the window's last lookup (0: on every call), whenever the window's segment
// is unpublished (the library's delete clears the magic, so it is seen at
// once), and always when GvarLookup::Now is asked for. A segment removed
// behind the library's back (ipcrm) is thus noticed by the first call after
// that bound; calls up to then go on in it.
extern long GvarRecheckMs;
enum class GvarLookup { WhenDue, Now };

// The segment of a module that exists on the system and is ready: module at
// most 15, a live segment under its key (else false after the lookup's
// warning), held by this process's window and published (else false,
// silently; a process that never attached the module reads nothing). The
// key is looked up as GvarRecheckMs says. A window found still holding an
// earlier segment of the module moves to the live one first.
// A header whose pool length disagrees with the segment's size is reported
// damaged, and false. A window that cannot be moved to the live segment (it
// is gone again, or unusable) fails the call as for a missing module: a call
// never goes on in a segment that is no longer the key's. On success `hold`
// holds the window shared, so the segment stays where it is until the hold
// ends. Every wait of the call ends by GvarLockWaitMs from its first wait,
// however many it makes (see GvarDeadline).
bool GvarFindModule(unsigned int module, GvarSegment *segment, GvarWindowHold &hold,
                    GvarLookup lookup = GvarLookup::WhenDue);

// The segment this process's window holds, published or not: false when it
// holds none that the store attached. The caller holds the window.
bool GvarWindowSegment(unsigned int module, GvarSegment *segment);

// Reads a word that another process may write, once: check the local, then
// use it, never the shared word again.
template <typename T> inline T GvarLoad(const T &word)
{
    if constexpr (std::is_enum_v<T>) {
        using Word = std::underlying_type_t<T>;
        return T(__atomic_load_n(reinterpret_cast<const Word *>(&word), __ATOMIC_RELAXED));
    } else {
        return __atomic_load_n(&word, __ATOMIC_RELAXED);
    }
}

// Segment words hold absolute addresses, which fit in 32 bits because every
// window lies below 4 GiB. The one way to follow such a word: the object at
// address when it is aligned and lies wholly inside the pool area, else null.
// (A segment's area is far longer than any object followed, and an address
// below the area wraps to a huge offset.)
template <typename T> T *GvarAt(const GvarSegment &segment, uint32_t address)
{
    const uintptr_t offset = uintptr_t(address) - uintptr_t(segment.area);
    if (offset % 4 != 0 || offset > segment.areaLength - sizeof(T))
        return nullptr;
    return reinterpret_cast<T *>(uintptr_t(address));
}

inline uint32_t GvarAddress(const void *p)
{
    return uint32_t(uintptr_t(p));
}

// The buffer at address when it is that of an allocated block of the pool
// holding at least length bytes, the block lying wholly inside the tiled part
// of the area; else null. Values and records are reached only through it.
inline void *GvarBuffer(const GvarSegment &segment, uint32_t address, uint32_t length)
{
    const uintptr_t head = uintptr_t(address) - sizeof(BgetBlockHead);
    const uintptr_t offset = head - uintptr_t(segment.area);
    if (offset % 4 != 0 || offset >= segment.tiled)
        return nullptr;
    const int32_t bsize = GvarLoad(reinterpret_cast<const BgetBlockHead *>(head)->bsize);
    const uint32_t size = 0u - uint32_t(bsize); // the sentinel's INT32_MIN never fits
    if (bsize >= 0 || size < kBgetMinFree || size > segment.tiled - offset || size - sizeof(BgetBlockHead) < length)
        return nullptr;
    return reinterpret_cast<void *>(uintptr_t(address));
}

// The record at address, or null when it is not one (see GvarBuffer).
inline GvarRecord *GvarRecordAt(const GvarSegment &segment, uint32_t address)
{
    return static_cast<GvarRecord *>(GvarBuffer(segment, address, sizeof(GvarRecord)));
}

// The value of a record: its address when it lies in an allocated block of
// at least its length, with the length in *length; null otherwise.
const void *GvarValueOf(const GvarSegment &segment, const GvarRecord &record, uint32_t *length);

enum class GvarWalk { Done, Stopped, Damaged };

// Visits the record list from the front: visit(record, link) with the word
// that links the record in, returning true to stop. Every address is checked
// and the walk ends after as many records as the pool can hold, so a list
// pointing outside or looping back ends in Damaged.
template <typename Visit> GvarWalk GvarForEachRecord(const GvarSegment &segment, Visit visit)
{
    const uint32_t most = segment.areaLength / (sizeof(GvarRecord) + sizeof(BgetBlockHead));
    uint32_t *link = &segment.header->firstRecord;
    for (uint32_t visited = 0;; ++visited) {
        const uint32_t at = GvarLoad(*link);
        if (at == 0)
            return GvarWalk::Done;
        GvarRecord *record = visited < most ? GvarRecordAt(segment, at) : nullptr;
        if (record == nullptr)
            return GvarWalk::Damaged;
        if (visit(record, link))
            return GvarWalk::Stopped;
        link = &record->next;
    }
}

// Looks variable id up: Stopped with *record set when found, Done when
// missing, Damaged (reported) when the list is broken.
GvarWalk GvarFindRecord(const GvarSegment &segment, uint32_t id, GvarRecord **record);

// Whether this process holds the module's lock (ZAN_GVAR_LockModule).
bool GvarModuleLockHeldHere(unsigned int module);

// How long a store call waits, in all, for a module's lock and for other
// processes' marks before it fails: other processes may hold or zero the
// semaphore, or keep the journal marked, for ever.
extern long GvarLockWaitMs;

// Holds `units` of the module's semaphore for a scope. The semaphore id is
// read from the header once and used only when it is the semaphore of the
// module's key (or -1: the module runs unlocked), so the same semaphore is
// given back. The wait ends at the call's deadline. A writer killed inside
// the module is repaired after first (a reader hands its unit back and
// repairs as a writer), so the holder always finds the module whole. When
// the wait or the repair fails nothing is held and held() is false: the
// caller must not touch the module.
class GvarLock {
public:
    GvarLock(const GvarSegment &segment, int units);
    ~GvarLock();
    GvarLock(const GvarLock &) = delete;
    GvarLock &operator=(const GvarLock &) = delete;
    bool held() const { return held_; }
    bool locking() const { return semId_ != -1; }
    int semId() const { return semId_; }
    // Leaves the units held past the lock's scope: the caller gives them
    // back (ZAN_SEM_Post of semId()).
    void KeepUnits() { held_ = false; }

private:
    bool Take(const GvarSegment &segment);
    void Give() const;

    int semId_;
    int units_;
    bool held_;
};

} // namespace rzd
