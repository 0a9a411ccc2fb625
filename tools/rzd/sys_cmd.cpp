// rzd mem and rzd cpu: the library's resource figures.
#include "commands.h"
#include "ririzodizi.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace rzd::cli {

namespace {

constexpr unsigned kBytes = 1, kKib = 2, kMib = 3;

int Mem(int argc, char **argv)
{
    unsigned unit = kBytes;
    if (argc == 1 && strcmp(argv[0], "--kb") == 0)
        unit = kKib;
    else if (argc == 1 && strcmp(argv[0], "--mb") == 0)
        unit = kMib;
    else if (argc != 0)
        return Fail(kUsage, "mem: unknown option '%s' (use --kb or --mb)", argv[0]);

    struct Figure {
        const char *name;
        unsigned (*get)(unsigned, uint64_t *);
    };
    static constexpr Figure figures[] = {
        {"total", ZAN_UTIL_GetTotalMem}, {"free", ZAN_UTIL_GetFreeMem},
        {"cached", ZAN_UTIL_GetCached}, {"buffers", ZAN_UTIL_GetBuffers},
    };
    for (const Figure &f : figures) {
        uint64_t value = 0;
        if (const unsigned rc = f.get(unit, &value); rc != 0)
            return Fail(kFailed, "mem: cannot read /proc/meminfo (code 0x%08X)", rc);
        printf("%s %" PRIu64 "\n", f.name, value);
    }
    return 0;
}

int Cpu(int argc, char **)
{
    if (argc != 0)
        return Fail(kUsage, "cpu: takes no arguments");
    unsigned usage = 0;
    if (const unsigned rc = ZAN_UTIL_GetCpuUsage(&usage); rc != 0)
        return Fail(kFailed, "cpu: cannot measure CPU usage with top (code 0x%08X)", rc);
    printf("%u\n", usage);
    return 0;
}

} // namespace

const Command kMemCommand = {
    "mem", "[--kb|--mb]", "print total, free, cached and buffer memory",
    "Figures come from /proc/meminfo, in bytes unless --kb or --mb is given.\n"
    "example: rzd mem --mb", Mem};

const Command kCpuCommand = {
    "cpu", "", "print the CPU usage in percent, from one run of top",
    "example: rzd cpu", Cpu};

} // namespace rzd::cli
