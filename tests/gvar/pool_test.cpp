// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/pool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using rzd::test::StdoutCapture;

// Builds the exact line that ZAN_BGET_Stats prints, so tests compare the whole output, including
// the missing semicolon before NumFree.
std::string StatsLine(long alloc, long totalFree, long maxFree, long gets, long rels)
{
    return "Bget pool AllocBytes: " + std::to_string(alloc) + "; TotalFree: " + std::to_string(totalFree) +
           "; MaxFree: " + std::to_string(maxFree) + "; NumAlloc: " + std::to_string(gets) +
           " NumFree: " + std::to_string(rels) + "\n";
}

// Returns what ZAN_BGET_Stats prints, captured from stdout.
std::string Stats(BgetPool *pool)
{
    StdoutCapture capture;
    ZAN_BGET_Stats(pool);
    return capture.Take();
}

// The report Malloc prints when a request cannot be met. It carries this process's pid.
std::string ExpiredLine()
{
    return "ZAN_BGET_Malloc report: memory expired, pid:" + std::to_string(getpid()) + "\n";
}

// A buffer starts right after its block head, so the head is one BgetBlockHead before the buffer.
const BgetBlockHead *HeadOf(const void *buffer)
{
    return static_cast<const BgetBlockHead *>(buffer) - 1;
}

// A pool over its own heap area, checked for consistency on teardown.
class PoolTest : public ::testing::Test {
protected:
    void Init(unsigned int length)
    {
        length_ = length;
        // area_ holds length+4 words, which is more than length bytes, all zeroed. Any write past
        // the given length would therefore show, as AreaTooShortGivesAnEmptyPool checks.
        area_.assign(length + 4, 0);
        ZAN_BGET_Init(&pool_, area(), length);
        // BgetCheckPool returns null for a consistent pool and otherwise a text naming the fault,
        // as RandomSequence prints it.
        ASSERT_EQ(nullptr, rzd::BgetCheckPool(&pool_, area(), length_));
    }
    void TearDown() override
    {
        // length_ is still 0 when Init was never called, so there is no pool to check.
        if (length_ != 0) {
            EXPECT_STREQ(nullptr, rzd::BgetCheckPool(&pool_, area(), length_));
        }
    }
    char *area() { return reinterpret_cast<char *>(area_.data()); }
    ptrdiff_t OffsetOf(const void *buffer) { return static_cast<const char *>(buffer) - area(); }

    BgetPool pool_{};
    std::vector<uint32_t> area_; // word-aligned backing store
    unsigned int length_ = 0;
};

TEST_F(PoolTest, FreshPoolIsOneFreeBlockAndASentinel)
{
    struct Case {
        unsigned int length;
        long l4;
    };
    // The length is rounded down to a multiple of 4 (1027 gives 1024). The area becomes one free
    // block of l4-8 bytes and an 8-byte sentinel head after it. The sentinel's prevfree is that
    // free size and its bsize is INT32_MIN.
    for (const Case c : {Case{24, 24}, Case{1024, 1024}, Case{1027, 1024}, Case{65536, 65536}}) {
        SCOPED_TRACE(c.length);
        Init(c.length);
        EXPECT_EQ(StatsLine(0, c.l4 - 8, c.l4 - 8, 0, 0), Stats(&pool_));
        const auto *first = reinterpret_cast<const rzd::BgetFreeBlock *>(area());
        EXPECT_EQ(0, first->bh.prevfree);
        EXPECT_EQ(c.l4 - 8, first->bh.bsize);
        const auto *sentinel = reinterpret_cast<const BgetBlockHead *>(area() + c.l4 - 8);
        EXPECT_EQ(c.l4 - 8, sentinel->prevfree);
        EXPECT_EQ(INT32_MIN, sentinel->bsize);
        EXPECT_EQ(0, pool_.totalloc);
        // The pool record and the one free block link to each other both ways: both pool links
        // decode to the area, and both block links decode back to the pool.
        EXPECT_EQ(pool_.flink, pool_.blink);
        EXPECT_EQ(area(), rzd::BgetDecodeLink(&pool_, pool_.flink));
        EXPECT_EQ(&pool_, rzd::BgetDecodeLink(&pool_, first->flink));
        EXPECT_EQ(&pool_, rzd::BgetDecodeLink(&pool_, first->blink));
    }
}

