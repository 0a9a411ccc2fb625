// SPDX-License-Identifier: MIT
// Layout of a pool (control record, block headers, free-list links) shared by
// the allocator, its consistency check and the store that embeds pools in its
// segments.
#pragma once

#include "ririzodizi.h"

#include <cstddef>
#include <cstdint>

namespace rzd {

// Where a store segment keeps its pool: the control record after the 24-byte
// segment header, the pool area right after the control record.
constexpr size_t kSegmentPoolOffset = 24;
constexpr size_t kSegmentPoolAreaOffset = 52;

static_assert(sizeof(BgetPool) == 28 && offsetof(BgetPool, flink) == 8 &&
                  offsetof(BgetPool, blink) == 12 && offsetof(BgetPool, numrel) == 24,
              "the control record is read by every process of the device");
static_assert(sizeof(BgetBlockHead) == 8, "block headers are 8 bytes everywhere");
static_assert(kSegmentPoolOffset + sizeof(BgetPool) == kSegmentPoolAreaOffset);

// A free block: its header, then the free-list links. The control record
// carries its own flink/blink at the same offsets 8 and 12.
struct BgetFreeBlock {
    BgetBlockHead bh;
    uint32_t flink;
    uint32_t blink;
};
static_assert(sizeof(BgetFreeBlock) == 16 && offsetof(BgetFreeBlock, flink) == 8);

constexpr int32_t kBgetSentinel = INT32_MIN; // bsize of the end sentinel
constexpr int32_t kBgetMinFree = 16;         // header + links
constexpr unsigned char kBgetFiller = 0x55;  // every free byte past the links

// The part of an area a pool uses: a multiple of 4, and no more than the
// signed block sizes can describe. Below kBgetMinArea not even one block and
// the sentinel fit, and the pool stays empty.
constexpr uint32_t kBgetMinArea = sizeof(BgetFreeBlock) + sizeof(BgetBlockHead);
inline uint32_t BgetUsableLength(unsigned int length)
{
    return (length > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : length) & ~3u;
}

// Links are 32-bit words. They hold absolute addresses when the control
// record and the whole area lie below 4 GiB, always so on 32-bit targets and
// for every store segment, so that processes of both word sizes share a pool.
// Only a 64-bit host can place a pool above 4 GiB; such a pool stores offsets
// from the area instead and keeps the area's address in the control record's
// two spare words, which are zero in the absolute form.
constexpr bool kBgetWideHost = sizeof(void *) > sizeof(uint32_t);
constexpr uint32_t kBgetControlLink = 0xFFFFFFFFu; // relative form of the control record

inline char *BgetAreaBase(const BgetPool *pool)
{
    const uint64_t base = uint64_t(uint32_t(pool->bsize)) << 32 | uint32_t(pool->prevfree);
    return reinterpret_cast<char *>(uintptr_t(base));
}

inline bool BgetLinksRelative(const BgetPool *pool)
{
    if constexpr (kBgetWideHost)
        return pool->prevfree != 0 || pool->bsize != 0;
    return false;
}

inline bool BgetBelow4GiB(const void *start, uint64_t length)
{
    return uint64_t(uintptr_t(start)) + length <= uint64_t(1) << 32;
}

// Chooses the link form of a pool being set up over area; the control
// record's spare words must be zero.
inline void BgetChooseLinks(BgetPool *pool, void *area, uint32_t length)
{
    if constexpr (kBgetWideHost) {
        if (BgetBelow4GiB(pool, sizeof *pool) && BgetBelow4GiB(area, length))
            return;
        const uint64_t base = uintptr_t(area);
        pool->prevfree = int32_t(uint32_t(base));
        pool->bsize = int32_t(uint32_t(base >> 32));
    }
}

// The link word naming node, which is the control record or a free block.
inline uint32_t BgetEncodeLink(const BgetPool *pool, const void *node)
{
    if (BgetLinksRelative(pool)) {
        if (node == pool)
            return kBgetControlLink;
        return uint32_t(static_cast<const char *>(node) - BgetAreaBase(pool));
    }
    return uint32_t(uintptr_t(node));
}

// The node a link word names: the control record or a free block.
inline void *BgetDecodeLink(const BgetPool *pool, uint32_t link)
{
    if (BgetLinksRelative(pool)) {
        if (link == kBgetControlLink)
            return const_cast<BgetPool *>(pool);
        return BgetAreaBase(pool) + link;
    }
    return reinterpret_cast<void *>(uintptr_t(link));
}

// Keeps the compiler from moving stores across this point, so a process
// killed between two instructions has made them in program order.
inline void KeepStoreOrder()
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

// Prints "[gvar][error][pid %d] gvar pool damaged\n": a pool's or a store
// module's words broke a rule that the library's own writes always keep.
void GvarReportDamaged();

// Where a pool's blocks may lie. A store module's pool (its control record at
// a module window's offset 24) lies in the segment this process's window
// holds, whose size the kernel gave; other pools belong to their caller.
enum class BgetAreaKind { Own, Store, Unmapped };
struct BgetArea {
    char *start;
    uint32_t length;
};
// Store, with the pool area, for the pool of a module this process maps,
// whose window *hold then holds for the call; Unmapped for a module's pool
// address whose window it does not hold; Own for every other pool.
class GvarWindowHold;
BgetAreaKind BgetStoreArea(const BgetPool *pool, BgetArea *area, GvarWindowHold *hold);

// The sum and the largest of the free blocks' sizes (-1 when none is free),
// from a bounded walk of the free list. False when the list leaves the pool.
bool BgetFreeFigures(BgetPool *pool, int64_t *totalFree, int32_t *maxFree);

// ZAN_BGET_Malloc for a byte count that may exceed int. When announce is not
// null, *announce is 0 on failure, and on success learns the buffer's address
// before the block counts as allocated: a process killed inside the call
// leaves either no new allocated block or the one *announce names. The
// address is a 32-bit absolute one, so announce suits pools below 4 GiB only.
// A pool without room prints ZAN_BGET_Malloc's "memory expired" line unless
// reportShortage is false.
void *BgetAllocate(BgetPool *pool, int64_t bytes, uint32_t *announce, bool reportShortage = true);

// Repair after a process died inside a pool call. The block sizes always tile
// the area (see pool.cpp); everything else is derived from them again.
//
// True when the block sizes tile the usable part of the area up to the end
// sentinel; nothing else is checked.
bool BgetTilingSound(const void *area, unsigned int length);
// The size of the allocated block of the tiling whose buffer is `buffer`,
// header included; 0 when no allocated block starts there.
int32_t BgetAllocatedSize(const void *area, unsigned int length, uint32_t buffer);
// Marks the allocated block whose buffer is `buffer` free in the tiling only
// (BgetRebuild finishes the release); nothing when no allocated block starts
// there. The tiling must be sound.
void BgetMarkFree(void *area, unsigned int length, uint32_t buffer);
// Merges touching free blocks and rewrites the free list (in address order),
// every prevfree, the filler and totalloc from the block sizes, and numrel so
// that numget - numrel counts the allocated blocks (numget stays). Store
// pools only: links are written absolute. The tiling must be sound.
void BgetRebuild(BgetPool *pool, void *area, unsigned int length);

// Walks the pool over area/length and returns a description of the first
// inconsistency, or null when the pool is sound: blocks tile the area up to
// the end sentinel, no two free blocks touch, every prevfree is right, the
// free list links exactly the free blocks both ways, free bytes hold the
// filler, totalloc is the sum of the allocated sizes, and numget - numrel
// counts the allocated blocks.
const char *BgetCheckPool(const BgetPool *pool, const void *area, unsigned int length);

} // namespace rzd
