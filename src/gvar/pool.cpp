// Boundary-tag pool allocator over a caller-given area: best fit over a
// circular free list headed by the control record, split blocks hand out
// their upper part, released blocks merge with both neighbours.
//
// Every change of a block size is one 32-bit store, made after the headers it
// brings into the tiling are written, so the sizes tile the area at every
// instruction. A process killed inside a call leaves at worst a stale free
// list, prevfree, filler or totalloc, all of which BgetRebuild derives again
// from the sizes.
#include "gvar/pool.h"

#include "base/safe.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rzd {
namespace {

// The words at offsets 8 and 12 of a free-list node.
struct Links {
    uint32_t &flink;
    uint32_t &blink;
};

Links LinksOf(BgetPool *pool, uint32_t node)
{
    void *at = BgetDecodeLink(pool, node);
    if (at == pool)
        return {pool->flink, pool->blink};
    auto *block = static_cast<BgetFreeBlock *>(at);
    return {block->flink, block->blink};
}

BgetFreeBlock *FreeBlockAt(const BgetPool *pool, uint32_t link)
{
    return static_cast<BgetFreeBlock *>(BgetDecodeLink(pool, link));
}

void Unlink(BgetPool *pool, BgetFreeBlock *block)
{
    // A link of 0 decodes to null, but a pool that passed its checks never
    // holds one: every free block's links name the control record or a block.
    LinksOf(pool, block->blink).flink = block->flink; // NOLINT(clang-analyzer-core.NullDereference)
    LinksOf(pool, block->flink).blink = block->blink; // NOLINT(clang-analyzer-core.NullDereference)
}

void AppendToFreeList(BgetPool *pool, BgetFreeBlock *block)
{
    const uint32_t self = BgetEncodeLink(pool, block);
    block->flink = BgetEncodeLink(pool, pool);
    block->blink = pool->blink;
    LinksOf(pool, pool->blink).flink = self;
    pool->blink = self;
}

// Counters are signed words in shared memory; they wrap rather than overflow.
void AddTo(int32_t &counter, int32_t delta)
{
    counter = int32_t(uint32_t(counter) + uint32_t(delta));
}

void FillFreeBytes(BgetFreeBlock *block)
{
    memset(block + 1, kBgetFiller, size_t(block->bh.bsize) - sizeof(BgetFreeBlock));
}

// Block size for a request: at least 8 bytes, a multiple of 4, plus header.
// Computed wide so that a request near INT_MAX cannot wrap.
int64_t BlockSizeFor(int64_t bytes)
{
    const int64_t payload = bytes < 8 ? 8 : bytes;
    return ((payload + 3) & ~int64_t(3)) + int64_t(sizeof(BgetBlockHead));
}

// The smallest free block of at least need bytes; on equal sizes the first one
// met in list order.
BgetFreeBlock *BestFit(BgetPool *pool, int64_t need)
{
    BgetFreeBlock *best = nullptr;
    const uint32_t head = BgetEncodeLink(pool, pool);
    for (uint32_t link = pool->flink; link != head;) {
        BgetFreeBlock *block = FreeBlockAt(pool, link);
        if (block->bh.bsize >= need && (best == nullptr || block->bh.bsize < best->bh.bsize))
            best = block;
        link = block->flink;
    }
    return best;
}

int32_t UsableSize(const void *buffer)
{
    const BgetBlockHead *b = static_cast<const BgetBlockHead *>(buffer) - 1;
    return -b->bsize - int32_t(sizeof(BgetBlockHead));
}

// Hands out a block of need bytes from free block `from`: its upper part when
// more than a minimal free block would be left (the lower part keeps its place
// in the free list), otherwise the whole block. *announce learns the buffer's
// address before the block counts as allocated.
BgetBlockHead *Carve(BgetPool *pool, BgetFreeBlock *from, int32_t need, uint32_t *announce)
{
    const int32_t rest = from->bh.bsize - need;
    BgetBlockHead *taken = &from->bh;
    if (rest > kBgetMinFree) {
        // The new header lies inside the free block until the block shrinks.
        taken = reinterpret_cast<BgetBlockHead *>(reinterpret_cast<char *>(from) + rest);
        taken->prevfree = rest;
        taken->bsize = -need;
        *announce = uint32_t(uintptr_t(taken + 1));
        KeepStoreOrder();
        from->bh.bsize = rest;
    } else {
        Unlink(pool, from);
        *announce = uint32_t(uintptr_t(taken + 1));
        KeepStoreOrder();
        taken->bsize = -taken->bsize;
    }
    KeepStoreOrder();
    BgetNextBlock(taken)->prevfree = 0;
    return taken;
}

} // namespace

void *BgetAllocate(BgetPool *pool, int64_t bytes, uint32_t *announce)
{
    uint32_t unused = 0;
    if (announce == nullptr)
        announce = &unused;
    *announce = 0;
    const int64_t need = BlockSizeFor(bytes);
    BgetFreeBlock *from = need <= INT32_MAX ? BestFit(pool, need) : nullptr;
    if (from == nullptr) {
        printf("ZAN_BGET_Malloc report: memory expired, pid:%d\n", int(getpid()));
        return nullptr;
    }
    BgetBlockHead *taken = Carve(pool, from, int32_t(need), announce);
    AddTo(pool->totalloc, -taken->bsize);
    AddTo(pool->numget, 1);
    return taken + 1;
}

} // namespace rzd

