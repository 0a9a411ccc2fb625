// SPDX-License-Identifier: MIT
// The child's side of a launch, from fork to execv.
#pragma once

#include <signal.h>

namespace rzd {

struct ChildPlan {
    const char *path;    // resolved program
    char *const *argv;
    int outFd;           // standard output redirection, or -1; never 0 to 2
    int errFd;           // standard error redirection, or -1; may equal outFd
    bool background;     // detach: intermediate process, new session, stdin on /dev/null
    bool ignoreInterrupts; // SIGINT and SIGQUIT ignored instead of default
    bool delayExec;      // sleep 100 ms before exec
    bool copy;           // fork a copy of the daemon instead of sharing its memory until exec
    const sigset_t *mask; // the caller's signal mask, restored before exec
};

// Runs in the child with every signal blocked; never returns. A child either
// shares the daemon's memory until exec or is a copy of a daemon caught at
// any point, so only async-signal-safe calls are made: no heap, no stdio (the
// daemon's buffered output must not be written twice), _exit rather than exit
// (no atexit handlers), and nothing of the daemon's is written.
[[noreturn]] void RunChild(const ChildPlan &plan);
// RunChild for StartSharingChild: plan points to the ChildPlan.
int RunChildOf(void *plan);

} // namespace rzd