// An area below 4 GiB on every target, with room for a control record
// before it; null when the system places no mapping there.
char *MapBelow4GiB(size_t length)
{
    // The address is only a hint, because MAP_FIXED is not given. The system may place the mapping
    // elsewhere, so the end is checked against 4 GiB below.
    void *at = mmap(reinterpret_cast<void *>(uintptr_t(0x40000000)), length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    if (uint64_t(uintptr_t(at)) + length > (uint64_t(1) << 32)) {
        munmap(at, length);
        return nullptr;
    }
    return static_cast<char *>(at);
}

// Links of a pool whose control record and area lie below 4 GiB are the
// absolute addresses, the two spare words zero, whatever the word size, so
// 32- and 64-bit processes share it. Elsewhere (only a 64-bit host can put
// either above 4 GiB) they are offsets from the area, whose address the
// spare words keep.
TEST(PoolLinks, AbsoluteBelow4GiBAreaOffsetsElsewhere)
{
    char *low = MapBelow4GiB(4096);
    if (low == nullptr)
        GTEST_SKIP() << "no mapping below 4 GiB";
    std::vector<uint32_t> high(512);
    struct Case {
        const char *name;
        BgetPool *pool;
        char *area;
    };
    // Three placements. In the first, pool record and area both lie in the low mapping. In the
    // other two, the record or the area lies in a heap vector, which may or may not sit above 4
    // GiB.
    const Case cases[] = {
        {"both low", reinterpret_cast<BgetPool *>(low), low + 64},
        {"control record high", reinterpret_cast<BgetPool *>(&high[0]), low + 64},
        {"area high", reinterpret_cast<BgetPool *>(low), reinterpret_cast<char *>(&high[16])},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BgetPool *pool = c.pool;
        ZAN_BGET_Init(pool, c.area, 256);
        void *a = ZAN_BGET_Malloc(pool, 40);
        ZAN_BGET_Malloc(pool, 40);
        ZAN_BGET_Free(pool, a); // a second free block, listed after the big one
        const auto *big = reinterpret_cast<const rzd::BgetFreeBlock *>(c.area);
        // The freed block's head lies 8 bytes before its buffer.
        const char *freedAt = static_cast<const char *>(a) - 8;
        // The encoding is decided from the real addresses, since the vector can also land below 4
        // GiB.
        const bool absolute = uint64_t(uintptr_t(c.pool)) < (uint64_t(1) << 32) &&
                              uint64_t(uintptr_t(c.area)) < (uint64_t(1) << 32);
        if (absolute) {
            // Absolute links: the pool's flink is the big block at the area start and its blink
            // the freed block listed last. The big block's blink is the pool record itself.
            EXPECT_EQ(uint32_t(uintptr_t(c.area)), pool->flink);
            EXPECT_EQ(uint32_t(uintptr_t(freedAt)), pool->blink);
            EXPECT_EQ(uint32_t(uintptr_t(pool)), big->blink);
            EXPECT_EQ(0, pool->prevfree);
            EXPECT_EQ(0, pool->bsize);
        } else {
            // Offset links: the big block at the area start is offset 0, and the freed block is
            // its distance from the area. A link back to the pool record is all ones, and
            // BgetAreaBase reads the area address back.
            EXPECT_EQ(0u, pool->flink);
            EXPECT_EQ(uint32_t(freedAt - c.area), pool->blink);
            EXPECT_EQ(0xFFFFFFFFu, big->blink);
            EXPECT_EQ(c.area, rzd::BgetAreaBase(pool));
        }
        EXPECT_EQ(nullptr, rzd::BgetCheckPool(pool, c.area, 256));
    }
    munmap(low, 4096);
}

TEST_F(PoolTest, SmallRequestsGetSixteenByteBlocks)
{
    Init(1024);
    struct Case {
        int size;
        int32_t block;
    };
    // A request is rounded up to a multiple of 4, with a minimum of 8, plus an 8-byte head. So 0
    // to 8 and every negative size give 16, 9 to 12 give 20, and 13 gives 24. An allocated block
    // stores its size negated.
    for (const Case c : {Case{0, 16}, Case{1, 16}, Case{8, 16}, Case{-5, 16}, Case{INT_MIN, 16}, Case{9, 20},
                         Case{12, 20}, Case{13, 24}}) {
        SCOPED_TRACE(c.size);
        void *buffer = ZAN_BGET_Malloc(&pool_, c.size);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(-c.block, HeadOf(buffer)->bsize);
        EXPECT_EQ(0, OffsetOf(buffer) % 4);
    }
}

TEST_F(PoolTest, AllocationsComeFromTheTop)
{
    Init(1024);
    char *first = static_cast<char *>(ZAN_BGET_Malloc(&pool_, 10));
    char *second = static_cast<char *>(ZAN_BGET_Malloc(&pool_, 10));
    // A 10-byte request needs 20 bytes cut from the top of the 1016-byte free block. Its head sits
    // at 996 and its buffer at 1004, and the second block lies 20 bytes lower.
    EXPECT_EQ(1024 - 8 - 20 + 8, OffsetOf(first));
    EXPECT_EQ(first - 20, second);
    // A block directly above a free block records that free block's size in prevfree, here 976.
    // first sits above the allocated second, so its prevfree is 0.
    EXPECT_EQ(1024 - 8 - 40, HeadOf(second)->prevfree); // the free lower part
    EXPECT_EQ(0, HeadOf(first)->prevfree);
    EXPECT_EQ(StatsLine(40, 1024 - 8 - 40, 1024 - 8 - 40, 2, 0), Stats(&pool_));
}

TEST_F(PoolTest, WholeBlockWhenNoMoreThanSixteenBytesWouldRemain)
{
    // The only free block is 56 bytes; a request is a block of need bytes.
    struct Case {
        int size;
        long allocated;
        long maxFree;
    };
    // With 56 bytes free: 32 needs 40 and 40 needs 48, leaving 16 or 8, so the whole block is
    // given. 28 needs 36 and leaves 20, which becomes a free block. 48 needs exactly 56. maxFree
    // -1 means no free block is left.
    for (const Case c : {Case{32, 56, -1}, Case{40, 56, -1}, Case{28, 36, 20}, Case{48, 56, -1}}) {
        SCOPED_TRACE(c.size);
        Init(64);
        void *buffer = ZAN_BGET_Malloc(&pool_, c.size);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(StatsLine(c.allocated, c.maxFree < 0 ? 0 : c.maxFree, c.maxFree, 1, 0), Stats(&pool_));
        // The usable bytes, block size minus head, are at least the request.
        EXPECT_GE(-HeadOf(buffer)->bsize - 8, c.size);
        EXPECT_EQ(nullptr, rzd::BgetCheckPool(&pool_, area(), length_));
    }
}

TEST_F(PoolTest, ExhaustionReportsAndChangesNothing)
{
    Init(128);
    ASSERT_NE(nullptr, ZAN_BGET_Malloc(&pool_, 50));
    const std::vector<uint32_t> before = area_;
    const BgetPool poolBefore = pool_;
    // A 50-byte block takes 60 bytes, leaving 60 free, so 53 (needing 64) already fails. The sizes
    // near INT_MAX are ones where adding 3 and 8 would pass INT_MAX, and each must fail with the
    // report as well.
    for (int size : {53, 200, INT_MAX - 11, INT_MAX - 3, INT_MAX}) {
        SCOPED_TRACE(size);
        StdoutCapture capture;
        EXPECT_EQ(nullptr, ZAN_BGET_Malloc(&pool_, size));
        EXPECT_EQ(ExpiredLine(), capture.Take());
    }
    // A failed request leaves both the area and the pool record unchanged byte for byte.
    EXPECT_EQ(before, area_);
    EXPECT_EQ(0, memcmp(&poolBefore, &pool_, sizeof pool_));
}

TEST_F(PoolTest, BestFitTakesTheSmallestAndTheFirstOfEqualSizes)
{
    Init(4096);
    // Free blocks of 36, 28, 36 bytes (listed in that order after the big
    // one), kept apart by allocated separators.
    std::vector<void *> held;
    // Each size is followed by an 8-byte separator of 16 bytes. After the frees, the blocks of 36,
    // 28 and 36 bytes touch neither each other nor the big free block below the last separator.
    for (int size : {28, 8, 20, 8, 28, 8})
        held.push_back(ZAN_BGET_Malloc(&pool_, size));
    ZAN_BGET_Free(&pool_, held[0]);
    ZAN_BGET_Free(&pool_, held[2]);
    ZAN_BGET_Free(&pool_, held[4]);
    EXPECT_EQ(held[2], ZAN_BGET_Malloc(&pool_, 17)); // 28 bytes: the exact fit, whole
    EXPECT_EQ(held[0], ZAN_BGET_Malloc(&pool_, 28)); // two 36s: the first listed
    EXPECT_EQ(held[4], ZAN_BGET_Malloc(&pool_, 28));
}

TEST_F(PoolTest, ReleaseInAnyOrderLeavesOneFreeBlock)
{
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {1, 3, 5, 0, 2, 4}, {2, 0, 4, 5, 1, 3}, {3, 2, 4, 1, 5, 0}};
    for (const auto &order : orders) {
        Init(512);
        std::vector<void *> held;
        for (int size : {1, 30, 8, 64, 17, 100})
            held.push_back(ZAN_BGET_Malloc(&pool_, size));
        for (int index : order) {
            // Neighbouring free blocks must merge in every order, so the walk is run after each
            // release.
            ZAN_BGET_Free(&pool_, held[size_t(index)]);
            ASSERT_EQ(nullptr, rzd::BgetCheckPool(&pool_, area(), length_));
        }
        // The whole 504-byte block (512-8) is free again after 6 gets and 6 frees.
        EXPECT_EQ(StatsLine(0, 504, 504, 6, 6), Stats(&pool_));
    }
}

