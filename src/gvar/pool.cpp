// SPDX-License-Identifier: MIT
// Boundary-tag pool allocator over a caller-given area: best fit over a
// circular free list headed by the control record, split blocks hand out
// their upper part, released blocks merge with both neighbours.
//
// Every change of a block size is one 32-bit store, made after the headers it
// brings into the tiling are written, so the sizes tile the area at every
// instruction. A process killed inside a call leaves at worst a stale free
// list, prevfree, filler or totalloc, all of which BgetRebuild derives again
// from the sizes.
//
// A store module's pool lies in a segment that every process using the
// module can write. Each call on such a pool reads every word it relies on
// once, checks it against the area the kernel gave this process's window,
// and makes all its checks before its first write: a call that finds a word
// out of place reports the pool damaged and changes nothing.
#include "gvar/pool.h"

#include "base/safe.h"
#include "gvar/store_window.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rzd {
namespace {

template <typename T> T Load(const T &word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

// The words at offsets 8 and 12 of a free-list node: the control record or
// a free block.
struct Links {
    uint32_t *flink;
    uint32_t *blink;
};

// One call's view of a pool: how its links read, and for a store pool the
// bounds every block must keep.
class PoolView {
public:
    // False for a store pool whose segment this process does not map.
    bool Open(BgetPool *pool)
    {
        pool_ = pool;
        BgetArea area{};
        const BgetAreaKind kind = BgetStoreArea(pool, &area, &hold_);
        if (kind == BgetAreaKind::Unmapped)
            return false;
        checked_ = kind == BgetAreaKind::Store;
        relative_ = !checked_ && BgetLinksRelative(pool);
        head_ = Encode(pool);
        if (checked_) {
            const uint32_t usable = BgetUsableLength(area.length);
            start_ = uintptr_t(area.start);
            sentinel_ = usable < kBgetMinArea ? start_ : start_ + usable - sizeof(BgetBlockHead);
            most_ = (sentinel_ - start_) / kBgetMinFree;
        }
        return true;
    }

    BgetPool *control() const { return pool_; }
    uint32_t head() const { return head_; }
    uint64_t most() const { return most_; }

    uint32_t Encode(const void *node) const
    {
        // A store pool's links are absolute, whatever its spare words say.
        return relative_ ? BgetEncodeLink(pool_, node) : uint32_t(uintptr_t(node));
    }

    // The block of `size` bytes at `at` lies inside the tiled area, aligned.
    bool Holds(const void *at, int64_t size) const
    {
        const uintptr_t p = uintptr_t(at);
        return !checked_ || (p >= start_ && (p - start_) % 4 == 0 && size >= 0 && p <= sentinel_ &&
                             uint64_t(size) <= sentinel_ - p);
    }

    // The header at `at` lies inside the area: a block's or the sentinel's.
    bool HoldsHeader(const void *at) const
    {
        const uintptr_t p = uintptr_t(at);
        return !checked_ || (p >= start_ && (p - start_) % 4 == 0 && p <= sentinel_);
    }

    // The free block a link names, with its size read once; null when the
    // link names no free block that fits. The control record is no block.
    BgetFreeBlock *FreeBlock(uint32_t link, int32_t *size) const
    {
        auto *block = static_cast<BgetFreeBlock *>(Decode(link));
        if (link == head_ || !Holds(block, sizeof *block))
            return nullptr;
        const int32_t bsize = Load(block->bh.bsize);
        if (bsize < kBgetMinFree || bsize % 4 != 0 || !Holds(block, bsize))
            return nullptr;
        *size = bsize;
        return block;
    }

    // The link words of the node a link names, or nulls when it names
    // neither the control record nor a free block.
    Links LinksOf(uint32_t link) const
    {
        if (link == head_)
            return {&pool_->flink, &pool_->blink};
        int32_t size = 0;
        BgetFreeBlock *block = FreeBlock(link, &size);
        if (block == nullptr)
            return {nullptr, nullptr};
        return {&block->flink, &block->blink};
    }

    // The allocated block whose buffer this is, with its size; null when
    // the buffer is no allocated block's that fits.
    BgetBlockHead *Allocated(void *buffer, int32_t *size) const
    {
        BgetBlockHead *b = static_cast<BgetBlockHead *>(buffer) - 1;
        if (!Holds(b, sizeof(BgetBlockHead)))
            return nullptr;
        const int32_t bsize = Load(b->bsize);
        if (bsize >= 0 || bsize == kBgetSentinel || (checked_ && (-bsize < kBgetMinFree || -bsize % 4 != 0)) ||
            !Holds(b, -int64_t(bsize)))
            return nullptr;
        *size = -bsize;
        return b;
    }

private:
    void *Decode(uint32_t link) const
    {
        return relative_ ? BgetDecodeLink(pool_, link) : reinterpret_cast<void *>(uintptr_t(link));
    }

    GvarWindowHold hold_; // a store pool's window, for the call
    BgetPool *pool_ = nullptr;
    bool checked_ = false;
    bool relative_ = false;
    uint32_t head_ = 0;
    uintptr_t start_ = 0;
    uintptr_t sentinel_ = 0;
    uint64_t most_ = uint64_t(INT32_MAX) / kBgetMinFree;
};

// The neighbours of a listed free block, checked to link back to it: what
// unlinking it rewrites. Nulls when they do not.
struct Neighbours {
    Links before;
    Links after;
};

Neighbours NeighboursOf(const PoolView &view, const BgetFreeBlock *block)
{
    const uint32_t self = view.Encode(block);
    const Links before = view.LinksOf(Load(block->blink));
    const Links after = view.LinksOf(Load(block->flink));
    if (before.flink == nullptr || after.blink == nullptr || Load(*before.flink) != self ||
        Load(*after.blink) != self)
        return {{nullptr, nullptr}, {nullptr, nullptr}};
    return {before, after};
}

void Unlink(const Neighbours &around, const BgetFreeBlock *block)
{
    *around.before.flink = Load(block->flink);
    *around.after.blink = Load(block->blink);
}

// The last free block's links, checked to end the list: where appending
// writes. Nulls when the control record's blink names no such block.
Links TailOf(const PoolView &view)
{
    const Links tail = view.LinksOf(Load(view.control()->blink));
    if (tail.flink == nullptr || Load(*tail.flink) != view.head())
        return {nullptr, nullptr};
    return tail;
}

void Append(const PoolView &view, const Links &tail, BgetFreeBlock *block)
{
    const uint32_t self = view.Encode(block);
    block->flink = view.head();
    block->blink = Load(view.control()->blink);
    *tail.flink = self;
    view.control()->blink = self;
}

// Counters are signed words in shared memory; they wrap rather than overflow.
void AddTo(int32_t &counter, int32_t delta)
{
    counter = int32_t(uint32_t(counter) + uint32_t(delta));
}

void FillFreeBytes(BgetFreeBlock *block, int32_t size)
{
    memset(block + 1, kBgetFiller, size_t(size) - sizeof(BgetFreeBlock));
}

// Block size for a request: at least 8 bytes, a multiple of 4, plus header.
// Computed wide so that a request near INT_MAX cannot wrap.
int64_t BlockSizeFor(int64_t bytes)
{
    const int64_t payload = bytes < 8 ? 8 : bytes;
    return ((payload + 3) & ~int64_t(3)) + int64_t(sizeof(BgetBlockHead));
}

enum class Walk { Done, Damaged };

// Calls visit(block, size) for each listed free block, in list order, at most
// as many as the area can hold.
template <typename Visit> Walk ForEachFree(const PoolView &view, Visit visit)
{
    uint64_t visited = 0;
    for (uint32_t link = Load(view.control()->flink); link != view.head(); ++visited) {
        int32_t size = 0;
        BgetFreeBlock *block = visited < view.most() ? view.FreeBlock(link, &size) : nullptr;
        if (block == nullptr)
            return Walk::Damaged;
        visit(block, size);
        link = Load(block->flink);
    }
    return Walk::Done;
}

// Hands out a block of need bytes from free block `from` of `size` bytes: its
// upper part when more than a minimal free block would be left (the lower
// part keeps its place in the free list), otherwise the whole block.
// *announce learns the buffer's address before the block counts as
// allocated. Null, changing nothing, when the block's list neighbours do not
// link back to it; need then becomes the size handed out.
BgetBlockHead *Carve(const PoolView &view, BgetFreeBlock *from, int32_t size, int32_t &need, uint32_t *announce)
{
    const int32_t rest = size - need;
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
        const Neighbours around = NeighboursOf(view, from);
        if (around.before.flink == nullptr)
            return nullptr;
        Unlink(around, from);
        *announce = uint32_t(uintptr_t(taken + 1));
        KeepStoreOrder();
        taken->bsize = -size;
        need = size;
    }
    KeepStoreOrder();
    reinterpret_cast<BgetBlockHead *>(reinterpret_cast<char *>(taken) + need)->prevfree = 0;
    return taken;
}

void *Allocate(const PoolView &view, int64_t bytes, uint32_t *announce, bool reportShortage = true)
{
    uint32_t unused = 0;
    if (announce == nullptr)
        announce = &unused;
    *announce = 0;
    const int64_t need = BlockSizeFor(bytes);
    // Best fit: the smallest block large enough; on equal sizes the first met.
    BgetFreeBlock *best = nullptr;
    int32_t bestSize = 0;
    const Walk walk = ForEachFree(view, [&](BgetFreeBlock *block, int32_t size) {
        if (size >= need && (best == nullptr || size < bestSize)) {
            best = block;
            bestSize = size;
        }
    });
    if (walk == Walk::Damaged) {
        GvarReportDamaged();
        return nullptr;
    }
    if (best == nullptr) {
        if (reportShortage)
            printf("ZAN_BGET_Malloc report: memory expired, pid:%d\n", int(getpid()));
        return nullptr;
    }
    int32_t taken = int32_t(need);
    BgetBlockHead *block = Carve(view, best, bestSize, taken, announce);
    if (block == nullptr) {
        GvarReportDamaged();
        return nullptr;
    }
    AddTo(view.control()->totalloc, taken);
    AddTo(view.control()->numget, 1);
    return block + 1;
}

// Releases the block of buffer once its neighbours are checked: the block
// before (when prevfree says it is free) must be a free block of that size,
// the block after must fit, and every free-list node rewritten must link
// back. Damaged (nothing changed) otherwise.
bool Release(const PoolView &view, void *buffer)
{
    int32_t size = 0;
    BgetBlockHead *b = view.Allocated(buffer, &size);
    if (b == nullptr)
        return false;
    const int32_t prevfree = Load(b->prevfree);
    BgetFreeBlock *before = nullptr;
    Links tail{nullptr, nullptr};
    if (prevfree != 0) {
        int32_t beforeSize = 0;
        if (prevfree < kBgetMinFree)
            return false;
        before = reinterpret_cast<BgetFreeBlock *>(uintptr_t(b) - uint32_t(prevfree));
        if (!view.Holds(before, prevfree) ||
            view.FreeBlock(view.Encode(before), &beforeSize) != before || beforeSize != prevfree)
            return false;
    } else {
        tail = TailOf(view);
        if (tail.flink == nullptr)
            return false;
    }
    auto *next = reinterpret_cast<BgetFreeBlock *>(reinterpret_cast<char *>(b) + size);
    if (!view.HoldsHeader(next))
        return false;
    const int32_t nextSize = Load(next->bh.bsize);
    Neighbours aroundNext{};
    if (nextSize > 0) { // free; the sentinel is negative and never merges
        int32_t listedSize = 0;
        if (view.FreeBlock(view.Encode(next), &listedSize) != next || listedSize != nextSize)
            return false;
        aroundNext = NeighboursOf(view, next);
        if (aroundNext.before.flink == nullptr)
            return false;
    }

    BgetPool *const pool = view.control();
    AddTo(pool->numrel, 1);
    AddTo(pool->totalloc, -size);
    BgetFreeBlock *merged;
    int32_t mergedSize;
    if (prevfree != 0) {
        // The block before is free and already listed: it absorbs this one.
        merged = before;
        mergedSize = prevfree + size;
        merged->bh.bsize = mergedSize;
    } else {
        merged = reinterpret_cast<BgetFreeBlock *>(b);
        mergedSize = size;
        merged->bh.bsize = size;
        Append(view, tail, merged);
    }
    if (nextSize > 0) {
        // Appending may have made this block the next one's list neighbour.
        aroundNext = NeighboursOf(view, next);
        if (aroundNext.before.flink == nullptr)
            return false; // rewritten by another process since the check
        Unlink(aroundNext, next);
        mergedSize += nextSize;
        merged->bh.bsize = mergedSize;
    }
    FillFreeBytes(merged, mergedSize);
    reinterpret_cast<BgetBlockHead *>(reinterpret_cast<char *>(merged) + mergedSize)->prevfree = mergedSize;
    return true;
}

} // namespace

