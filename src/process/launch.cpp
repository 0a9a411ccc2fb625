// SPDX-License-Identifier: MIT
// Launch and wait: resolve the program, open the redirections, start the
// child, and wait for it with the SIGCHLD action of the wait in place.
#include "ririzodizi.h"

#include "process/child_exec.h"
#include "process/child_start.h"
#include "process/fork_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace rzd {
namespace {

constexpr int kRedirectMode = 0750;

// Opened redirection files, owned until the parent has forked. A descriptor
// is -1 when not redirected. A file that cannot be opened is reported with
// perror on its name and fails the launch: the output must not go to
// whatever the daemon's own descriptor happens to be.
class OutputFds {
public:
    explicit OutputFds(const UtilSymbols *symbols)
    {
        if (symbols == nullptr)
            return;
        if (symbols->outFile != nullptr && !Open(symbols->outFile, symbols->outAppend == 1, out_))
            return;
        if (symbols->errFile != nullptr) {
            if (symbols->outFile != nullptr && strcmp(symbols->outFile, symbols->errFile) == 0)
                err_ = out_;
            else
                Open(symbols->errFile, symbols->errAppend == 1, err_);
        }
    }
    ~OutputFds() { Close(); }
    OutputFds(const OutputFds &) = delete;
    OutputFds &operator=(const OutputFds &) = delete;

    bool ok() const { return ok_; }
    int out() const { return out_; }
    int err() const { return err_; }
    void Close()
    {
        if (err_ >= 0 && err_ != out_)
            close(err_);
        if (out_ >= 0)
            close(out_);
        out_ = err_ = -1;
    }

private:
    // A daemon that closed its standard streams would get one of 0 to 2
    // here; the descriptor is moved above them so that putting it on 1 or 2
    // in the child cannot overwrite the other redirection.
    bool Open(const char *path, bool append, int &fd)
    {
        fd = open(path, O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC), kRedirectMode);
        if (fd >= 0 && fd <= STDERR_FILENO) {
            const int high = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
            close(fd);
            fd = high;
        }
        if (fd < 0) {
            perror(path);
            ok_ = false;
        }
        return ok_;
    }

    int out_ = -1;
    int err_ = -1;
    bool ok_ = true;
};

void SigchldWrapper(int)
{
    const UtilSigchldHandler handler = g_sigchldHandler;
    if (handler != nullptr)
        handler(&g_forkChild);
}

// The SIGCHLD action of one wait: the daemon's registered handler through the
// child record, or the default action (so that a daemon ignoring SIGCHLD does
// not have its children reaped behind the wait's back). Restores the previous
// action on destruction, when the installation succeeded.
class SigchldScope {
public:
    SigchldScope()
    {
        struct sigaction action{};
        if (g_sigchldHandler != nullptr)
            action.sa_handler = SigchldWrapper;
        else
            action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = sigaction(SIGCHLD, &action, &saved_) == 0;
        if (!installed_)
            perror("sigaction error\r\n");
    }
    // While the wait's action was in place, a SIGCHLD for one of the
    // daemon's own children was taken by it and lost; a daemon handler back
    // in place hears of such a child once. The launched child is reaped by
    // now, so it alone raises nothing.
    ~SigchldScope()
    {
        if (!installed_)
            return;
        sigaction(SIGCHLD, &saved_, nullptr);
        // raise fails only for an invalid signal number.
        if (IsHandler(saved_) && ChildWaitsToBeReaped())
            (void)raise(SIGCHLD);
    }
    SigchldScope(const SigchldScope &) = delete;
    SigchldScope &operator=(const SigchldScope &) = delete;

private:
    static bool IsHandler(const struct sigaction &action)
    {
        return (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    }
    static bool ChildWaitsToBeReaped()
    {
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

    struct sigaction saved_{};
    bool installed_ = false;
};

// Starts the child of plan; -1 when that fails. Every signal stays blocked
// until the child has reset its handlers and the parent has entered the pid
// in the child record, so a handler that reaps at once still finds it there.
// The child shares the daemon's memory until exec, so a launch costs the
// same however large the daemon is; only the exec delay, which lets the
// daemon go on while the child waits, needs a copy.
pid_t StartChild(ChildPlan &plan)
{
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    plan.mask = &saved;
    pid_t pid = -1;
    if (plan.copy) {
        pid = fork();
        if (pid == 0)
            RunChild(plan);
    } else {
        ChildStack stack;
        if (stack.top() != nullptr)
            pid = StartSharingChild(RunChildOf, &plan, stack.top());
    }
    if (pid > 0)
        g_forkChild.pid = pid;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    plan.mask = nullptr; // saved ends here; the plan may be read again
    return pid;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_ForkProcessFullFuncEx(char *const *argv, int timeoutMs, int *statusOut, int *timedOutOut,
                                   const UtilSymbols *symbols)
{
    char path[256];
    if (argv == nullptr || ZAN_UTIL_GetExeFullPath(argv[0], path, sizeof path) != 0)
        return -1;
    const bool background = symbols != nullptr && symbols->background == 1;
    rzd::OutputFds fds(symbols);
    if (!fds.ok())
        return -1;
    rzd::ChildPlan plan{};
    plan.path = path;
    plan.argv = argv;
    plan.outFd = fds.out();
    plan.errFd = fds.err();
    plan.background = background;
    plan.ignoreInterrupts = background && timeoutMs == 0;
    plan.delayExec = rzd::g_forkChildDelayExec == 1;
    plan.copy = plan.delayExec;

    rzd::g_forkChild = {0, 0};
    rzd::SigchldScope sigchld;
    const pid_t pid = rzd::StartChild(plan);
    fds.Close();
    int result = -1;
    if (pid > 0) {
        // A background launch waits only for the intermediate process.
        result = ZAN_UTIL_WaitForPidEx(pid, background ? -1 : timeoutMs, statusOut, timedOutOut);
        rzd::g_forkChild = {0, 0};
    }
    return result;
}

int ZAN_UTIL_ForkProcessSys(const char *cmd, int timeoutMs, int *statusOut, int *timedOutOut)
{
    UtilSymbols symbols{};
    char **argv = nullptr;
    int argc = 0;
    int result = -1;
    if (ZAN_UTIL_ParseArgsEx(cmd, &argv, &argc, &symbols) == 0 && argc > 0) {
        const int timeout = symbols.background == 1 ? 0 : timeoutMs;
        result = ZAN_UTIL_ForkProcessFullFuncEx(argv, timeout, statusOut, timedOutOut, &symbols);
    }
    ZAN_UTIL_FreeArgs(argv);
    UtilFreeSymbols(&symbols);
    return result;
}

} // extern "C"
