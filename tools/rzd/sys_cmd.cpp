// SPDX-License-Identifier: MIT
// rzd mem and rzd cpu: the library's resource figures.
#include "commands.h"
#include "ririzodizi.h"

#include <cinttypes>
#include <cstdio>

namespace rzd::cli {

namespace {

// Unit codes passed to each memory getter; bytes apply when neither option is given.
constexpr unsigned kBytes = 1, kKib = 2, kMib = 3;

// Indexes into kMemOptions, in the order args.Has checks them.
constexpr size_t kKbOption = 0, kMbOption = 1;
// The all-null entry ends the option table.
const Option kMemOptions[] = {{"--kb", nullptr, false}, {"--mb", nullptr, false}, {nullptr, nullptr, false}};

int Mem(const Args &args)
{
    if (args.Has(kKbOption) && args.Has(kMbOption))
        return Fail(kUsage, "mem: give --kb or --mb, not both");
    // For example, --mb selects kMib, so every figure below is fetched with unit 3.
    const unsigned unit = args.Has(kKbOption) ? kKib : args.Has(kMbOption) ? kMib : kBytes;

    struct Figure {
        const char *name;
        unsigned (*get)(unsigned, uint64_t *);
    };
    static constexpr Figure figures[] = {
        {"total", ZAN_UTIL_GetTotalMem}, {"free", ZAN_UTIL_GetFreeMem},
        {"cached", ZAN_UTIL_GetCached}, {"buffers", ZAN_UTIL_GetBuffers},
    };
    // Figures print in table order, one 'name value' line each; the first failing getter stops the
    // loop, so the lines already printed stay on the output and the status is kFailed.
    for (const Figure &f : figures) {
        uint64_t value = 0;
        // A getter returns 0 on success; any other code is shown in hex.
        if (const unsigned rc = f.get(unit, &value); rc != 0)
            return Fail(kFailed, "mem: cannot read /proc/meminfo (code 0x%08X)", rc);
        fprintf(Out(), "%s %" PRIu64 "\n", f.name, value);
    }
    return 0;
}

int Cpu(const Args &)
{
    unsigned usage = 0;
    // Only 0 leaves the switch and reaches the output; each known error code has its own message,
    // and any other code gets the general one.
    switch (ZAN_UTIL_GetCpuUsage(&usage)) {
    case 0:
        break;
    case UTIL_CPU_ERR_TOP:
        return Fail(kFailed, "cpu: top did not run to the end: it is missing, or it is not the "
                             "device's top and needs a terminal");
    case UTIL_CPU_ERR_OUTPUT:
        return Fail(kFailed, "cpu: cannot read top's output in /var/cpuinfo");
    case UTIL_CPU_ERR_NO_FIGURE:
        return Fail(kFailed, "cpu: top printed no idle share after 'nice' (busybox's format): "
                             "it is not the device's top");
    default:
        return Fail(kFailed, "cpu: cannot measure CPU usage with top");
    }
    // The usage is printed as a bare number, without a percent sign.
    fprintf(Out(), "%u\n", usage);
    return 0;
}

} // namespace

const Command kMemCommand = {
    "mem", "[--kb|--mb]", "print total, free, cached and buffer memory",
    "Figures come from /proc/meminfo, in bytes unless --kb or --mb is given.\n"
    "example: rzd mem --mb", Mem, nullptr, kMemOptions, 0, 0};

const Command kCpuCommand = {
    "cpu", "", "print the CPU usage in percent, from one run of top",
    "example: rzd cpu", Cpu, nullptr, nullptr, 0, 0};

} // namespace rzd::cli
