// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <string>

// Global, beside UtilTime, so that gtest finds them by argument lookup.
static bool operator==(const UtilTime &a, const UtilTime &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

static std::ostream &operator<<(std::ostream &os, const UtilTime &t)
{
    return os << t.year << "-" << t.month << "-" << t.day << "T" << t.hour << ":" << t.minute
              << ":" << t.second;
}

namespace {

constexpr UtilTime kUntouched = {9999, 99, 99, 99, 99, 99};
constexpr UtilTime kJan31 = {2024, 1, 31, 8, 30, 0};

struct FormatCase {
    const char *text;
    uint32_t result;
    UtilTime out; // what out holds afterwards, starting from kUntouched
};

TEST(TimeFormat, AcceptsBothDateFormsWithOptionalFractionAndZone)
{
    const FormatCase cases[] = {
        {"2024-01-31T08:30:00", 0, kJan31},
        {"20240131T08:30:00", 0, kJan31},
        {"2024-01-31T08:30:00.123Z", 0, kJan31},
        {"2024-01-31T08:30:00.5+08:00", 0, kJan31},
        {"2024-01-31T08:30:00.0-05:30", 0, kJan31},
        {"20240131T08:30:00.5+08:00", 0, kJan31},
        {"20240131T08:30:00.Z", 0, kJan31},
        {"0000-00-00T00:00:00", 0, {0, 0, 0, 0, 0, 0}},
        // The parser stores two-digit values as written; ranges are checked later.
        {"2024-13-32T24:60:99", 0, {2024, 13, 32, 24, 60, 99}},
        {"2024-01-31T08:30:00.1234567890123456789Z", 0, kJan31}, // 40 characters
    };
    for (const FormatCase &c : cases) {
        UtilTime out = kUntouched;
        EXPECT_EQ(c.result, ZAN_UTIL_UCTTimeFormatCheck(c.text, &out)) << c.text;
        EXPECT_EQ(c.out, out) << c.text;
    }
}

TEST(TimeFormat, RefusesBadDateTimesWithoutWritingOut)
{
    const char *const texts[] = {
        "2024-1-31T08:30:00",       // one-digit month
        "2024-01-31T08:30",         // 16 characters
        "2024-01-31 08:30:00",      // no T
        "24-01-31T08:30:00.5Z",     // two-digit year
        "2024-01-31T08:30:000",     // three seconds digits
        "2024-01-31T8:30:00.5Z",    // one-digit hour
        "202401-31T08:30:00",       // dashed form chosen by the '-', date compact
        "20240131T08:30:00.5-02:00", // a zone '-' selects the dashed date
        "abcdefghijklmnopqrstu",
        "2024-01-31T08:30:00.1234567890123456789ZZ", // 41 characters
    };
    for (const char *text : texts) {
        UtilTime out = kUntouched;
        EXPECT_EQ(1u, ZAN_UTIL_UCTTimeFormatCheck(text, &out)) << text;
        EXPECT_EQ(kUntouched, out) << text;
    }
}

TEST(TimeFormat, RefusesWhatFollowsTheSecondsButKeepsTheFields)
{
    const char *const texts[] = {
        "2024-01-31T08:30:00Z",       // nothing may follow without a fraction
        "2024-01-31T08:30:00+08:00",  // a zone needs a fraction before it
        "20240131T08:30:00ab",        // 19 characters, but not the dashed form
        "20240131T08:30:00Z",
        "2024-01-31T08:30:00.123",    // a fraction without a zone
        "2024-01-31T08:30:00.5+8:00", // one-digit zone hour
        "2024-01-31T08:30:00.5+08:0", // one-digit zone minutes
        "2024-01-31T08:30:00.5+08:000",
        "2024-01-31T08:30:00.5+08",
        "2024-01-31T08:30:00.+08:00", // no fraction digits
    };
    for (const char *text : texts) {
        UtilTime out = kUntouched;
        EXPECT_EQ(1u, ZAN_UTIL_UCTTimeFormatCheck(text, &out)) << text;
        EXPECT_EQ(kJan31, out) << text;
    }
}

TEST(TimeFormat, EmptyTextIsAcceptedAndNullIsRefused)
{
    UtilTime out = kUntouched;
    EXPECT_EQ(0u, ZAN_UTIL_UCTTimeFormatCheck("", &out));
    EXPECT_EQ(kUntouched, out);
    EXPECT_EQ(1u, ZAN_UTIL_UCTTimeFormatCheck(nullptr, &out));
    EXPECT_EQ(1u, ZAN_UTIL_UCTTimeFormatCheck("2024-01-31T08:30:00", nullptr));
    const std::string huge(1 << 20, '1');
    EXPECT_EQ(1u, ZAN_UTIL_UCTTimeFormatCheck(huge.c_str(), &out));
    EXPECT_EQ(kUntouched, out);
}

} // namespace
