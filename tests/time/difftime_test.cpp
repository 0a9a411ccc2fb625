// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"
#include "time/calendar.h"

#include <string>

namespace {

// Both outputs start at this value, so any output the call leaves alone still holds it afterwards.
constexpr uint32_t kUnwritten = 0xDEADBEEF;
// Printed on stdout when both times name the same second.
constexpr const char *kSame = "\nThe two times are the same.\n";

// One call's expected outcome: the return code, the seconds between the times, a laterFlag of 1
// when the first time is later than the second, and what the call prints on stdout.
struct DifCase {
    const char *first;
    const char *second;
    uint32_t result;
    uint32_t diff; // kUnwritten: left as it was
    uint32_t laterFlag;
    const char *output;
};

// Fractions and zones are parsed but ignored, so a +08:00 time counts as if it had no zone. For
// the 50-year span, 2020 to 2070 holds 13 leap years (2020 to 2068), so 50 × 365 + 13 = 18263
// days. Spans of 54 and 51 years are refused silently with result 0. A second time of 2023-02-29
// runs on to 2023-03-01, so against a first time of 2023-03-01 it is the same moment.
TEST(DifTime, CountsSecondsAndTellsWhichIsLater)
{
    const DifCase cases[] = {
        {"2024-01-01T00:00:00", "2024-01-02T00:00:01", 0, 86401, 0, ""},
        {"2024-01-02T00:00:01", "2024-01-01T00:00:00", 0, 86401, 1, ""},
        {"2024-02-28T00:00:00", "2024-03-01T00:00:00", 0, 172800, 0, ""},
        {"2023-02-28T00:00:00", "2023-03-01T00:00:00", 0, 86400, 0, ""},
        {"2023-12-31T23:59:59", "2024-01-01T00:00:00", 0, 1, 0, ""},
        {"20240101T00:00:00", "2023-01-01T00:00:00.5+08:00", 0, 365 * 86400, 1, ""},
        {"2020-01-01T00:00:00", "2070-01-01T00:00:00", 0, 18263 * 86400u, 0, ""}, // 50 years
        {"2099-12-31T23:59:59", "2049-01-01T00:00:00", 0, 18626 * 86400u + 86399, 1, ""},
        // The second time is not validated: days past the month's end run on.
        {"2023-03-01T00:00:00", "2023-02-28T00:00:00", 0, 86400, 1, ""},
        {"2023-03-02T00:00:00", "2023-02-29T00:00:00", 0, 86400, 1, ""},
        {"2023-03-01T00:00:00", "2023-02-29T12:00:00", 0, 43200, 0, ""},
        {"2024-01-01T00:00:00", "2024-01-01T25:00:00", 0, 90000, 0, ""},
        {"2024-01-02T00:00:00", "2024-00-01T00:00:00", 0, 86400, 1, ""},
        // Year 0 is the leap year just before 0001.
        {"0001-01-01T00:00:00", "0000-01-01T00:00:00", 0, 366 * 86400, 1, ""},
        {"0000-03-01T00:00:00", "0000-02-29T00:00:00", 0, 86400, 1, ""},
        {"0001-01-01T00:00:00", "0000-12-31T23:59:59", 0, 1, 1, ""},
        // Same moment, or more than 50 years apart: diff untouched, flag 0.
        {"2024-01-01T00:00:00", "2024-01-01T00:00:00", 0, kUnwritten, 0, kSame},
        {"2024-01-01T00:00:00", "20240101T00:00:00.1Z", 0, kUnwritten, 0, kSame},
        {"2023-03-01T00:00:00", "2023-02-29T00:00:00", 0, kUnwritten, 0, kSame},
        {"1970-01-01T00:00:00", "2024-01-01T00:00:00", 0, kUnwritten, 0, ""},
        {"2024-01-01T00:00:00", "1970-01-01T00:00:00", 0, kUnwritten, 0, ""},
        {"2020-01-01T00:00:00", "2071-01-01T00:00:00", 0, kUnwritten, 0, ""},
        {"2024-01-01T00:00:00", "", 0, kUnwritten, 0, ""}, // empty second: year 0
        // Refusals.
        {"2023-02-29T00:00:00", "2024-01-01T00:00:00", 1, kUnwritten, kUnwritten,
         "The day[2023-2-29] of periodictime isn't exit.\n"},
        {"", "2024-01-01T00:00:00", 1, kUnwritten, kUnwritten,
         "\nDosen't need to change the interval of inform.\n"},
        {"2024-01-01T00:00", "2024-01-01T00:00:00", 1, kUnwritten, kUnwritten, ""},
        {"2024-01-01T00:00:00", "2024-01-01T00:00:00Z", 1, kUnwritten, kUnwritten, ""},
        {"2024-02-30T00:00:00", "2024-03-01T00:00:00", 1, kUnwritten, kUnwritten,
         "The day[2024-2-30] of periodictime isn't exit.\n"},
        // The second is parsed before the first is validated.
        {"2023-02-29T00:00:00", "bad", 1, kUnwritten, kUnwritten, ""},
    };
    // Each case starts both outputs at kUnwritten and captures stdout for that call alone, so a
    // later case cannot see an earlier case's printing.
    for (const DifCase &c : cases) {
        uint32_t diff = kUnwritten;
        uint32_t laterFlag = kUnwritten;
        rzd::test::StdoutCapture capture;
        const uint32_t result = ZAN_UTIL_GetDifTime(c.first, c.second, &diff, &laterFlag);
        const std::string output = capture.Take();
        const std::string name = std::string(c.first) + " / " + c.second;
        EXPECT_EQ(c.result, result) << name;
        EXPECT_EQ(c.diff, diff) << name;
        EXPECT_EQ(c.laterFlag, laterFlag) << name;
        EXPECT_EQ(c.output, output) << name;
    }
}

// Each null argument gives 1 before anything is written.
TEST(DifTime, RefusesNullArguments)
{
    uint32_t diff = kUnwritten;
    uint32_t laterFlag = kUnwritten;
    const char *t = "2024-01-01T00:00:00";
    EXPECT_EQ(1u, ZAN_UTIL_GetDifTime(nullptr, t, &diff, &laterFlag));
    EXPECT_EQ(1u, ZAN_UTIL_GetDifTime(t, nullptr, &diff, &laterFlag));
    EXPECT_EQ(1u, ZAN_UTIL_GetDifTime(t, t, nullptr, &laterFlag));
    EXPECT_EQ(1u, ZAN_UTIL_GetDifTime(t, t, &diff, nullptr));
    EXPECT_EQ(kUnwritten, diff);
    EXPECT_EQ(kUnwritten, laterFlag);
}

// With an hourly interval the two calls give the wait until the next moment on the periodic time's
// grid. For 00:00 against 10:20, diff is 37200 s with flag 0: 37200 mod 3600 is 1200, and 3600 −
// 1200 leaves 2400. For the next day's 00:00 against 10:20, diff is 49200 s with flag 1, and 49200
// mod 3600 gives 2400 directly.
TEST(DifTime, FeedsTheDelayToTheNextPeriodicMoment)
{
    struct {
        const char *periodic;
        const char *now;
        uint32_t delay;
    } const cases[] = {
        {"2024-01-01T00:00:00", "2024-01-01T10:20:00", 2400}, // next at 11:00
        {"2024-01-02T00:00:00", "2024-01-01T10:20:00", 2400}, // periodic time ahead
        {"2024-01-01T00:30:00", "2024-03-01T10:30:00", 3600}, // now is a moment
        {"2024-01-01T00:30:00", "2024-03-01T10:29:59", 1},
    };
    for (const auto &c : cases) {
        uint32_t diff = 0;
        uint32_t laterFlag = 0;
        ASSERT_EQ(0u, ZAN_UTIL_GetDifTime(c.periodic, c.now, &diff, &laterFlag)) << c.now;
        uint32_t delay = 0;
        ZAN_UTIL_GetDelayTime(diff, 3600, laterFlag, &delay);
        EXPECT_EQ(c.delay, delay) << c.periodic << " / " << c.now;
    }
}

// Day 1 is 0001-01-01. Year 0 is a leap year, so it starts 366 days earlier, at −365. 2100 is not
// a leap year, so it has no 29 February. A day past a month's end runs into the next month.
TEST(Calendar, DayNumberCountsFromTheFirstOfYearOne)
{
    static_assert(rzd::DayNumber(1, 1, 1) == 1);
    static_assert(rzd::DayNumber(2020, 1, 1) == 737425);
    static_assert(rzd::DayNumber(2024, 3, 1) - rzd::DayNumber(2024, 2, 28) == 2);
    static_assert(rzd::DayNumber(2100, 3, 1) - rzd::DayNumber(2100, 2, 28) == 1);
    static_assert(rzd::DayNumber(0, 1, 1) == -365);
    // Months outside 2 to 12 add nothing; the table is never read past its end.
    static_assert(rzd::DayNumber(2024, 0, 1) == rzd::DayNumber(2024, 1, 1));
    static_assert(rzd::DayNumber(2024, 99, 1) == rzd::DayNumber(2024, 1, 1));
    static_assert(rzd::DayNumber(2023, 2, 29) == rzd::DayNumber(2023, 3, 1));
    static_assert(rzd::DayNumber(9999, 12, 99) > rzd::DayNumber(9999, 12, 31));
    // All checks above run at compile time; SUCCEED gives the test a recorded pass at run time.
    SUCCEED();
}

} // namespace
