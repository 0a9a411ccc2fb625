// SPDX-License-Identifier: MIT
#include "process/kill.h"

#include "ririzodizi.h"

#include "base/safe.h"
#include "base/stdio_file.h"
#include "text/chars.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace rzd {
namespace {

constexpr int kGraceMs = 1000;

// A process that blocks or ignores SIGTERM only dies of SIGKILL. An
// unreadable status file counts as not masked.
bool SigtermMasked(const char *statusPath)
{
    StdioFile status(fopen(statusPath, "r"));
    if (!status)
        return false;
    char line[255];
    while (fgets(line, sizeof line, status.get()) != nullptr) {
        if (StatusLineMasksSigterm(line))
            return true;
    }
    return false;
}

// The /proc entry was not re-created since ctime0 (a newer change time means
// the id now belongs to another process, which is left alone).
bool SameProcessAlive(const char *statusPath, time_t ctime0)
{
    struct stat st{};
    return stat(statusPath, &st) == 0 && ctime0 >= st.st_ctime;
}

} // namespace

bool StatusLineMasksSigterm(const char *line)
{
    if (strncmp(line, "SigBlk", 6) != 0 && strncmp(line, "SigIgn", 6) != 0)
        return false;
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text.size() <= 11)
        return false;
    // Signal n is bit n - 1 of the mask, most significant digit first:
    // SIGTERM (15) is the value-4 bit of the fourth digit from the end.
    const int digit = HexDigitValue(text[text.size() - 4]);
    return digit >= 0 && (digit & 4) != 0;
}

uint32_t UtilKillProcess(pid_t pid)
{
    if (pid < 1)
        return kKillNoProcessId;
    char statusPath[32];
    if (snprintf_s(statusPath, sizeof statusPath, sizeof statusPath - 1, "/proc/%d/status", pid) < 0)
        return kKillPathTooLong;
    struct stat st{};
    if (stat(statusPath, &st) != 0)
        return kKillAlreadyGone;
    const time_t ctime0 = st.st_ctime;

    int signal = SIGTERM;
    if (SigtermMasked(statusPath)) {
        printf("[pid:%d] has registered SIGTERM IGN or BLK. need to modify the sig register\n", pid);
        signal = SIGKILL;
    }
    kill(pid, signal);
    ZAN_UTIL_WaitForPidEx(pid, kGraceMs, nullptr, nullptr);
    if (SameProcessAlive(statusPath, ctime0)) {
        printf("proc pid %d is not die, need to kill again.\n", pid);
        kill(pid, SIGKILL);
        ZAN_UTIL_WaitForPidEx(pid, kGraceMs, nullptr, nullptr);
    }
    return 0;
}

} // namespace rzd
