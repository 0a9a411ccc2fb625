// SPDX-License-Identifier: MIT
// Consistency walk over a pool: the invariants every allocator call keeps.
#include "gvar/pool.h"

namespace rzd {
namespace {

bool HoldsFiller(const BgetFreeBlock *block, int32_t size)
{
    // Filler begins right after the free block's header and links, so only the bytes from there to
    // the block's size are compared.
    const auto *bytes = reinterpret_cast<const unsigned char *>(block + 1);
    for (size_t i = 0; i < size_t(size) - sizeof *block; ++i)
        if (bytes[i] != kBgetFiller)
            return false;
    return true;
}

// Walks the blocks from the start of the area to the sentinel; counts the
// free and the allocated blocks and sums the allocated sizes.
const char *CheckTiling(const char *area, uint32_t usable, int64_t &freeBlocks, int64_t &allocatedBlocks,
                        int64_t &allocated)
{
    // end points at the end sentinel, the last block head in the usable length; each real block
    // must end at or before it.
    const char *end = area + usable - sizeof(BgetBlockHead);
    const auto *b = reinterpret_cast<const BgetBlockHead *>(area);
    // expectPrev is what the next block's prevfree must hold: the size of the block before it when
    // that block is free, else 0. For example, a free block of 48 followed by an allocated one
    // requires the allocated block's prevfree to be 48.
    int32_t expectPrev = 0;
    bool previousFree = false;
    while (reinterpret_cast<const char *>(b) < end) {
        // Each word is read once: another process may be rewriting the pool.
        const int32_t bsize = __atomic_load_n(&b->bsize, __ATOMIC_RELAXED);
        // A positive size marks a free block and a negative one an allocated block; a sentinel met
        // too early maps to 0, so the checks below reject it.
        const int32_t size = bsize == kBgetSentinel ? 0 : bsize < 0 ? -bsize : bsize;
        if (__atomic_load_n(&b->prevfree, __ATOMIC_RELAXED) != expectPrev)
            return "a block's prevfree does not match the block before it";
        // The run-past test keeps b from stepping beyond end, so the loop stops at end or fails.
        if (bsize == 0 || bsize == kBgetSentinel || size % 4 != 0 || size < kBgetMinFree ||
            size > end - reinterpret_cast<const char *>(b))
            return "a block size is malformed or runs past the sentinel";
        const bool free = bsize > 0;
        if (free && previousFree)
            return "two free blocks are adjacent";
        if (free && !HoldsFiller(reinterpret_cast<const BgetFreeBlock *>(b), size))
            return "a free block lost its filler";
        if (free) {
            ++freeBlocks;
        } else {
            ++allocatedBlocks;
            allocated += size;
        }
        expectPrev = free ? size : 0;
        previousFree = free;
        b = reinterpret_cast<const BgetBlockHead *>(reinterpret_cast<const char *>(b) + size);
    }
    if (reinterpret_cast<const char *>(b) != end)
        return "the blocks do not end at the sentinel";
    if (b->bsize != kBgetSentinel || b->prevfree != expectPrev)
        return "the end sentinel is wrong";
    return nullptr;
}

// Follows the free list forwards, checking each back link, and counts it.
const char *CheckFreeList(const BgetPool *pool, const char *area, uint32_t usable, int64_t freeBlocks)
{
    // The free list is circular, with the control record itself as the head node, so the walk ends
    // when a link comes back to the pool's own encoded address.
    const uint32_t head = BgetEncodeLink(pool, pool);
    uint32_t previous = head;
    int64_t listed = 0;
    for (uint32_t link = pool->flink; link != head; ++listed) {
        const char *at = static_cast<const char *>(BgetDecodeLink(pool, link));
        // listed >= freeBlocks also ends a cycle that never returns to the head: the list cannot
        // hold more entries than the tiling found free blocks.
        if (listed >= freeBlocks || at < area || at + sizeof(BgetFreeBlock) > area + usable || (at - area) % 4 != 0)
            return "the free list holds something that is not a free block";
        const auto *block = reinterpret_cast<const BgetFreeBlock *>(at);
        if (block->bh.bsize <= 0)
            return "the free list holds an allocated block";
        if (block->blink != previous)
            return "a free block's blink is wrong";
        previous = link;
        link = block->flink;
    }
    if (pool->blink != previous)
        return "the control record's blink is not the last free block";
    if (listed != freeBlocks)
        return "the free list misses a free block";
    return nullptr;
}

} // namespace

const char *BgetCheckPool(const BgetPool *pool, const void *area, unsigned int length)
{
    if (pool == nullptr || area == nullptr)
        return "null pool or area";
    const uint32_t usable = BgetUsableLength(length);
    // With relative links, the record must name this area as its base; with absolute links, which
    // are 32-bit words, both the record and the area must lie below 4 GiB.
    if (BgetLinksRelative(pool) ? BgetAreaBase(pool) != area
                                : !BgetBelow4GiB(pool, sizeof *pool) || !BgetBelow4GiB(area, usable))
        return "the control record names another area";
    const auto *base = static_cast<const char *>(area);
    int64_t freeBlocks = 0;
    int64_t allocatedBlocks = 0;
    int64_t allocated = 0;
    // A length under kBgetMinArea holds no blocks, so freeBlocks stays 0 and the free list must be
    // empty.
    if (usable >= kBgetMinArea) {
        if (const char *fault = CheckTiling(base, usable, freeBlocks, allocatedBlocks, allocated))
            return fault;
    }
    if (const char *fault = CheckFreeList(pool, base, usable, freeBlocks))
        return fault;
    if (pool->totalloc != allocated)
        return "totalloc is not the sum of the allocated sizes";
    // The difference is taken in unsigned 32-bit arithmetic, so wrapped counters still count live
    // allocations: numget 2 after a wrap and numrel 0xFFFFFFFF give 3.
    if (int64_t(uint32_t(pool->numget) - uint32_t(pool->numrel)) != allocatedBlocks)
        return "numget - numrel does not count the allocated blocks";
    return nullptr;
}

} // namespace rzd
