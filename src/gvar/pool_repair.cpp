// SPDX-License-Identifier: MIT
// Repair of a pool left behind by a process that died inside a pool call: the
// block sizes still tile the area, and the rest is derived from them again.
#include "gvar/pool.h"

#include <cstring>

namespace rzd {
namespace {

// Calls visit(block, size, free) for each block from the start of the area up
// to the end sentinel, with its size and state read once. False, at the first
// size that does not fit, when the sizes do not tile the area; the blocks
// visited so far have been visited.
template <typename Visit> bool ForEachBlock(const void *area, unsigned int length, Visit visit)
{
    const uint32_t usable = BgetUsableLength(length);
    if (usable < kBgetMinArea)
        return true; // an empty pool has no blocks
    char *at = static_cast<char *>(const_cast<void *>(area));
    char *const end = at + usable - sizeof(BgetBlockHead);
    while (at < end) {
        auto *block = reinterpret_cast<BgetBlockHead *>(at);
        const int32_t bsize = __atomic_load_n(&block->bsize, __ATOMIC_RELAXED);
        const int32_t size = bsize == kBgetSentinel ? 0 : bsize < 0 ? -bsize : bsize;
        if (bsize == 0 || bsize == kBgetSentinel || size % 4 != 0 || size < kBgetMinFree || size > end - at)
            return false;
        at += size;
        visit(block, size, bsize > 0);
    }
    return __atomic_load_n(&reinterpret_cast<BgetBlockHead *>(end)->bsize, __ATOMIC_RELAXED) == kBgetSentinel;
}

} // namespace

bool BgetTilingSound(const void *area, unsigned int length)
{
    return ForEachBlock(area, length, [](BgetBlockHead *, int32_t, bool) {});
}

int32_t BgetAllocatedSize(const void *area, unsigned int length, uint32_t buffer)
{
    int32_t found = 0;
    ForEachBlock(area, length, [&](BgetBlockHead *block, int32_t size, bool free) {
        if (!free && uint32_t(uintptr_t(block + 1)) == buffer)
            found = size;
    });
    return found;
}

void BgetMarkFree(void *area, unsigned int length, uint32_t buffer)
{
    ForEachBlock(area, length, [&](BgetBlockHead *block, int32_t size, bool free) {
        if (!free && uint32_t(uintptr_t(block + 1)) == buffer)
            block->bsize = size;
    });
}

void BgetRebuild(BgetPool *pool, void *area, unsigned int length)
{
    // A store pool's links are absolute, whatever its spare words say.
    const auto link = [](const void *node) { return uint32_t(uintptr_t(node)); };
    const uint32_t head = link(pool);
    BgetFreeBlock *last = nullptr; // the free list so far, in address order
    BgetFreeBlock *open = nullptr; // the free block the walk is inside
    int32_t openSize = 0;          // its size, as this walk made it
    int64_t allocated = 0;
    uint32_t allocatedBlocks = 0;
    const auto closeFree = [&] {
        if (open != nullptr)
            memset(open + 1, kBgetFiller, size_t(openSize) - sizeof *open);
    };
    ForEachBlock(area, length, [&](BgetBlockHead *block, int32_t size, bool free) {
        if (free && open != nullptr) {
            openSize += size;
            open->bh.bsize = openSize; // one store: the sizes keep tiling
            return;
        }
        closeFree();
        if (free) {
            open = reinterpret_cast<BgetFreeBlock *>(block);
            openSize = size;
            open->bh.prevfree = 0; // the block before a free block is allocated, or none
            open->blink = last != nullptr ? link(last) : head;
            if (last == nullptr)
                pool->flink = link(open);
            else
                last->flink = link(open);
            last = open;
            return;
        }
        block->prevfree = open != nullptr ? openSize : 0;
        open = nullptr;
        allocated += size;
        ++allocatedBlocks;
    });
    closeFree();
    if (last == nullptr)
        pool->flink = head;
    else
        last->flink = head;
    pool->blink = last != nullptr ? link(last) : head;
    const uint32_t usable = BgetUsableLength(length);
    if (usable >= kBgetMinArea) {
        auto *sentinel = reinterpret_cast<BgetBlockHead *>(static_cast<char *>(area) + usable -
                                                           sizeof(BgetBlockHead));
        sentinel->prevfree = open != nullptr ? openSize : 0;
    }
    pool->totalloc = int32_t(allocated);
    // A process killed between a size store and a count leaves the counts one
    // off: every allocated block is one allocation not yet released.
    pool->numrel = int32_t(uint32_t(pool->numget) - allocatedBlocks);
}

} // namespace rzd
