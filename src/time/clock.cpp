// SPDX-License-Identifier: MIT
// Monotonic clock and uptime.
#include "ririzodizi.h"

#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace rzd {
namespace {

// What the kernel fills for the original clock_gettime call: two longs on
// every ABI, whatever width the C library's own struct timespec has.
struct KernelTimespec {
    long sec;
    long nsec;
};

// What it fills for clock_gettime64, the call 32-bit ABIs have had since
// Linux 5.1: two 64-bit fields.
struct KernelTimespec64 {
    int64_t sec;
    int64_t nsec;
};

// The original call under the name the C library gives it: musl on 32-bit
// ABIs (all time64) names it clock_gettime32 and defines no clock_gettime.
#if defined(SYS_clock_gettime)
constexpr long kClockGettime = SYS_clock_gettime;
#else
constexpr long kClockGettime = SYS_clock_gettime32;
#endif

// CLOCK_MONOTONIC through the system call itself. Where the ABI has the
// time64 call it goes first, so that a kernel built without the 32-bit time
// calls still answers; a kernel older than the call (ENOSYS) gets the
// original one.
bool ReadMonotonic(UtilSysTime *out)
{
#ifdef SYS_clock_gettime64
    KernelTimespec64 ts64{};
    if (syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &ts64) == 0) {
        out->sec = static_cast<int32_t>(ts64.sec);
        out->usec = static_cast<int32_t>(ts64.nsec / 1000);
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    KernelTimespec ts{};
    if (syscall(kClockGettime, CLOCK_MONOTONIC, &ts) != 0)
        return false;
    out->sec = static_cast<int32_t>(ts.sec);
    out->usec = static_cast<int32_t>(ts.nsec / 1000);
    return true;
}

} // namespace
} // namespace rzd

extern "C" {

uint32_t ZAN_UTIL_GetSysTime(UtilSysTime *out)
{
    if (out == nullptr)
        return 1;
    if (!rzd::ReadMonotonic(out)) {
        perror("syscall:__NR_clock_gettime");
        out->sec = 0;
        out->usec = 0;
        return 1;
    }
    return 0;
}

uint32_t ZAN_UTIL_GetSysUpTime(void)
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint32_t>(info.uptime);
}

} // extern "C"
