// SPDX-License-Identifier: MIT
// The launcher's process-wide settings and the record of the waited-for child.
#include "process/fork_state.h"

namespace rzd {

UtilForkChild g_forkChild = {0, 0};
UtilSigchldHandler g_sigchldHandler = nullptr;
int g_forkChildDelayExec = 0;

} // namespace rzd

extern "C" {

void ZAN_UTIL_SetForkChildDelayExec(int value)
{
    rzd::g_forkChildDelayExec = value;
}

void ZAN_UTIL_ForkRegSigchldHandle(UtilSigchldHandler handler)
{
    rzd::g_sigchldHandler = handler;
}

} // extern "C"
