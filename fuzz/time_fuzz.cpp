// SPDX-License-Identifier: MIT
// Time strings: refusals before the fields are read leave the output as it
// was; an accepted text begins with its fields written back in its own date
// form; a difference reads the same both ways round.
#include "fuzz_support.h"

#include "ririzodizi.h"

namespace {

constexpr UtilTime kUntouched = {7777, 77, 77, 77, 77, 77};

bool Same(const UtilTime &a, const UtilTime &b) { return memcmp(&a, &b, sizeof a) == 0; }

// 0 or 1; an accepted text starts with its fields as digits.
uint32_t CheckString(const char *text)
{
    UtilTime t = kUntouched;
    const uint32_t result = ZAN_UTIL_UCTTimeFormatCheck(text, &t);
    FUZZ_REQUIRE(result == 0 || result == 1);
    const size_t length = strlen(text);
    if (length == 0)
        FUZZ_REQUIRE(result == 0 && Same(t, kUntouched));
    else if (length < 17 || length > 40)
        FUZZ_REQUIRE(result == 1 && Same(t, kUntouched));
    if (result != 0 || length == 0)
        return result;
    const bool dashed = strchr(text, '-') != nullptr;
    char written[64];
    snprintf(written, sizeof written, dashed ? "%04u-%02u-%02uT%02u:%02u:%02u" : "%04u%02u%02uT%02u:%02u:%02u",
             t.year, t.month, t.day, t.hour, t.minute, t.second);
    FUZZ_REQUIRE(strncmp(text, written, strlen(written)) == 0);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 128)
        return 0;
    // Two strings: up to the first NUL, and the rest.
    const fuzz::Bytes input(data, size);
    const char *first = input.text();
    const size_t firstLength = strlen(first);
    const char *second = firstLength < size ? first + firstLength + 1 : "";
    const uint32_t firstResult = CheckString(first);
    const uint32_t secondResult = CheckString(second);

    uint32_t diff = 0xFFFFFFFF, later = 9;
    const uint32_t result = ZAN_UTIL_GetDifTime(first, second, &diff, &later);
    if (firstResult != 0 || secondResult != 0) {
        FUZZ_REQUIRE(result == 1);
        return 0;
    }
    FUZZ_REQUIRE(result == 0 || result == 1);
    if (result != 0)
        return 0;
    FUZZ_REQUIRE(later == 0 || later == 1);
    uint32_t backDiff = 0xFFFFFFFF, backLater = 9;
    if (ZAN_UTIL_GetDifTime(second, first, &backDiff, &backLater) != 0)
        return 0; // the second time is no valid periodic time
    FUZZ_REQUIRE(backDiff == diff);
    if (diff != 0xFFFFFFFF)
        FUZZ_REQUIRE(backLater == 1 - later);
    else
        FUZZ_REQUIRE(later == 0 && backLater == 0);
    return 0;
}
