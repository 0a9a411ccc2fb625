// SPDX-License-Identifier: MIT
// rzd time: the library's time-string checks and differences.
#include "commands.h"
#include "ririzodizi.h"

#include <cstdint>
#include <cstdio>

namespace rzd::cli {

namespace {

// The library answers a difference of times more than this many years apart
// without a figure.
constexpr uint32_t kMaxYearsApart = 50;
constexpr uint32_t kUnwritten = UINT32_MAX; // no difference is that large

bool ParseTime(const char *text, UtilTime &out)
{
    out = UtilTime{};
    return *text != '\0' && ZAN_UTIL_UCTTimeFormatCheck(text, &out) == 0;
}

uint32_t DaysIn(uint32_t year, uint32_t month)
{
    static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) && year != 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// What makes t no calendar time, written into text; false when it is one.
// The library's check leaves a month or day of 0 and 30 February open, so the
// calendar is checked here in full.
bool CalendarFault(const UtilTime &t, char *text, size_t size)
{
    // The texts fit the caller's buffer; a cut one would only be shorter.
    if (t.month < 1 || t.month > 12)
        (void)snprintf(text, size, "month %u is not 1 to 12", t.month);
    else if (t.day < 1 || t.day > DaysIn(t.year, t.month))
        (void)snprintf(text, size, "day %u is not in %04u-%02u", t.day, t.year, t.month);
    else if (t.hour > 23)
        (void)snprintf(text, size, "hour %u is not 0 to 23", t.hour);
    else if (t.minute > 59)
        (void)snprintf(text, size, "minute %u is not 0 to 59", t.minute);
    else if (t.second > 59)
        (void)snprintf(text, size, "second %u is not 0 to 59", t.second);
    else
        return false;
    return true;
}

int Check(const Args &args)
{
    const char *text = args.positional[0];
    UtilTime t;
    if (!ParseTime(text, t))
        return Fail(kFailed, "time check: '%s' is not a valid time string", text);
    char fault[64];
    const bool refused = ZAN_UTIL_CheckTimeValid(t) != 0;
    if (CalendarFault(t, fault, sizeof fault))
        return Fail(kFailed, "time check: '%s': %s", text, fault);
    if (refused)
        return Fail(kFailed, "time check: '%s' is not a valid calendar time", text);
    fprintf(Out(), "%04u-%02u-%02u %02u:%02u:%02u\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return 0;
}

int Diff(const Args &args)
{
    UtilTime first, second;
    for (size_t i = 0; i < 2; ++i) {
        if (!ParseTime(args.positional[i], i == 0 ? first : second))
            return Fail(kFailed, "time diff: '%s' is not a valid time string", args.positional[i]);
    }
    uint32_t diff = kUnwritten, firstLater = 0;
    if (ZAN_UTIL_GetDifTime(args.positional[0], args.positional[1], &diff, &firstLater) != 0)
        return Fail(kFailed, "time diff: '%s' is not a valid periodic time", args.positional[0]);
    // No figure: the times are either equal or too far apart.
    if (diff == kUnwritten) {
        const uint32_t years = first.year > second.year ? first.year - second.year : second.year - first.year;
        if (years > kMaxYearsApart)
            return Fail(kFailed, "time diff: the times are more than %u years apart", kMaxYearsApart);
        fputs("0 equal\n", Out());
        return 0;
    }
    fprintf(Out(), "%u %s\n", diff, firstLater ? "first" : "second");
    return 0;
}

const Command kTimeCommands[] = {
    {"check", "STRING", "check a time string and print its calendar fields",
     "Accepted: 2024-01-31T08:30:00, 20240131T08:30:00, with a fraction and zone\n"
     "such as 2024-01-31T08:30:00.5+02:00 or 2024-01-31T08:30:00.0Z. The date and\n"
     "time must exist: 2023-02-29 or 24:00:00 fail, saying what is wrong.\n"
     "example: rzd time check 2024-02-29T12:00:00   (prints 2024-02-29 12:00:00)",
     Check, nullptr, nullptr, 1, 1},
    {"diff", "FIRST SECOND", "print the seconds between two times and which is later",
     "Output: SECONDS first|second, or '0 equal'. FIRST must also be a valid periodic\n"
     "time; times more than 50 years apart are refused.\n"
     "example: rzd time diff 2024-03-01T00:00:00 2024-02-28T00:00:00   (prints 172800 first)",
     Diff, nullptr, nullptr, 2, 2},
};

} // namespace

const Group kTimeGroup = {"rzd time", kTimeCommands, sizeof kTimeCommands / sizeof kTimeCommands[0]};

} // namespace rzd::cli
