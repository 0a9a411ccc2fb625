// SPDX-License-Identifier: MIT
// Polling wait with a time-out. The accounting is per 10 ms slice: counted
// mode charges each full slice 10 ms, clock-measured mode charges what the
// monotonic clock says, carrying microseconds in g_waitTimeUseconds.
#include "ririzodizi.h"

#include "process/exit_watch.h"
#include "process/fork_state.h"
#include "process/wait_status.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

extern "C" {
int g_bWaitForActureTime = 0;
unsigned int g_waitTimeUseconds = 0;
}

namespace rzd {
namespace {

constexpr int kSliceMs = 10;

// The library's monotonic reading: {0, 0} (reported) when the clock fails.
UtilSysTime ReadMonotonic()
{
    UtilSysTime now;
    ZAN_UTIL_GetSysTime(&now);
    return now;
}

// Milliseconds to charge for the slice that began at start.
int MeasuredCharge(UtilSysTime start)
{
    const UtilSysTime end = ReadMonotonic();
    int32_t sec = end.sec - start.sec;
    int32_t usec = end.usec - start.usec;
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    int charge = sec * 1000 + usec / 1000;
    g_waitTimeUseconds += static_cast<unsigned int>(usec % 1000);
    if (g_waitTimeUseconds > 1000) {
        charge += static_cast<int>(g_waitTimeUseconds / 1000);
        g_waitTimeUseconds %= 1000;
    }
    return charge;
}

// The child was reaped by someone else (normally the registered handler,
// which recorded its status in the child record).
void TakeRecordedStatus(int pid, int *statusOut)
{
    if (g_sigchldHandler != nullptr && statusOut != nullptr && g_forkChild.pid == pid)
        *statusOut = g_forkChild.status;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_WaitForPidEx(int pid, int timeoutMs, int *statusOut, int *timedOutOut)
{
    if (timedOutOut != nullptr)
        *timedOutOut = 0;
    g_waitTimeUseconds = 0;
    const int options = timeoutMs >= 0 ? WNOHANG : 0;
    int remaining = timeoutMs;
    rzd::ExitWatch watch(pid);
    for (;;) {
        const bool measured = g_bWaitForActureTime == 1;
        const UtilSysTime start = measured ? rzd::ReadMonotonic() : UtilSysTime{0, 0};
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, options);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped < 0) {
            if (errno != ECHILD)
                return -1;
            rzd::TakeRecordedStatus(pid, statusOut);
            return pid;
        }
        if (reaped > 0) {
            if (statusOut != nullptr)
                *statusOut = status;
            return reaped;
        }
        if (remaining <= 0) {
            if (timedOutOut != nullptr)
                *timedOutOut = 1;
            return pid;
        }
        const int slice = remaining < rzd::kSliceMs ? remaining : rzd::kSliceMs;
        watch.Sleep(slice);
        // A short last slice is followed by one final check, uncharged.
        if (slice < rzd::kSliceMs)
            remaining = 0;
        else
            remaining -= measured ? rzd::MeasuredCharge(start) : rzd::kSliceMs;
    }
}

int ZAN_UTIL_WaitForPid(int pid, int timeoutMs, int *signalOut, int *exitCodeOut)
{
    int status = 0;
    int timedOut = 0;
    const int result = ZAN_UTIL_WaitForPidEx(pid, timeoutMs, &status, &timedOut);
    if (result > 0 && timedOut == 0)
        rzd::DecodeWaitStatus(status, signalOut, exitCodeOut);
    return result;
}

void ZAN_UTIL_SetForkWaitActureTime(int value)
{
    g_bWaitForActureTime = value;
}

} // extern "C"