TEST_F(PoolTest, ReleasedBytesReadAsFiller)
{
    Init(512);
    auto *upper = static_cast<unsigned char *>(ZAN_BGET_Malloc(&pool_, 40));
    auto *lower = static_cast<unsigned char *>(ZAN_BGET_Malloc(&pool_, 40));
    ZAN_BGET_Malloc(&pool_, 40); // keeps the freed pair away from the big block
    memset(upper, 0xAA, 40);
    memset(lower, 0xAA, 40);
    ZAN_BGET_Free(&pool_, upper);
    // The first 8 buffer bytes of a free block hold its two list links. Every byte after them
    // reads 0x55.
    for (int i = 8; i < 40; ++i)
        ASSERT_EQ(0x55, upper[i]) << i;
    ZAN_BGET_Free(&pool_, lower); // absorbs the free block above it
    // The merged block spans both 48-byte blocks, so its 88 usable bytes, including upper's old
    // head, read as filler.
    for (int i = 8; i < 88; ++i)
        ASSERT_EQ(0x55, lower[i]) << i;
}

TEST_F(PoolTest, ReallocMovesAndCopiesTheSmallerSize)
{
    Init(1024);
    struct Case {
        int oldSize;
        int newSize;
        int copied; // bytes the new buffer must share with the old one
    };
    // Realloc moves the buffer here and copies the smaller of the old usable size and the new
    // size. A 10-byte request has 12 usable bytes, so growing it to 40 copies 12. A negative new
    // size copies nothing.
    for (const Case c : {Case{40, 10, 10}, Case{10, 40, 12}, Case{16, 16, 16}, Case{20, -1, 0}}) {
        SCOPED_TRACE(c.newSize);
        auto *old = static_cast<unsigned char *>(ZAN_BGET_Malloc(&pool_, c.oldSize));
        const int usable = -HeadOf(old)->bsize - 8;
        for (int i = 0; i < usable; ++i)
            old[i] = static_cast<unsigned char>(i + 1);
        const int32_t gets = pool_.numget;
        auto *moved = static_cast<unsigned char *>(ZAN_BGET_Realloc(&pool_, old, c.newSize));
        ASSERT_NE(nullptr, moved);
        EXPECT_NE(old, moved);
        for (int i = 0; i < c.copied; ++i)
            ASSERT_EQ(i + 1, moved[i]) << i;
        // The first byte past the copied part must not carry the old pattern, so no more than the
        // old usable size was copied.
        if (c.copied < c.newSize) {
            EXPECT_NE(c.copied + 1, moved[c.copied]); // nothing past the old usable size
        }
        // Each Realloc counts one get. Its release of the old block counts one free, which brings
        // the totals to 8 and 8.
        EXPECT_EQ(gets + 1, pool_.numget);
        ZAN_BGET_Free(&pool_, moved);
    }
    EXPECT_EQ(StatsLine(0, 1016, 1016, 8, 8), Stats(&pool_));
}

