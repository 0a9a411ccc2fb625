// SPDX-License-Identifier: MIT
// Hex text: as many whole bytes as the destination holds with its NUL, two
// lowercase digits each, that read back as the source; nothing written past
// the destination, nothing at all when not even the NUL fits.
#include "fuzz_support.h"

#include "ririzodizi.h"

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int destinationSize = static_cast<int8_t>(data[0]) + 3; // -125 to 130
    const int sourceLength = static_cast<int8_t>(data[1]);
    const fuzz::Bytes source(data + 2, size - 2);
    if (sourceLength > static_cast<int>(source.size()))
        return 0;

    constexpr size_t kGuard = 16;
    const size_t capacity = (destinationSize > 0 ? static_cast<size_t>(destinationSize) : 0) + kGuard;
    auto *destination = static_cast<char *>(malloc(capacity));
    memset(destination, 0x7E, capacity);
    ZAN_UTIL_Hex2Str(destination, destinationSize, reinterpret_cast<const unsigned char *>(source.text()),
                     sourceLength);

    if (destinationSize <= 0) {
        for (size_t i = 0; i < capacity; ++i)
            FUZZ_REQUIRE(destination[i] == 0x7E);
    } else {
        const int fits = (destinationSize - 1) / 2;
        const int count = sourceLength <= 0 ? 0 : sourceLength < fits ? sourceLength : fits;
        for (int i = 0; i < count; ++i) {
            const int high = DigitValue(destination[2 * i]);
            const int low = DigitValue(destination[2 * i + 1]);
            FUZZ_REQUIRE(high >= 0 && low >= 0 && (high << 4 | low) == static_cast<uint8_t>(source.text()[i]));
        }
        FUZZ_REQUIRE(destination[2 * count] == '\0');
        for (size_t i = 2 * static_cast<size_t>(count) + 1; i < capacity; ++i)
            FUZZ_REQUIRE(destination[i] == 0x7E);
    }
    free(destination);
    return 0;
}
