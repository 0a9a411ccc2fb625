// SPDX-License-Identifier: MIT
// Store modules rewritten by another process: a valid module (variables enough
// for an id index, a value longer than a reader's stage, pool blocks, a free
// hole between them) with the input's words laid over it, in a real segment at
// the module's window between inaccessible pages. The value, pool and journal
// paths then run on it through the exported calls: reads without the lock and
// under it, a replace, a delete and two creates (the index loses an entry,
// gains one, then grows), and the repair of any dead owner's mark the input
// forges. None may fault or hang, write outside the window (a canary page of
// this process stands where forged links point), or hand out a pointer
// outside it.
//
// The input is a list of 6-byte rewrites: a 16-bit selector (bits 0-9 the
// word's index in the segment, bits 14-15 how the word is made) and a 32-bit
// word, both little-endian. Needs root: the module lives in a private IPC
// namespace, so no real module is touched.
//
// With RZD_SEGMENT_SEEDS set to a directory, the program writes its seed
// inputs there and exits: they name words of the valid module by what they
// are, so they follow the module's layout when the format changes.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include "gvar/store_journal.h"
#include "gvar/store_module.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kModule = 3;
constexpr unsigned int kSize = 4096; // one page: the guard after it starts at its end
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kCanary = 0x20000000;
constexpr unsigned char kCanaryByte = 0xA5;
constexpr unsigned int kWords = kSize / 4;

unsigned int Id(unsigned int n)
{
    return kModule << 16 | n;
}

GvarSegmentHeader *Header()
{
    return rzd::GvarModuleHeader(kModule);
}

uintptr_t Window()
{
    return uintptr_t(Header());
}

bool InWindow(const void *p, size_t length)
{
    const uintptr_t at = uintptr_t(p);
    return at >= Window() && at <= Window() + kSize && length <= Window() + kSize - at;
}

// How a rewrite makes its word. Words relative to the window or to the canary
// reach the addresses that matter without the fuzzer having to find them.
enum Mode { kAbsolute = 0, kInWindow = 1, kDelta = 2, kInCanary = 3 };

uint32_t Made(Mode mode, uint32_t old, uint32_t word)
{
    switch (mode) {
    case kAbsolute:
        return word;
    case kInWindow:
        return uint32_t(Window()) + word % (kSize + 64);
    case kDelta:
        return old + word;
    case kInCanary:
        return uint32_t(kCanary) + word % kPage;
    }
    return word;
}

unsigned char g_image[kSize]; // the valid module
int g_semaphore = -1;
void *g_block = nullptr; // an allocated pool block of the valid module
void *g_hole = nullptr;  // the free block after it
unsigned char g_canary[kPage];