TEST_F(PoolTest, ReallocOfNullAllocatesAndFailureKeepsTheOldBuffer)
{
    Init(128);
    // Realloc of a null buffer acts as Malloc.
    auto *buffer = static_cast<char *>(ZAN_BGET_Realloc(&pool_, nullptr, 20));
    ASSERT_NE(nullptr, buffer);
    strcpy(buffer, "kept");
    StdoutCapture capture;
    // After 28 bytes are taken from 120, 92 remain, and 100 bytes needs 108, so the call fails.
    // The old buffer keeps its content and totalloc stays 28.
    EXPECT_EQ(nullptr, ZAN_BGET_Realloc(&pool_, buffer, 100));
    EXPECT_EQ(ExpiredLine(), capture.Take());
    EXPECT_STREQ("kept", buffer);
    EXPECT_EQ(28, pool_.totalloc);
}

TEST_F(PoolTest, CallocZeroesTheRequestedBytes)
{
    Init(256);
    auto *dirty = static_cast<unsigned char *>(ZAN_BGET_Malloc(&pool_, 40));
    memset(dirty, 0xEE, 40);
    // The 8-byte block lies below dirty, and freeing it first lets dirty merge on release. The
    // 37-byte request (48 bytes) then reuses exactly dirty's old bytes, which held 0xEE and then
    // filler.
    ZAN_BGET_Free(&pool_, ZAN_BGET_Malloc(&pool_, 8)); // merge target below
    ZAN_BGET_Free(&pool_, dirty);
    auto *clean = static_cast<unsigned char *>(ZAN_BGET_Calloc(&pool_, 37));
    ASSERT_NE(nullptr, clean);
    for (int i = 0; i < 37; ++i)
        ASSERT_EQ(0, clean[i]) << i;
    // A negative size still gets a buffer, as Malloc gives one.
    EXPECT_NE(nullptr, ZAN_BGET_Calloc(&pool_, -4));
    StdoutCapture capture;
    EXPECT_EQ(nullptr, ZAN_BGET_Calloc(&pool_, 1000));
    EXPECT_EQ(ExpiredLine(), capture.Take());
}

