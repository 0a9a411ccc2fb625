// SPDX-License-Identifier: MIT
// Seconds between two time strings, the first a periodic time.
#include "ririzodizi.h"

#include "time/calendar.h"

#include <cstdio>

namespace rzd {
namespace {

constexpr uint32_t kMaxYearsApart = 50;

uint32_t YearsApart(const UtilTime &a, const UtilTime &b)
{
    return a.year > b.year ? a.year - b.year : b.year - a.year;
}

} // namespace
} // namespace rzd

extern "C" {

uint32_t ZAN_UTIL_GetDifTime(const char *first, const char *second, uint32_t *diff,
                             uint32_t *laterFlag)
{
    if (first == nullptr || second == nullptr || diff == nullptr || laterFlag == nullptr)
        return 1;
    // An empty string leaves its time all zero; for the first that is refused.
    UtilTime a{};
    UtilTime b{};
    uint32_t result = ZAN_UTIL_UCTTimeFormatCheck(first, &a);
    if (result == 0)
        result = ZAN_UTIL_UCTTimeFormatCheck(second, &b);
    if (result == 0)
        result = ZAN_UTIL_CheckTimeValid(a);
    if (result != 0)
        return result;

    // The order comes from the seconds, not the fields: the second time is not
    // validated, and a date such as 2023-02-29T12:00:00 lies after
    // 2023-03-01T00:00:00 although its month is smaller.
    const int64_t secondsA = rzd::SecondsOf(a);
    const int64_t secondsB = rzd::SecondsOf(b);
    *laterFlag = 0;
    if (secondsA == secondsB) {
        puts("\nThe two times are the same.");
        return 0;
    }
    if (rzd::YearsApart(a, b) > rzd::kMaxYearsApart)
        return 0;
    const bool firstLater = secondsA > secondsB;
    // At most about 51 years of seconds: always fits in 32 bits.
    *diff = static_cast<uint32_t>(firstLater ? secondsA - secondsB : secondsB - secondsA);
    *laterFlag = firstLater ? 1 : 0;
    return 0;
}

} // extern "C"
