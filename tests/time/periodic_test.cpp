// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <string>

namespace {

// A time to validate, the expected result, and the exact stdout text, where "" means nothing is
// printed.
struct PeriodicCase {
    UtilTime time;
    uint32_t result;
    const char *output;
};

// The three range messages are checked in field order, hour, then minute, then second, and only
// the first failure is printed.
constexpr const char *kHour = "\nThe hour of periodictime is not in the range.\n";
constexpr const char *kMinute = "\nThe minute of periodictime is not in the range.\n";
constexpr const char *kSecond = "\nThe second of periodictime is not in the range.\n";
constexpr const char *kNotSet = "\nDosen't need to change the interval of inform.\n";

// The cases fix the order of the checks. Month above 12 or day above 31 fails silently first, then
// day existence against the month and leap year, then hour, minute and second. After those, an
// all-zero time prints the not-set message, and a missing month or day fails silently. Year 0 is
// accepted but is not a leap year here, and 1900 is not either, unlike 2000. The day message
// prints month and day without padding.
TEST(PeriodicTime, ChecksInOrderWithTheirMessages)
{
    const PeriodicCase cases[] = {
        {{2024, 1, 31, 8, 30, 0}, 0, ""},
        {{2024, 2, 29, 0, 0, 0}, 0, ""},
        {{2000, 2, 29, 0, 0, 0}, 0, ""},
        {{2024, 12, 31, 23, 59, 59}, 0, ""},
        {{0, 1, 1, 0, 0, 0}, 0, ""},
        {{2023, 2, 29, 0, 0, 0}, 1, "The day[2023-2-29] of periodictime isn't exit.\n"},
        {{1900, 2, 29, 0, 0, 0}, 1, "The day[1900-2-29] of periodictime isn't exit.\n"},
        {{0, 2, 29, 1, 0, 0}, 1, "The day[0-2-29] of periodictime isn't exit.\n"},
        {{2024, 4, 31, 0, 0, 0}, 1, "The day[2024-4-31] of periodictime isn't exit.\n"},
        {{2024, 11, 31, 0, 0, 0}, 1, "The day[2024-11-31] of periodictime isn't exit.\n"},
        {{2024, 2, 30, 0, 0, 0}, 1, "The day[2024-2-30] of periodictime isn't exit.\n"},
        {{2024, 2, 31, 0, 0, 0}, 1, "The day[2024-2-31] of periodictime isn't exit.\n"},
        {{2024, 0, 31, 0, 0, 0}, 1, "The day[2024-0-31] of periodictime isn't exit.\n"},
        // Range refusals come first and are silent.
        {{2024, 13, 1, 0, 0, 0}, 1, ""},
        {{2024, 2, 32, 99, 0, 0}, 1, ""},
        {{2024, 1, 31, 24, 0, 0}, 1, kHour},
        {{2024, 1, 31, 24, 60, 60}, 1, kHour},
        {{2024, 1, 31, 23, 60, 60}, 1, kMinute},
        {{2024, 1, 31, 23, 59, 60}, 1, kSecond},
        {{2023, 2, 29, 24, 0, 0}, 1, "The day[2023-2-29] of periodictime isn't exit.\n"},
        {{0, 0, 0, 0, 0, 0}, 1, kNotSet},
        // A set time needs a month and a day; refused after the other tests.
        {{2024, 0, 15, 0, 0, 0}, 1, ""},
        {{2024, 6, 0, 0, 0, 0}, 1, ""},
        {{0, 0, 0, 0, 0, 1}, 1, ""},
        {{0, 0, 0, 0, 0, 60}, 1, kSecond},
    };
    // Stdout is captured around each call alone, so each case sees only its own message.
    for (const PeriodicCase &c : cases) {
        rzd::test::StdoutCapture capture;
        const uint32_t result = ZAN_UTIL_CheckTimeValid(c.time);
        const std::string output = capture.Take();
        const UtilTime &t = c.time;
        // The case's fields joined as text, to name a failing case in the report.
        const std::string name = std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
                                 std::to_string(t.day) + "T" + std::to_string(t.hour) + ":" +
                                 std::to_string(t.minute) + ":" + std::to_string(t.second);
        EXPECT_EQ(c.result, result) << name;
        EXPECT_EQ(c.output, output) << name;
    }
}

} // namespace