TEST_F(PoolTest, StrdupCopiesTextAndRefusesEmptyText)
{
    Init(256);
    char *copy = ZAN_BGET_Strdup(&pool_, "router");
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("router", copy);
    // "router" and its terminator are 7 bytes, raised to the 8-byte minimum, so the block is 16
    // bytes.
    EXPECT_EQ(-16, HeadOf(copy)->bsize);
    EXPECT_STREQ("x", ZAN_UTIL_BgetStrdup(&pool_, "x"));
    const int32_t gets = pool_.numget;
    EXPECT_EQ(nullptr, ZAN_BGET_Strdup(&pool_, ""));
    EXPECT_EQ(nullptr, ZAN_BGET_Strdup(&pool_, nullptr));
    // Empty and null text are refused before any allocation, so no get is counted.
    EXPECT_EQ(gets, pool_.numget);
    const std::string longText(300, 'q');
    StdoutCapture capture;
    EXPECT_EQ(nullptr, ZAN_BGET_Strdup(&pool_, longText.c_str()));
    EXPECT_EQ(ExpiredLine(), capture.Take());
}

TEST_F(PoolTest, NullPoolsAndBuffersAreIgnored)
{
    Init(256);
    char spare[64];
    // A null pool or buffer at any entry point returns null or does nothing and prints nothing.
    // Init with a null area also leaves the existing pool as it was, with 248 bytes free.
    StdoutCapture capture;
    ZAN_BGET_Init(nullptr, spare, sizeof spare);
    ZAN_BGET_Init(&pool_, nullptr, 64);
    ZAN_UTIL_BgetInit(nullptr, spare, sizeof spare);
    EXPECT_EQ(nullptr, ZAN_BGET_Malloc(nullptr, 8));
    EXPECT_EQ(nullptr, ZAN_BGET_Calloc(nullptr, 8));
    EXPECT_EQ(nullptr, ZAN_BGET_Realloc(nullptr, nullptr, 8));
    EXPECT_EQ(nullptr, ZAN_BGET_Strdup(nullptr, "text"));
    EXPECT_EQ(nullptr, ZAN_UTIL_BgetMalloc(nullptr, 8));
    EXPECT_EQ(nullptr, ZAN_UTIL_BgetStrdup(nullptr, "text"));
    ZAN_BGET_Free(nullptr, spare);
    ZAN_BGET_Free(&pool_, nullptr);
    ZAN_UTIL_BgetFree(nullptr, spare);
    ZAN_UTIL_BgetFree(&pool_, nullptr);
    ZAN_BGET_Stats(nullptr);
    EXPECT_EQ("", capture.Take());
    EXPECT_EQ(StatsLine(0, 248, 248, 0, 0), Stats(&pool_));
}

