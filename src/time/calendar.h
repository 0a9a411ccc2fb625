// SPDX-License-Identifier: MIT
// Zone-free Gregorian calendar arithmetic shared by the periodic-time check
// and the difference of two times.
#pragma once

#include "ririzodizi.h"

#include <cstdint>

namespace rzd {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerMinute = 60;

constexpr bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Floor division, so that years before 0001 continue the calendar backwards.
constexpr int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Gregorian day number, 0001-01-01 being day 1 (2020-01-01 is 737425).
// Defined for every field value a time string can carry: a month outside
// 2 to 12 adds no month lengths and a day past its month's end runs on into
// the next month, so 2023-02-29 counts as 2023-03-01. Year 0 is the leap year
// before 0001, so 0000-01-01 is day -365.
constexpr int64_t DayNumber(uint32_t year, uint32_t month, uint32_t day)
{
    constexpr int64_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t p = static_cast<int64_t>(year) - 1;
    int64_t days = 365 * p + FloorDiv(p, 4) - FloorDiv(p, 100) + FloorDiv(p, 400);
    if (month >= 2 && month <= 12)
        days += kDaysBefore[month] + (month > 2 && IsLeapYear(year) ? 1 : 0);
    return days + day;
}

// Seconds since the start of day 0; exact in 64 bits for any field values.
constexpr int64_t SecondsOf(const UtilTime &t)
{
    return DayNumber(t.year, t.month, t.day) * kSecondsPerDay + t.hour * kSecondsPerHour +
           t.minute * kSecondsPerMinute + t.second;
}

} // namespace rzd