using namespace rzd;

extern "C" {

void ZAN_BGET_Init(BgetPool *pool, void *area, unsigned int length)
{
    if (pool == nullptr || area == nullptr)
        return;
    memset(pool, 0, sizeof *pool);
    const uint32_t usable = BgetUsableLength(length);
    BgetChooseLinks(pool, area, usable);
    pool->flink = pool->blink = BgetEncodeLink(pool, pool);
    if (usable < kBgetMinArea)
        return; // every allocation from this pool fails
    const int32_t blockSize = int32_t(usable - sizeof(BgetBlockHead));
    auto *block = static_cast<BgetFreeBlock *>(area);
    block->bh.prevfree = 0;
    block->bh.bsize = blockSize;
    AppendToFreeList(pool, block);
    FillFreeBytes(block);
    BgetBlockHead *sentinel = BgetNextBlock(&block->bh);
    sentinel->prevfree = blockSize;
    sentinel->bsize = kBgetSentinel;
}

void *ZAN_BGET_Malloc(BgetPool *pool, int size)
{
    if (pool == nullptr)
        return nullptr;
    return BgetAllocate(pool, size, nullptr);
}

void *ZAN_BGET_Calloc(BgetPool *pool, int size)
{
    void *buffer = ZAN_BGET_Malloc(pool, size);
    if (buffer != nullptr && size > 0)
        memset(buffer, 0, size_t(size));
    return buffer;
}

void *ZAN_BGET_Realloc(BgetPool *pool, void *buffer, int size)
{
    void *moved = ZAN_BGET_Malloc(pool, size);
    if (moved == nullptr || buffer == nullptr)
        return moved;
    const int32_t old = UsableSize(buffer);
    const int32_t keep = size < 0 ? 0 : (size < old ? size : old);
    memcpy(moved, buffer, size_t(keep));
    ZAN_BGET_Free(pool, buffer);
    return moved;
}

void ZAN_BGET_Free(BgetPool *pool, void *buffer)
{
    if (pool == nullptr || buffer == nullptr)
        return;
    BgetBlockHead *b = static_cast<BgetBlockHead *>(buffer) - 1;
    const int32_t size = -b->bsize;
    AddTo(pool->numrel, 1);
    AddTo(pool->totalloc, -size);

    BgetFreeBlock *merged;
    if (b->prevfree != 0) {
        // The block before is free and already listed: it absorbs this one.
        merged = reinterpret_cast<BgetFreeBlock *>(reinterpret_cast<char *>(b) - b->prevfree);
        merged->bh.bsize += size;
    } else {
        merged = reinterpret_cast<BgetFreeBlock *>(b);
        merged->bh.bsize = size;
        AppendToFreeList(pool, merged);
    }
    BgetBlockHead *next = BgetNextBlock(&merged->bh);
    if (next->bsize > 0) { // free; the sentinel is negative and never merges
        auto *following = reinterpret_cast<BgetFreeBlock *>(next);
        Unlink(pool, following);
        merged->bh.bsize += following->bh.bsize;
        next = BgetNextBlock(&merged->bh);
    }
    FillFreeBytes(merged);
    next->prevfree = merged->bh.bsize;
}

char *ZAN_BGET_Strdup(BgetPool *pool, const char *text)
{
    if (pool == nullptr || text == nullptr || text[0] == '\0')
        return nullptr;
    const size_t length = strlen(text);
    auto *copy = static_cast<char *>(BgetAllocate(pool, int64_t(length) + 1, nullptr));
    if (copy != nullptr && snprintf_s(copy, length + 1, length, "%s", text) < 0) {
        ZAN_BGET_Free(pool, copy);
        copy = nullptr;
    }
    return copy;
}

void ZAN_BGET_Stats(BgetPool *pool)
{
    if (pool == nullptr)
        return;
    long totalFree = 0;
    long maxFree = -1;
    const uint32_t head = BgetEncodeLink(pool, pool);
    for (uint32_t link = pool->flink; link != head;) {
        const BgetFreeBlock *block = FreeBlockAt(pool, link);
        totalFree += block->bh.bsize;
        if (block->bh.bsize > maxFree)
            maxFree = block->bh.bsize;
        link = block->flink;
    }
    printf("Bget pool AllocBytes: %ld; TotalFree: %ld; MaxFree: %ld; NumAlloc: %ld NumFree: %ld\n",
           long(pool->totalloc), totalFree, maxFree, long(pool->numget), long(pool->numrel));
}

void ZAN_UTIL_BgetInit(BgetPool *pool, void *area, unsigned int length)
{
    if (pool != nullptr && area != nullptr)
        ZAN_BGET_Init(pool, area, length);
}

void *ZAN_UTIL_BgetMalloc(BgetPool *pool, int size)
{
    return pool == nullptr ? nullptr : ZAN_BGET_Malloc(pool, size);
}

void ZAN_UTIL_BgetFree(BgetPool *pool, void *buffer)
{
    if (pool != nullptr && buffer != nullptr)
        ZAN_BGET_Free(pool, buffer);
}

char *ZAN_UTIL_BgetStrdup(BgetPool *pool, const char *text)
{
    return ZAN_BGET_Strdup(pool, text);
}

} // extern "C"