TEST_F(PoolTest, FrontEndsReachTheAllocator)
{
    Init(64); // length_ drives the teardown check; the front end re-inits
    ZAN_UTIL_BgetInit(&pool_, area(), 128);
    // The teardown check must walk the length the front end used, not the one Init saw.
    length_ = 128;
    void *buffer = ZAN_UTIL_BgetMalloc(&pool_, 10);
    ASSERT_NE(nullptr, buffer);
    ZAN_UTIL_BgetFree(&pool_, buffer);
    EXPECT_EQ(StatsLine(0, 120, 120, 1, 1), Stats(&pool_));
}

TEST_F(PoolTest, AreaTooShortGivesAnEmptyPool)
{
    Init(23);
    // 23 leaves no usable block: nothing free, maxFree -1, and any request fails with the report.
    EXPECT_EQ(StatsLine(0, 0, -1, 0, 0), Stats(&pool_));
    StdoutCapture capture;
    EXPECT_EQ(nullptr, ZAN_BGET_Malloc(&pool_, 1));
    EXPECT_EQ(ExpiredLine(), capture.Take());
    for (uint32_t word : area_)
        EXPECT_EQ(0u, word); // nothing written past what the caller gave
}

TEST_F(PoolTest, PoolInsideASegmentLayout)
{
    // A store segment: header words, then the control record at 24 and the
    // area at 52, sized as the segment minus 52.
    std::vector<uint32_t> segment(1024 / 4, 0);
    char *base = reinterpret_cast<char *>(segment.data());
    auto *pool = reinterpret_cast<BgetPool *>(base + rzd::kSegmentPoolOffset);
    ZAN_BGET_Init(pool, base + rzd::kSegmentPoolAreaOffset, 1024 - 52);
    EXPECT_EQ(StatsLine(0, 964, 964, 0, 0), Stats(pool));
    char *value = ZAN_BGET_Strdup(pool, "value");
    // "value" takes a 16-byte block from the top of the 964-byte free block of the 972-byte area.
    // Its buffer lies at 972-8-16+8 from the area start.
    EXPECT_EQ(972 - 8 - 16 + 8, value - base - 52);
    EXPECT_EQ(0u, segment[5]); // the word before the pool is left alone
    EXPECT_EQ(nullptr, rzd::BgetCheckPool(pool, base + 52, 1024 - 52));
}

TEST_F(PoolTest, ConsistencyWalkSpotsDamage)
{
    Init(256);
    void *a = ZAN_BGET_Malloc(&pool_, 20);
    void *b = ZAN_BGET_Malloc(&pool_, 20);
    ZAN_BGET_Free(&pool_, a);
    auto *head = const_cast<BgetBlockHead *>(HeadOf(b));
    auto *freed = reinterpret_cast<rzd::BgetFreeBlock *>(const_cast<BgetBlockHead *>(HeadOf(a)));
    struct Damage {
        int32_t *word;
        int32_t value;
    };
    // Filler starts after the free block record, which is the head plus two links.
    int32_t *filler = reinterpret_cast<int32_t *>(freed + 1);
    // Each case corrupts one word: b's prevfree or size, the pool total, a's back link, or a's
    // filler. The walk must report a fault, and the word is then restored so the next case and the
    // teardown check see a sound pool.
    for (const Damage d : {Damage{&head->prevfree, 4}, Damage{&head->bsize, -24}, Damage{&pool_.totalloc, 0},
                           Damage{reinterpret_cast<int32_t *>(&freed->blink), 4}, Damage{filler, 0}}) {
        const int32_t saved = *d.word;
        *d.word = d.value;
        EXPECT_NE(nullptr, rzd::BgetCheckPool(&pool_, area(), length_));
        *d.word = saved;
    }
}

