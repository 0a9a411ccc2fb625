// SPDX-License-Identifier: MIT
// Owner, group and mode changes through chown/chmod command lines, which can
// work recursively. Every value put into a line is vetted first: a blank, a
// tab, a ";" or a ">" in it would change what the command does.
#include "ririzodizi.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr unsigned int kRefused = 1;

// A value that may go into a command line as one word.
bool IsWord(const char *value)
{
    return ZAN_VALID_CmdArgs(value) != 0;
}

// A path that may go into a command line: one word naming an existing file.
bool IsCommandPath(const char *path)
{
    return IsWord(path) && access(path, F_OK) == 0;
}

// Group and mode changes fail on any non-zero command result, a child's
// exit status included.
unsigned int FailedUnlessZero(int result)
{
    return result == 0 ? 0 : 1;
}

// The "OrDir" changes fail only on the -1 of a command that could not run or
// was killed.
unsigned int FailedOnlyIfNotRun(int result)
{
    return result == -1 ? 1 : 0;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_ChangeFileGrp(const char *group, const char *path)
{
    if (!IsWord(group) || !IsCommandPath(path))
        return kRefused;
    return FailedUnlessZero(ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, "chown -R :%s %s", group, path));
}

unsigned int ZAN_UTIL_ChangeFileMod(const char *mode, const char *path)
{
    if (!IsWord(mode) || strlen(mode) != 3 || !IsCommandPath(path))
        return kRefused;
    return FailedUnlessZero(ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, "chmod -R %s %s", mode, path));
}

unsigned int ZAN_UTIL_ChangeFileOrDirUserGrp(const char *user, const char *group, const char *path, int recursive)
{
    if (!IsCommandPath(path) || !IsWord(group) || !IsWord(user))
        return kRefused;
    const char *format = recursive == 1 ? "chown -R %s:%s %s" : "chown %s:%s %s";
    return FailedOnlyIfNotRun(ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, format, user, group, path));
}

unsigned int ZAN_UTIL_ChangeFileOrDirMode(const char *mode, const char *path, int recursive)
{
    if (!IsWord(mode) || !IsCommandPath(path))
        return kRefused;
    const char *format = recursive == 1 ? "chmod -R %s %s" : "chmod %s %s";
    return FailedOnlyIfNotRun(ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, format, mode, path));
}

} // extern "C"
