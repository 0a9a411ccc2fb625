// SPDX-License-Identifier: MIT
// CPU usage estimated from the idle share that one run of `top` reports.
#include "ririzodizi.h"

#include "sys/cpu_usage.h"

#include "sys/line_file.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr unsigned int kCpuBadArgument = 0x026F0000;
constexpr unsigned int kCpuTopFailed = 0x026F0005;
constexpr unsigned int kCpuOutputUnreadable = 0x026F0006;
constexpr unsigned int kCpuNoFigure = 0x026F0007;

// A fixed name: concurrent callers in different processes must serialise.
constexpr const char *kTopOutput = "/var/cpuinfo";
constexpr size_t kLineSize = 260; // lines of up to 259 characters

// The whole percent in text up to the first "%" (blanks skipped, decimals
// dropped: " 98.4" gives 98). false without a "%", without digits or above 100.
bool ParsePercent(const char *text, unsigned *percent)
{
    const char *end = strchr(text, '%');
    if (end == nullptr)
        return false;
    text += strspn(text, " \t");
    unsigned value = 0;
    const char *digit = text;
    for (; digit < end && *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + static_cast<unsigned>(*digit - '0');
        if (value > 100)
            return false;
    }
    if (digit == text)
        return false;
    *percent = value;
    return true;
}

} // namespace

unsigned int rzd::ReadIdleShare(LineFile &file, unsigned *idle)
{
    char line[kLineSize];
    while (file.Next(line, sizeof line)) {
        if (const char *nice = strstr(line, "nice"); nice != nullptr)
            return ParsePercent(nice + strlen("nice"), idle) ? 0 : kCpuNoFigure;
    }
    return kCpuNoFigure;
}

namespace {

unsigned int ReadTopOutput(unsigned *idle)
{
    rzd::LineFile file(kTopOutput);
    if (!file.IsOpen())
        return kCpuOutputUnreadable;
    return rzd::ReadIdleShare(file, idle);
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_GetCpuUsage(unsigned int *usage)
{
    if (usage == nullptr)
        return kCpuBadArgument;
    unsigned int result = kCpuTopFailed;
    unsigned idle = 0;
    if (ZAN_UTIL_ExecCmdNoHang("top -n 1 > /var/cpuinfo") == 0)
        result = ReadTopOutput(&idle);
    // The temporary file goes on every path once the command has started.
    unlink(kTopOutput);
    if (result == 0)
        *usage = 100 - idle;
    return result;
}

} // extern "C"