// The free block a request must come from: the smallest that holds it, the
// first listed among equals; null when none does.
const char *ExpectedSource(const BgetPool *pool, int size)
{
    // The same rounding Malloc applies: at least 8, up to a multiple of 4, plus the 8-byte head.
    // Size 13 gives 24.
    const int32_t need = ((size < 8 ? 8 : size) + 3) / 4 * 4 + 8;
    const rzd::BgetFreeBlock *best = nullptr;
    // The list is circular, and the pool record's own encoded link marks its end.
    const uint32_t head = rzd::BgetEncodeLink(pool, pool);
    for (uint32_t link = pool->flink; link != head;) {
        const auto *block = static_cast<const rzd::BgetFreeBlock *>(rzd::BgetDecodeLink(pool, link));
        if (block->bh.bsize >= need && (best == nullptr || block->bh.bsize < best->bh.bsize))
            best = block;
        link = block->flink;
    }
    return reinterpret_cast<const char *>(best);
}

// A randomised run of allocations, reallocations and releases over one area,
// with the consistency walk after every step and each live buffer holding its
// own tag so that overlapping blocks show.
void RandomSequence(char *area, unsigned int length, uint32_t seed)
{
    SCOPED_TRACE(testing::Message() << "length " << length << " seed " << seed);
    struct Live {
        unsigned char *data;
        int size;
        unsigned char tag;
    };
    BgetPool pool;
    ZAN_BGET_Init(&pool, area, length);
    std::mt19937 rng(seed);
    std::vector<Live> live;
    // Sizes reach a sixth of the area, so several live buffers fit at once and exhaustion still
    // happens.
    const int largest = int(length / 6);
    unsigned char nextTag = 1;
    auto intact = [](const Live &l) {
        for (int i = 0; i < l.size; ++i)
            if (l.data[i] != l.tag)
                return false;
        return true;
    };
    StdoutCapture quiet; // exhaustion lines are expected here
    for (int step = 0; step < 1500; ++step) {
        // With no live buffers only an allocation is possible.
        const unsigned op = live.empty() ? 0 : rng() % 3;
        // Sizes range from -4 to largest, so negative requests are exercised too.
        const int size = int(rng() % unsigned(largest + 5)) - 4;
        const size_t pick = live.empty() ? 0 : rng() % live.size();
        if (op == 0) {
            // A block is handed out from the top of its source, so both end together.
            const char *source = ExpectedSource(&pool, size);
            const char *sourceEnd =
                source == nullptr ? nullptr : source + reinterpret_cast<const BgetBlockHead *>(source)->bsize;
            auto *data = static_cast<unsigned char *>(ZAN_BGET_Malloc(&pool, size));
            ASSERT_EQ(source == nullptr, data == nullptr) << "step " << step;
            if (data != nullptr) {
                // The end of a block is its head plus its size, and an allocated bsize is
                // negative, hence the subtraction.
                ASSERT_EQ(sourceEnd, reinterpret_cast<const char *>(HeadOf(data)) - HeadOf(data)->bsize)
                    << "step " << step;
                // A negative request is recorded as 0 bytes, since there is nothing to tag or
                // check.
                live.push_back({data, size < 0 ? 0 : size, nextTag++});
                memset(data, live.back().tag, size_t(live.back().size));
            }
        } else if (op == 1) {
            ASSERT_TRUE(intact(live[pick])) << "step " << step;
            ZAN_BGET_Free(&pool, live[pick].data);
            live.erase(live.begin() + ptrdiff_t(pick));
        } else {
            ASSERT_TRUE(intact(live[pick])) << "step " << step;
            auto *data = static_cast<unsigned char *>(ZAN_BGET_Realloc(&pool, live[pick].data, size));
            if (data != nullptr) {
                Live &l = live[pick];
                // Only the bytes both the old and the new size cover must have kept the old tag.
                const int kept = std::min(l.size, size < 0 ? 0 : size);
                for (int i = 0; i < kept; ++i)
                    ASSERT_EQ(l.tag, data[i]) << "step " << step;
                // A new tag per buffer means a block wrongly shared with another buffer, or a
                // stale copy, cannot pass the check.
                l = {data, size < 0 ? 0 : size, nextTag++};
                memset(data, l.tag, size_t(l.size));
            }
        }
        const char *fault = rzd::BgetCheckPool(&pool, area, length);
        ASSERT_EQ(nullptr, fault) << "step " << step << ": " << fault;
    }
    for (const Live &l : live) {
        ASSERT_TRUE(intact(l));
        ZAN_BGET_Free(&pool, l.data);
    }
    ASSERT_EQ(nullptr, rzd::BgetCheckPool(&pool, area, length));
    // With everything freed the area must be one free block again: the length rounded down to 4,
    // minus the 8-byte sentinel.
    const long whole = long(length & ~3u) - 8;
    EXPECT_EQ(0, pool.totalloc);
    EXPECT_EQ(pool.flink, pool.blink);
    EXPECT_EQ(area, rzd::BgetDecodeLink(&pool, pool.flink));
    EXPECT_EQ(whole, reinterpret_cast<BgetBlockHead *>(area)->bsize);
}

