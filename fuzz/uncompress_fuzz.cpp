// SPDX-License-Identifier: MIT
// Uncompressing any bytes: 0 with a buffer, or 1 with both outputs as they
// were. What does uncompress compresses and uncompresses back unchanged.
#include "fuzz_support.h"

#include "ririzodizi.h"

namespace {

unsigned char *const kUntouched = reinterpret_cast<unsigned char *>(0x1234);
constexpr unsigned kUntouchedLength = 0xABCD;

// The largest output an input of this length can give: the last of the eight
// doubling tries from 3 times the length that stays within 8 MiB.
uint64_t LargestRoom(size_t length)
{
    uint64_t room = 0;
    for (uint64_t size = 3 * uint64_t{length}, k = 0; k < 8 && size <= 8388608; ++k, size *= 2)
        room = size;
    return room;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const fuzz::Bytes input(data, size);
    unsigned char *out = kUntouched;
    unsigned outLength = kUntouchedLength;
    const unsigned result = ZAN_UTIL_Uncompress(reinterpret_cast<const unsigned char *>(input.text()),
                                                static_cast<unsigned>(size), &out, &outLength);
    FUZZ_REQUIRE(result == 0 || result == 1);
    if (result == 1) {
        FUZZ_REQUIRE(out == kUntouched && outLength == kUntouchedLength);
        return 0;
    }
    FUZZ_REQUIRE(out != nullptr && out != kUntouched && outLength <= LargestRoom(size));

    unsigned char *packed = nullptr;
    unsigned packedLength = 0;
    FUZZ_REQUIRE(ZAN_UTIL_Compress(out, outLength, &packed, &packedLength) == 0);
    unsigned char *back = nullptr;
    unsigned backLength = 0;
    // Data that packs more tightly than the tries allow for does not come back.
    if (outLength <= LargestRoom(packedLength)) {
        FUZZ_REQUIRE(ZAN_UTIL_Uncompress(packed, packedLength, &back, &backLength) == 0);
        FUZZ_REQUIRE(backLength == outLength && memcmp(back, out, outLength) == 0);
        free(back);
    } else {
        FUZZ_REQUIRE(ZAN_UTIL_Uncompress(packed, packedLength, &back, &backLength) == 1 && back == nullptr);
    }
    free(packed);
    free(out);
    return 0;
}
