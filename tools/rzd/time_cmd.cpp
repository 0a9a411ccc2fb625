// rzd time: the library's time-string checks and differences.
#include "commands.h"
#include "ririzodizi.h"

#include <cstdio>
#include <cstring>

namespace rzd::cli {

namespace {

bool ParseTime(const char *text, UtilTime &out)
{
    out = UtilTime{};
    return *text != '\0' && ZAN_UTIL_UCTTimeFormatCheck(text, &out) == 0;
}

int Check(int argc, char **argv)
{
    if (argc != 1)
        return Fail(kUsage, "time check: give one time string");
    UtilTime t;
    if (!ParseTime(argv[0], t))
        return Fail(kFailed, "time check: '%s' is not a valid time string", argv[0]);
    printf("%04u-%02u-%02u %02u:%02u:%02u\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return 0;
}

int Diff(int argc, char **argv)
{
    if (argc != 2)
        return Fail(kUsage, "time diff: give two time strings");
    UtilTime first, second;
    for (int i = 0; i < 2; ++i) {
        if (!ParseTime(argv[i], i == 0 ? first : second))
            return Fail(kFailed, "time diff: '%s' is not a valid time string", argv[i]);
    }
    if (memcmp(&first, &second, sizeof first) == 0) {
        printf("0 equal\n");
        return 0;
    }
    unsigned int diff = 0, firstLater = 0;
    if (ZAN_UTIL_GetDifTime(argv[0], argv[1], &diff, &firstLater) != 0)
        return Fail(kFailed, "time diff: '%s' is not a valid periodic time", argv[0]);
    if (diff == 0) // unequal times left unwritten: they lie more than 50 years apart
        return Fail(kFailed, "time diff: the times are more than 50 years apart");
    printf("%u %s\n", diff, firstLater ? "first" : "second");
    return 0;
}

const Command kTimeCommands[] = {
    {"check", "STRING", "check a time string and print its calendar fields",
     "Accepted: 2024-01-31T08:30:00, 20240131T08:30:00, with a fraction and zone\n"
     "such as 2024-01-31T08:30:00.5+02:00 or 2024-01-31T08:30:00.0Z.\n"
     "example: rzd time check 2024-02-29T12:00:00   (prints 2024-02-29 12:00:00)", Check},
    {"diff", "FIRST SECOND", "print the seconds between two times and which is later",
     "Output: SECONDS first|second|equal. FIRST must also be a valid periodic time;\n"
     "times more than 50 years apart are refused.\n"
     "example: rzd time diff 2024-03-01T00:00:00 2024-02-28T00:00:00   (prints 172800 first)",
     Diff},
};

} // namespace

const Group kTimeGroup = {"rzd time", kTimeCommands, sizeof kTimeCommands / sizeof kTimeCommands[0]};

} // namespace rzd::cli