// Static storage, so the runs also cover a pool in the data segment.
alignas(8) char g_staticArea[32768];

TEST(PoolRandomTest, HeapBuffersOfSeveralSizes)
{
    for (unsigned int length : {64u, 301u, 4096u, 30002u}) {
        char *area = static_cast<char *>(malloc(length));
        // Each length is also its seed, so every run can be repeated.
        RandomSequence(area, length, length);
        free(area);
    }
}

TEST(PoolRandomTest, StackBuffer)
{
    alignas(8) char area[2048];
    RandomSequence(area, sizeof area, 7);
    // 999 is not a multiple of 4 and tests the rounding down at the end of the area.
    RandomSequence(area, 999, 8);
}

TEST(PoolRandomTest, StaticBuffer)
{
    RandomSequence(g_staticArea, sizeof g_staticArea, 11);
    // The same placement as a store segment: an area 52 bytes in, sized 1024 minus 52.
    RandomSequence(g_staticArea + 52, 1024 - 52, 12);
}

// The bytes of a pool after a fixed sequence, with the free-list link words
// cleared: the same on every target.
uint32_t LayoutDigest(const char *area, unsigned int length)
{
    std::vector<unsigned char> bytes(area, area + length);
    // The walk steps by absolute block size and stops before the sentinel head. Free blocks have
    // their 8 link bytes after the head cleared, since links are addresses or offsets that differ
    // between targets.
    for (unsigned int at = 0; at + 8 < length;) {
        const auto *b = reinterpret_cast<const BgetBlockHead *>(area + at);
        if (b->bsize > 0)
            memset(&bytes[at + 8], 0, 8);
        at += unsigned(b->bsize < 0 ? -b->bsize : b->bsize);
    }
    uint32_t hash = 2166136261u; // FNV-1a
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

TEST_F(PoolTest, LayoutIsTheSameOnEveryTarget)
{
    Init(600);
    std::vector<void *> held;
    for (int size : {5, 70, 33, 8, 120, 0, 41})
        held.push_back(ZAN_BGET_Calloc(&pool_, size));
    ZAN_BGET_Free(&pool_, held[1]);
    ZAN_BGET_Free(&pool_, held[4]);
    ZAN_BGET_Free(&pool_, held[2]);
    // Realloc of the 41-byte buffer to 90 moves it, which adds one get and frees the old block.
    held[6] = ZAN_BGET_Realloc(&pool_, held[6], 90);
    strcpy(static_cast<char *>(held[6]), "layout");
    // Takes a whole 24-byte free block; its 8 bytes cover the old links.
    ZAN_BGET_Strdup(&pool_, "shared1");
    // The fixed digest of the cleared bytes must match on every target.
    EXPECT_EQ(0x1031CD38u, LayoutDigest(area(), 600));
    // 172 bytes allocated over 9 gets (7 Calloc, 1 Realloc, 1 Strdup) and 4 frees (3 explicit, 1
    // inside Realloc).
    EXPECT_EQ(StatsLine(172, 420, 292, 9, 4), Stats(&pool_));
}

} // namespace
