// SPDX-License-Identifier: MIT
// ZAN_UTIL_ExecCmdNoHang: run a command line with the default time-out, or,
// as the process's execution context says, record or defer it instead.
#include "ririzodizi.h"

#include "base/safe.h"
#include "base/stdio_file.h"
#include "process/kill.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
UtilExecCtx *g_pstExecCtx = nullptr;
}

namespace rzd {
namespace {

constexpr int kDefaultTimeoutMs = 40000;
constexpr size_t kFormattedCmdSize = 512;

// Appends cmd as one line to the record file; false when it was not written.
bool RecordCommand(const char *target, const char *cmd)
{
    if (target == nullptr)
        return false;
    StdioFile file(fopen(target, "a+"));
    if (!file)
        return false;
    const bool written = fprintf(file.get(), "%s\n", cmd) >= 0;
    // The line may still sit in the buffer: a failing close loses it.
    return file.Close() && written;
}

// Runs cmd and waits up to timeoutMs; a command still running then is killed.
int RunCommand(const char *cmd, int timeoutMs)
{
    int status = 0;
    int timedOut = 0;
    const int pid = ZAN_UTIL_ForkProcessSys(cmd, timeoutMs, &status, &timedOut);
    if (pid <= 0)
        return pid;
    if (timedOut == 0)
        return status;
    UtilKillProcess(pid);
    printf("\r\n[%s] timeout, Command; kill %d pid command %s\r\n", "ZAN_UTIL_ExecCmdNoHang", pid, cmd);
    return -1;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_ExecCmdNoHang(const char *cmd)
{
    if (cmd == nullptr)
        return -1;
    const UtilExecCtx *context = g_pstExecCtx;
    const uint32_t mode = context != nullptr ? context->mode : UTIL_EXEC_MODE_RUN;
    switch (mode) {
    case UTIL_EXEC_MODE_RECORD:
        if (!rzd::RecordCommand(context->target, cmd))
            printf("%s %d %s(): failed to record command", "ZAN_UTIL_ExecCmdNoHang", 1640, "ZAN_UTIL_ExecCmdNoHang");
        return 0;
    case UTIL_EXEC_MODE_DEFER:
        EXEC_BACK_AppendCmd(context->target, cmd);
        return 0;
    case UTIL_EXEC_MODE_NO_TIMEOUT:
        return rzd::RunCommand(cmd, -1);
    default:
        return rzd::RunCommand(cmd, rzd::kDefaultTimeoutMs);
    }
}

int ZAN_UTIL_VExecCmdNoHang(const char *func, unsigned int line, const char *format, ...)
{
    (void)func; // the caller's name and line serve the reader of its code only
    (void)line;
    char cmd[rzd::kFormattedCmdSize];
    va_list args;
    va_start(args, format);
    const int length = rzd::vsnprintf_s(cmd, sizeof cmd, sizeof cmd - 1, format, args);
    va_end(args);
    return length < 0 ? -1 : ZAN_UTIL_ExecCmdNoHang(cmd);
}

} // extern "C"
