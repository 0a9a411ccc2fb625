// SPDX-License-Identifier: MIT
// Block sets: up to four sizes from the input. Within 10 MiB in all, one
// zeroed allocation whose blocks follow each other with no gap; beyond it,
// null and no slot written.
#include "fuzz_support.h"

#include "ririzodizi.h"

namespace {

void *const kUntouched = reinterpret_cast<void *>(0x5107);

// Compared in chunks rather than byte by byte: the fuzzer traces every
// comparison it sees, which would make a byte loop the whole cost of a run.
bool Zeroed(const unsigned char *block, size_t size)
{
    static const unsigned char kZeros[4096] = {};
    for (size_t at = 0; at < size; at += sizeof kZeros) {
        const size_t chunk = size - at < sizeof kZeros ? size - at : sizeof kZeros;
        if (memcmp(block + at, kZeros, chunk) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    // Sizes of two bytes each; a scale of 256 when the first byte says so,
    // which reaches past the 10 MiB limit (kept rare: large sets are slow).
    const unsigned scale = data[0] >= 0xF0 ? 8 : 0;
    unsigned sizes[4];
    for (int i = 0; i < 4; ++i)
        sizes[i] = (unsigned(data[1 + 2 * i]) | unsigned(data[2 + 2 * i]) << 8) << scale;
    const int blocks = 1 + data[0] % 4;
    void *slots[3] = {kUntouched, kUntouched, kUntouched};
    unsigned char *base = nullptr;
    switch (blocks) {
    case 1:
        base = static_cast<unsigned char *>(__ZAN_UTIL_CallocVarg(sizes[0], nullptr));
        break;
    case 2:
        base = static_cast<unsigned char *>(__ZAN_UTIL_CallocVarg(sizes[0], &slots[0], sizes[1], nullptr));
        break;
    case 3:
        base = static_cast<unsigned char *>(
            __ZAN_UTIL_CallocVarg(sizes[0], &slots[0], sizes[1], &slots[1], sizes[2], nullptr));
        break;
    default:
        base = static_cast<unsigned char *>(__ZAN_UTIL_CallocVarg(sizes[0], &slots[0], sizes[1], &slots[1],
                                                                  sizes[2], &slots[2], sizes[3], nullptr));
        break;
    }
    uint64_t total = 0;
    for (int i = 0; i < blocks; ++i)
        total += sizes[i];
    if (total > 0xA00000) {
        FUZZ_REQUIRE(base == nullptr);
        for (void *slot : slots)
            FUZZ_REQUIRE(slot == kUntouched);
        return 0;
    }
    FUZZ_REQUIRE(base != nullptr);
    size_t offset = 0;
    for (int i = 0; i < blocks; ++i) {
        unsigned char *block = i == 0 ? base : static_cast<unsigned char *>(slots[i - 1]);
        FUZZ_REQUIRE(block == base + offset);
        // Whole blocks when small; their first and last bytes otherwise.
        if (total <= 65536)
            FUZZ_REQUIRE(Zeroed(block, sizes[i]));
        else if (sizes[i] != 0)
            FUZZ_REQUIRE(block[0] == 0 && block[sizes[i] - 1] == 0);
        offset += sizes[i];
    }
    for (int i = blocks - 1; i < 3; ++i)
        FUZZ_REQUIRE(slots[i] == kUntouched);
    free(base);
    return 0;
}
