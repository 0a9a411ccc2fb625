// Repair of a pool left behind by a process that died inside a pool call: the
// block sizes still tile the area, and the rest is derived from them again.
#include "gvar/pool.h"

#include <cstring>

namespace rzd {
namespace {

// Calls visit(block) for each block from the start of the area up to the end
// sentinel. False, at the first size that does not fit, when the sizes do not
// tile the area; the blocks visited so far have been visited.
template <typename Visit> bool ForEachBlock(const void *area, unsigned int length, Visit visit)
{
    const uint32_t usable = BgetUsableLength(length);
    if (usable < kBgetMinArea)
        return true; // an empty pool has no blocks
    char *at = static_cast<char *>(const_cast<void *>(area));
    char *const end = at + usable - sizeof(BgetBlockHead);
    while (at < end) {
        auto *block = reinterpret_cast<BgetBlockHead *>(at);
        const int32_t size = BgetBlockSize(block);
        if (block->bsize == 0 || block->bsize == kBgetSentinel || size % 4 != 0 || size < kBgetMinFree ||
            size > end - at)
            return false;
        at += size; // read before visit, which may grow a free block
        visit(block);
    }
    return reinterpret_cast<BgetBlockHead *>(end)->bsize == kBgetSentinel;
}

} // namespace

bool BgetTilingSound(const void *area, unsigned int length)
{
    return ForEachBlock(area, length, [](BgetBlockHead *) {});
}

bool BgetMarkFree(void *area, unsigned int length, uint32_t buffer)
{
    bool marked = false;
    ForEachBlock(area, length, [&](BgetBlockHead *block) {
        if (block->bsize < 0 && uint32_t(uintptr_t(block + 1)) == buffer) {
            block->bsize = -block->bsize;
            marked = true;
        }
    });
    return marked;
}

void BgetRebuild(BgetPool *pool, void *area, unsigned int length)
{
    const uint32_t head = BgetEncodeLink(pool, pool);
    uint32_t last = head; // the free list so far, in address order
    BgetFreeBlock *open = nullptr; // the free block the walk is inside
    int64_t allocated = 0;
    const auto listFree = [&](BgetFreeBlock *block) {
        block->bh.prevfree = 0; // the block before a free block is allocated, or none
        block->blink = last;
        const uint32_t self = BgetEncodeLink(pool, block);
        if (last == head)
            pool->flink = self;
        else
            static_cast<BgetFreeBlock *>(BgetDecodeLink(pool, last))->flink = self;
        last = self;
    };
    const auto closeFree = [&] {
        if (open != nullptr)
            memset(open + 1, kBgetFiller, size_t(open->bh.bsize) - sizeof *open);
    };
    ForEachBlock(area, length, [&](BgetBlockHead *block) {
        if (block->bsize > 0 && open != nullptr) {
            open->bh.bsize += block->bsize; // one store: the sizes keep tiling
            return;
        }
        closeFree();
        if (block->bsize > 0) {
            open = reinterpret_cast<BgetFreeBlock *>(block);
            listFree(open);
            return;
        }
        block->prevfree = open != nullptr ? open->bh.bsize : 0;
        open = nullptr;
        allocated += -block->bsize;
    });
    closeFree();
    if (last == head)
        pool->flink = head;
    else
        static_cast<BgetFreeBlock *>(BgetDecodeLink(pool, last))->flink = head;
    pool->blink = last;
    const uint32_t usable = BgetUsableLength(length);
    if (usable >= kBgetMinArea) {
        auto *sentinel = reinterpret_cast<BgetBlockHead *>(static_cast<char *>(area) + usable -
                                                           sizeof(BgetBlockHead));
        sentinel->prevfree = open != nullptr ? open->bh.bsize : 0;
    }
    pool->totalloc = int32_t(allocated);
}

} // namespace rzd
