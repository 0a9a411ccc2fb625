// SPDX-License-Identifier: MIT
// Validation of a periodic time, the calendar time from which periodic
// actions are counted.
#include "ririzodizi.h"

#include "time/calendar.h"

#include <cstdio>

namespace rzd {
namespace {

// Whether day lies within its month; month is at most 12 here. Year 0 counts
// as a common year. A month of 0 has 30 days for this test; it is refused
// separately.
bool DayInMonth(uint32_t year, uint32_t month, uint32_t day)
{
    constexpr uint32_t kLongMonths = 1u << 1 | 1u << 3 | 1u << 5 | 1u << 7 | 1u << 8 | 1u << 10 |
                                     1u << 12;
    if (day == 31 && (kLongMonths & 1u << month) == 0)
        return false;
    if (month == 2)
        return day <= (year != 0 && IsLeapYear(year) ? 29u : 28u);
    return true;
}

bool AllZero(const UtilTime &t)
{
    return (t.year | t.month | t.day | t.hour | t.minute | t.second) == 0;
}

} // namespace
} // namespace rzd

extern "C" {

uint32_t ZAN_UTIL_CheckTimeValid(UtilTime time)
{
    if (time.month > 12 || time.day > 31)
        return 1;
    if (!rzd::DayInMonth(time.year, time.month, time.day)) {
        printf("The day[%u-%u-%u] of periodictime isn't exit.\n", time.year, time.month, time.day);
        return 1;
    }
    const char *refusal = nullptr;
    if (time.hour > 23)
        refusal = "\nThe hour of periodictime is not in the range.";
    else if (time.minute > 59)
        refusal = "\nThe minute of periodictime is not in the range.";
    else if (time.second > 59)
        refusal = "\nThe second of periodictime is not in the range.";
    else if (rzd::AllZero(time))
        refusal = "\nDosen't need to change the interval of inform.";
    if (refusal != nullptr) {
        puts(refusal);
        return 1;
    }
    // A set time needs a real date: month and day from 1.
    return time.month == 0 || time.day == 0 ? 1 : 0;
}

} // extern "C"
