// SPDX-License-Identifier: MIT
// State shared by the launcher, its wait and the SIGCHLD routing: one
// foreground launch per process, so plain process-wide variables.
#pragma once

#include "ririzodizi.h"

namespace rzd {

// The child being waited for: pid set by the parent once fork has returned,
// status written by the registered handler in signal context.
extern UtilForkChild g_forkChild;
// The daemon's SIGCHLD handler, or null.
extern UtilSigchldHandler g_sigchldHandler;
// 1: the child sleeps 100 ms before exec.
extern int g_forkChildDelayExec;

} // namespace rzd