bool MapPage(uintptr_t address, int protection)
{
    void *const want = reinterpret_cast<void *>(address);
    return mmap(want, kPage, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == want;
}

[[noreturn]] void Fail(const char *why)
{
    fprintf(stderr, "segment_fuzz: %s\n", why);
    exit(1);
}

// Variables 1 to kVariables (the index is made at the 8th and is full at the
// 12th: the 14th made grows it), the last longer than a reader's stage, a pool
// block, and a hole after it: [free][block][hole][records, values, index]
// [journal][sentinel].
constexpr unsigned int kVariables = 12;
constexpr unsigned int kLong = 300;

void MakeModule()
{
    if (ZAN_GVAR_Init(kModule, kSize) != 0)
        Fail("cannot make the module");
    static const char kText[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static char longText[kLong];
    memset(longText, 'L', sizeof longText);
    for (unsigned int n = 1; n <= kVariables; ++n) {
        const unsigned int length = n == kVariables ? kLong : (n * 13) % 41 + 1;
        if (ZAN_GVAR_SetValue(Id(n), n == kVariables ? longText : kText + n, length) != 0)
            Fail("cannot set the variables");
    }
    g_hole = ZAN_GVAR_Malloc(kModule, 24);
    g_block = ZAN_GVAR_Malloc(kModule, 32);
    if (g_hole == nullptr || g_block == nullptr)
        Fail("cannot allocate from the pool");
    ZAN_GVAR_Free(kModule, g_hole);
    memcpy(g_image, Header(), kSize);
    g_semaphore = Header()->semaphoreId;
}

// The valid module again, its lock free, then the input's rewrites.
void Rewrite(const uint8_t *data, size_t size)
{
    memcpy(Header(), g_image, kSize);
    union semun {
        int val;
        semid_ds *buf;
        unsigned short *array;
    } units{};
    units.val = 10;
    semctl(g_semaphore, 0, SETVAL, units);
    auto *words = reinterpret_cast<uint32_t *>(Header());
    for (size_t at = 0; at + 6 <= size; at += 6) {
        const unsigned int selector = data[at] | data[at + 1] << 8;
        uint32_t word;
        memcpy(&word, data + at + 2, 4);
        uint32_t &target = words[selector % kWords];
        target = Made(Mode(selector >> 14), target, word);
    }
}

// The seed inputs, made on the valid module: each forges what its name says.
struct Forged {
    const void *word;
    Mode mode;
    uint32_t value;
};
using Seed = std::vector<Forged>;

uint32_t Offset(const void *p)
{
    return uint32_t(uintptr_t(p) - Window());
}

GvarRecord *RecordOf(unsigned int n)
{
    for (uint32_t at = Header()->firstRecord; at != 0;) {
        auto *record = reinterpret_cast<GvarRecord *>(uintptr_t(at));
        if (record->id == Id(n))
            return record;
        at = record->next;
    }
    Fail("a variable of the valid module is missing");
}

void WriteSeed(const char *directory, const char *name, const Seed &rewrites)
{
    std::vector<uint8_t> bytes;
    for (const Forged &rewrite : rewrites) {
        const uint32_t selector = Offset(rewrite.word) / 4 | uint32_t(rewrite.mode) << 14;
        const uint32_t value = rewrite.value;
        const uint8_t six[6] = {uint8_t(selector), uint8_t(selector >> 8), uint8_t(value),
                                uint8_t(value >> 8),  uint8_t(value >> 16),   uint8_t(value >> 24)};
        bytes.insert(bytes.end(), six, six + 6);
    }
    const std::string path = std::string(directory) + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
        Fail("cannot write a seed");
}

void WriteSeeds(const char *directory)
{
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    rzd::GvarJournal *journal = nullptr;
    if (!rzd::GvarFindModule(kModule, &segment, hold) || (journal = rzd::GvarJournalOf(segment)) == nullptr ||
        journal->index == 0)
        Fail("the valid module has no journal or no index");
    auto *words = reinterpret_cast<uint32_t *>(Header());
    auto *index = reinterpret_cast<uint32_t *>(uintptr_t(journal->index)); // capacity, count, slots
    uint32_t *used = index + 2;
    while (*used == 0)
        ++used;
    auto *hole = reinterpret_cast<rzd::BgetFreeBlock *>(static_cast<char *>(g_hole) - sizeof(BgetBlockHead));
    auto *afterHole = reinterpret_cast<BgetBlockHead *>(reinterpret_cast<char *>(hole) + hole->bh.bsize);
    GvarRecord *const oldest = RecordOf(1);
    GvarRecord *const newest = RecordOf(kVariables);
    GvarRecord *const middle = RecordOf(kVariables / 2);

    // The journal owned by mark (a dead pid, pid 1 of unknown start time)
    // in the middle of a change, the sequence word odd as the owner left it.
    auto *owner = reinterpret_cast<uint32_t *>(rzd::GvarJournalOwner(journal)); // low word, then high
    const uint32_t *state = rzd::GvarJournalState(journal);
    const auto owned = [&](uint64_t mark, uint32_t change, Seed rest) {
        rest.insert(rest.begin(), {{owner, kAbsolute, uint32_t(mark)},
                                   {owner + 1, kAbsolute, uint32_t(mark >> 32)},
                                   {state, kAbsolute, change},
                                   {&journal->sequence, kDelta, change != 0 ? 1u : 0u}});
        return rest;
    };
    const uint64_t dead = rzd::GvarMarkOf(0x3FFFFFF0, 1, rzd::GvarRole::Change);
    const uint64_t deadPool = rzd::GvarMarkOf(0x3FFFFFF0, 1, rzd::GvarRole::Pool);
    const uint64_t live = rzd::GvarMarkOf(1, 0, rzd::GvarRole::Change);
    const uint32_t create = uint32_t(rzd::GvarChange::Create);
    const uint32_t committed = rzd::kGvarCommitted;

    WriteSeed(directory, "valid", {{words, kDelta, 0}});
    WriteSeed(directory, "pool-length", {{words + 1, kAbsolute, 0x0007FFCC}});
    WriteSeed(directory, "semaphore-id", {{words + 2, kDelta, 1}});
    WriteSeed(directory, "no-semaphore", {{words + 2, kAbsolute, 0xFFFFFFFF}});
    WriteSeed(directory, "record-cycle", {{&oldest->next, kInWindow, Offset(newest)}});
    WriteSeed(directory, "value-outside", {{&RecordOf(3)->value, kInCanary, 16}});
    WriteSeed(directory, "free-list-cycle",
              {{&hole->flink, kInWindow, Offset(hole)}, {&hole->blink, kInWindow, Offset(hole)}});
    WriteSeed(directory, "prevfree", {{&afterHole->prevfree, kAbsolute, 0x0F400EB8}});
    WriteSeed(directory, "prevfree-wrapping", {{&afterHole->prevfree, kAbsolute, 0x3BB80EB8}});
    WriteSeed(directory, "sentinel-size-in-tiling",
              owned(dead, 0, {{words + rzd::kGvarHeaderLength / 4 + 1, kAbsolute, 0x80000000}}));
    WriteSeed(directory, "dead-writer-create",
              owned(dead, create,
                    {{&journal->record, kAbsolute, 0},
                     {&journal->value, kInWindow, Offset(g_block)},
                     {&journal->length, kAbsolute, 32}}));
    WriteSeed(directory, "dead-writer-replace",
              owned(dead, uint32_t(rzd::GvarChange::Replace) | committed,
                    {{&journal->record, kInWindow, Offset(oldest)},
                     {&journal->value, kInWindow, Offset(g_block)},
                     {&journal->length, kAbsolute, 32},
                     {&journal->old, kAbsolute, oldest->value}}));
    WriteSeed(directory, "dead-writer-delete",
              owned(dead, uint32_t(rzd::GvarChange::Delete) | committed,
                    {{&journal->record, kInWindow, Offset(middle)}, {&journal->old, kAbsolute, middle->value}}));
    WriteSeed(directory, "dead-writer-growing-index",
              owned(dead, create | committed,
                    {{&journal->record, kInWindow, Offset(newest)},
                     {&journal->value, kAbsolute, newest->value},
                     {&journal->length, kAbsolute, newest->length},
                     {&journal->table, kInWindow, Offset(g_block)}}));
    WriteSeed(directory, "dead-pool-call", owned(deadPool, 0, {}));
    WriteSeed(directory, "live-writer-odd-sequence", owned(live, uint32_t(rzd::GvarChange::Replace), {}));
    WriteSeed(directory, "odd-sequence", {{&journal->sequence, kDelta, 1}});
    WriteSeed(directory, "index-capacity", {{index, kAbsolute, 8}});
    WriteSeed(directory, "index-full", {{index + 1, kAbsolute, index[0]}});
    WriteSeed(directory, "index-slot-outside", {{used, kInCanary, 0}});
    WriteSeed(directory, "index-slot-header", {{used, kInWindow, 0}});
    WriteSeed(directory, "index-elsewhere", {{&journal->index, kInWindow, Offset(g_block)}});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (unshare(CLONE_NEWIPC) != 0)
        Fail("needs root for a private IPC namespace");
    if (!MapPage(Window() - kPage, PROT_NONE) || !MapPage(Window() + kSize, PROT_NONE) ||
        !MapPage(kCanary, PROT_READ | PROT_WRITE))
        Fail("cannot map the guard and canary pages");
    memset(g_canary, kCanaryByte, kPage);
    memcpy(reinterpret_cast<void *>(kCanary), g_canary, kPage);
    // Forged marks of live processes are waited for: what is checked here is
    // what the calls touch, not how long they wait.
    rzd::GvarLockWaitMs = 1;
    MakeModule();
    if (const char *seeds = getenv("RZD_SEGMENT_SEEDS")) {
        WriteSeeds(seeds);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Rewrite(data, size);

    // Reads without the lock, and under it for a value longer than a stage.
    char buffer[kLong + 8];
    FUZZ_REQUIRE(ZAN_GVAR_CopyValue(Id(1), buffer, 64) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_CopyValue(Id(kVariables), buffer, sizeof buffer) <= 1);
    for (unsigned int n : {2u, 7u, kVariables, kVariables + 1}) {
        const void *value = ZAN_GVAR_GetValue(Id(n));
        FUZZ_REQUIRE(value == nullptr || InWindow(value, ZAN_GVAR_GetValueLength(Id(n))));
    }

    // The pool calls before the writes, which would carve over forged words.
    ZAN_GVAR_Free(kModule, g_block);
    void *mine = ZAN_GVAR_Malloc(kModule, 40);
    FUZZ_REQUIRE(mine == nullptr || InWindow(mine, 40));
    if (mine != nullptr)
        memset(mine, 0x33, 40); // as the daemon that asked would
    ZAN_GVAR_Free(kModule, mine);
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(kModule);
    FUZZ_REQUIRE(pool == nullptr || pool == &Header()->poolControl);
    ZAN_BGET_Stats(pool);

    // A replace, then the index loses an entry, gains one, and grows.
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(1), "replaced value", 14) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(2), "", 0) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(kVariables + 1), "created", 7) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(kVariables + 2), "grown", 5) <= 1);
    const void *grown = ZAN_GVAR_GetValue(Id(kVariables + 2));
    FUZZ_REQUIRE(grown == nullptr || InWindow(grown, ZAN_GVAR_GetValueLength(Id(kVariables + 2))));

    FUZZ_REQUIRE(memcmp(reinterpret_cast<void *>(kCanary), g_canary, kPage) == 0);
    return 0;
}
