// SPDX-License-Identifier: MIT
// Store modules rewritten by another process: a valid module (variables, pool
// blocks, a free hole between them) with the input's words laid over it, in a
// real segment at the module's window between inaccessible pages. The value,
// pool and journal paths then run on it through the exported calls. None may
// fault or hang, write outside the window (a canary page of this process
// stands where forged links point), or hand out a pointer outside it.
//
// The input is a list of 6-byte rewrites: a 16-bit selector (bits 0-9 the
// word's index in the segment, bits 14-15 how the word is made) and a 32-bit
// word, both little-endian. Needs root: the module lives in a private IPC
// namespace, so no real module is touched.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include "gvar/store_module.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <initializer_list>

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

// Variables of several lengths, a pool block, and a hole after it:
// [free][block][hole][records and values][journal][sentinel].
void MakeModule()
{
    if (ZAN_GVAR_Init(kModule, kSize) != 0)
        Fail("cannot make the module");
    static const char kText[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const unsigned int lengths[] = {8, 24, 5, 40};
    for (unsigned int n = 1; n <= 4; ++n) {
        if (ZAN_GVAR_SetValue(Id(n), kText + n, lengths[n - 1]) != 0)
            Fail("cannot set the variables");
    }
    void *hole = ZAN_GVAR_Malloc(kModule, 24);
    g_block = ZAN_GVAR_Malloc(kModule, 32);
    if (hole == nullptr || g_block == nullptr)
        Fail("cannot allocate from the pool");
    ZAN_GVAR_Free(kModule, hole);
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Rewrite(data, size);

    char buffer[64];
    FUZZ_REQUIRE(ZAN_GVAR_CopyValue(Id(1), buffer, sizeof buffer) <= 1);
    for (unsigned int n : {2u, 4u, 9u}) {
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

    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(1), "replaced value", 14) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(9), "created", 7) <= 1);
    FUZZ_REQUIRE(ZAN_GVAR_SetValue(Id(2), "", 0) <= 1);

    FUZZ_REQUIRE(memcmp(reinterpret_cast<void *>(kCanary), g_canary, kPage) == 0);
    return 0;
}
