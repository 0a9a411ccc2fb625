// SPDX-License-Identifier: MIT
// The time-out kill: SIGTERM (or SIGKILL when the process cannot receive
// SIGTERM), a second's grace, then SIGKILL.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace rzd {

inline constexpr uint32_t kKillNoProcessId = 0x026F0101; // pid below 1
inline constexpr uint32_t kKillPathTooLong = 0x026F0104; // status path not formatted
inline constexpr uint32_t kKillAlreadyGone = 0x026F0105; // no /proc entry: nothing sent

// Kills pid and reaps it when it is the caller's child. 0 once signals were
// sent, otherwise one of the codes above. The entry points ignore the code.
uint32_t UtilKillProcess(pid_t pid);

// True for a "SigBlk" or "SigIgn" line of /proc/<pid>/status whose mask has
// the SIGTERM bit (hexadecimal 4000) set.
bool StatusLineMasksSigterm(const char *line);

} // namespace rzd
