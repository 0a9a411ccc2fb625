// The child's side of a launch, from fork to execv.
#pragma once

#include <signal.h>

namespace rzd {

struct ChildPlan {
    const char *path;    // resolved program
    char *const *argv;
    int outFd;           // standard output redirection, or -1; never 0 to 2
    int errFd;           // standard error redirection, or -1; may equal outFd
    bool background;     // detach: second fork, new session, stdin on /dev/null
    bool ignoreInterrupts; // SIGINT and SIGQUIT ignored instead of default
    bool delayExec;      // sleep 100 ms before exec
    const sigset_t *mask; // the caller's signal mask, restored before exec
};

// Runs in the forked child with every signal blocked; never returns. The
// child is a copy of a daemon caught at any point, so only async-signal-safe
// calls are made: no heap, no stdio (the daemon's buffered output must not be
// written twice), and _exit rather than exit (no atexit handlers).
[[noreturn]] void RunChild(const ChildPlan &plan);

} // namespace rzd
