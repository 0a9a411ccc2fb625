// SPDX-License-Identifier: MIT
// Launch entry points for callers that choose the time-out and want the
// child's exit code and signal: a command line or an argument vector.
#include "ririzodizi.h"

#include "process/kill.h"
#include "process/wait_status.h"

#include <cstdio>

namespace rzd {
namespace {

// What a launch-and-wait left to settle: the child's id (or -1) and how the
// wait ended.
struct Launched {
    int pid = -1;
    int status = 0;
    int timedOut = 0;

    bool EndedInTime() const { return pid > 0 && timedOut == 0; }
    // Only clock-measured waits kill a child that outlived its time-out; a
    // counted wait hands the running child back to the caller.
    bool MustKill() const { return pid > 0 && timedOut != 0 && g_bWaitForActureTime == 1; }
};

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_ForkProcess(const char *cmd, int timeoutMs, int *signalOut, int *exitCodeOut)
{
    rzd::Launched run;
    run.pid = ZAN_UTIL_ForkProcessSys(cmd, timeoutMs, &run.status, &run.timedOut);
    if (run.EndedInTime()) {
        rzd::DecodeWaitStatus(run.status, signalOut, exitCodeOut);
    } else if (run.MustKill()) {
        rzd::UtilKillProcess(run.pid);
        printf("\r\n[%s] timeout, Command; kill %d pid cmd %s\r\n", "ZAN_UTIL_ForkProcess", run.pid, cmd);
        run.pid = -1;
    }
    return run.pid;
}

int ZAN_UTIL_ForkProcessFullFunc(char *const *argv, int timeoutMs, int *signalOut, int *exitCodeOut,
                                 const UtilSymbols *symbols)
{
    rzd::Launched run;
    run.pid = ZAN_UTIL_ForkProcessFullFuncEx(argv, timeoutMs, &run.status, &run.timedOut, symbols);
    if (run.EndedInTime()) {
        rzd::DecodeWaitStatus(run.status, signalOut, exitCodeOut);
    } else if (run.MustKill()) {
        if (argv[0] != nullptr)
            printf("\r\n[%s] timeout, Command; kill %d pid argv %s\r\n", "ZAN_UTIL_ForkProcessFullFunc", run.pid,
                   argv[0]);
        rzd::UtilKillProcess(run.pid);
        run.pid = -1;
    }
    return run.pid;
}

int ZAN_UTIL_ForkProcessEx(char *const *argv, int timeoutMs, int *signalOut, int *exitCodeOut)
{
    if (timeoutMs != 0)
        return ZAN_UTIL_ForkProcessFullFunc(argv, timeoutMs, signalOut, exitCodeOut, nullptr);
    UtilSymbols detached{};
    detached.background = 1;
    return ZAN_UTIL_ForkProcessFullFunc(argv, 0, signalOut, exitCodeOut, &detached);
}

} // extern "C"
