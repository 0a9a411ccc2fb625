// Monotonic clock and uptime.
#include "ririzodizi.h"

#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace rzd {

// What the kernel fills for __NR_clock_gettime: two longs on every ABI,
// whatever width the C library's own struct timespec has been built with.
struct KernelTimespec {
    long sec;
    long nsec;
};

} // namespace rzd

extern "C" {

uint32_t ZAN_UTIL_GetSysTime(UtilSysTime *out)
{
    if (out == nullptr)
        return 1;
    rzd::KernelTimespec ts{};
    if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts) != 0) {
        perror("syscall:__NR_clock_gettime");
        out->sec = 0;
        out->usec = 0;
        return 1;
    }
    out->sec = static_cast<int32_t>(ts.sec);
    out->usec = static_cast<int32_t>(ts.nsec / 1000);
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