void GvarReportDamaged()
{
    printf("[gvar][error][pid %d] gvar pool damaged\n", int(getpid()));
}

void *BgetAllocate(BgetPool *pool, int64_t bytes, uint32_t *announce, bool reportShortage)
{
    PoolView view;
    if (!view.Open(pool)) {
        if (announce != nullptr)
            *announce = 0;
        return nullptr;
    }
    return Allocate(view, bytes, announce, reportShortage);
}

bool BgetFreeFigures(BgetPool *pool, int64_t *totalFree, int32_t *maxFree)
{
    PoolView view;
    int64_t total = 0;
    int32_t most = -1;
    if (!view.Open(pool) || ForEachFree(view, [&](BgetFreeBlock *, int32_t size) {
                                total += size;
                                if (size > most)
                                    most = size;
                            }) == Walk::Damaged)
        return false;
    *totalFree = total;
    *maxFree = most;
    return true;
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
    block->flink = block->blink = BgetEncodeLink(pool, pool);
    pool->flink = pool->blink = BgetEncodeLink(pool, block);
    FillFreeBytes(block, blockSize);
    auto *sentinel = reinterpret_cast<BgetBlockHead *>(static_cast<char *>(area) + blockSize);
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
    PoolView view;
    if (pool == nullptr || !view.Open(pool))
        return nullptr;
    int32_t old = 0;
    if (buffer != nullptr && view.Allocated(buffer, &old) == nullptr) {
        GvarReportDamaged();
        return nullptr;
    }
    void *moved = Allocate(view, size, nullptr);
    if (moved == nullptr || buffer == nullptr)
        return moved;
    const int32_t usable = old - int32_t(sizeof(BgetBlockHead));
    const int32_t keep = size < 0 ? 0 : (size < usable ? size : usable);
    memcpy(moved, buffer, size_t(keep));
    if (!Release(view, buffer))
        GvarReportDamaged();
    return moved;
}

void ZAN_BGET_Free(BgetPool *pool, void *buffer)
{
    PoolView view;
    if (pool == nullptr || buffer == nullptr || !view.Open(pool))
        return;
    if (!Release(view, buffer))
        GvarReportDamaged();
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
    int64_t totalFree = 0;
    int32_t maxFree = -1;
    if (!BgetFreeFigures(pool, &totalFree, &maxFree)) {
        GvarReportDamaged();
        return;
    }
    printf("Bget pool AllocBytes: %ld; TotalFree: %ld; MaxFree: %ld; NumAlloc: %ld NumFree: %ld\n",
           long(Load(pool->totalloc)), long(totalFree), long(maxFree), long(Load(pool->numget)),
           long(Load(pool->numrel)));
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
