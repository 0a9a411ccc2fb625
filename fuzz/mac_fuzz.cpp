// SPDX-License-Identifier: MIT
// MAC text: any 18 bytes are stepped within their 17 characters only, and a
// well-formed address steps as a 48-bit number, up and back down.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include <initializer_list>

namespace {

constexpr unsigned kBadArgument = 0x026F0000;
constexpr unsigned kWrapped = 0x026F0001;
constexpr uint64_t kLargest = (uint64_t{1} << 48) - 1;

void Format(uint64_t value, char *mac)
{
    snprintf(mac, 18, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(value >> 40 & 255), unsigned(value >> 32 & 255),
             unsigned(value >> 24 & 255), unsigned(value >> 16 & 255), unsigned(value >> 8 & 255),
             unsigned(value & 255));
}

// The step over a copy with guard bytes after the 18 of the text: nothing but
// the 17 characters may change.
unsigned Step(unsigned (*step)(char *, int), char *mac, int size)
{
    char guarded[24];
    memcpy(guarded, mac, 18);
    memset(guarded + 18, 0x5A, sizeof guarded - 18);
    const unsigned result = step(guarded, size);
    FUZZ_REQUIRE(guarded[17] == mac[17]);
    for (size_t i = 18; i < sizeof guarded; ++i)
        FUZZ_REQUIRE(guarded[i] == 0x5A);
    if (result == kBadArgument)
        FUZZ_REQUIRE(memcmp(guarded, mac, 18) == 0);
    memcpy(mac, guarded, 18);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 19)
        return 0;
    const int size0 = static_cast<int8_t>(data[0]);
    char mac[18];
    memcpy(mac, data + 1, 18);
    for (auto step : {ZAN_UTIL_MacIncrease, ZAN_UTIL_MacDecrease}) {
        const unsigned result = Step(step, mac, size0);
        FUZZ_REQUIRE(size0 == 18 ? result == 0 || result == kWrapped : result == kBadArgument);
    }

    // The same bytes as a number, written as an address.
    uint64_t value = 0;
    for (size_t i = 1; i <= 6; ++i)
        value = value << 8 | data[i];
    char text[18], expected[18];
    Format(value, text);
    unsigned result = Step(ZAN_UTIL_MacIncrease, text, 18);
    Format((value + 1) & kLargest, expected);
    FUZZ_REQUIRE(memcmp(text, expected, 18) == 0 && result == (value == kLargest ? kWrapped : 0));
    result = Step(ZAN_UTIL_MacDecrease, text, 18);
    Format(value, expected);
    FUZZ_REQUIRE(memcmp(text, expected, 18) == 0 && result == (value == kLargest ? kWrapped : 0));
    return 0;
}
