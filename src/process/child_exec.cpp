// SPDX-License-Identifier: MIT
#include "process/child_exec.h"

#include "process/child_start.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace rzd {
namespace {

constexpr int kFirstInheritedFd = 3;
constexpr rlim_t kMaxFdLimit = rlim_t{1} << 20; // the kernel's usual nr_open
constexpr int kExecFailureStatus = 255;
constexpr long kExecDelayNs = 100000000;
constexpr size_t kGrandchildStackBytes = size_t{32} * 1024;
// Each record getdents64 fills (the kernel's linux_dirent64, alike on every
// ABI): its length at byte 16, the NUL-terminated name from byte 19. Read by
// offset, since the C library's dirent64 is a glibc name that musl dropped.
constexpr size_t kDirentLengthAt = 16;
constexpr size_t kDirentNameAt = 19;

// Reset to the default action in this order after SIGINT and SIGQUIT.
// SIGSTOP cannot be changed; its entry is harmlessly refused.
constexpr std::array<int, 27> kDefaultSignals = {
    SIGHUP,  SIGILL,  SIGTRAP, SIGABRT, SIGFPE,  SIGSEGV,  SIGBUS,   SIGSYS,  SIGALRM,
    SIGPIPE, SIGTERM, SIGUSR2, SIGUSR1, SIGCHLD, SIGPWR,   SIGURG,   SIGWINCH, SIGIO,
    SIGTSTP, SIGSTOP, SIGCONT, SIGTTOU, SIGTTIN, SIGPROF,  SIGVTALRM, SIGXFSZ, SIGXCPU};

void SetDisposition(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Closes every descriptor from kFirstInheritedFd up by listing
// /proc/self/fd, for kernels without close_range. Closing while listing may
// make the directory skip entries, so it is read again until a pass finds
// nothing left to close. Without /proc, every number below the limit.
void CloseInheritedFdsByListing()
{
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        rlimit limit{};
        const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMaxFdLimit ? limit.rlim_cur
                                                                                                 : kMaxFdLimit;
        for (rlim_t fd = kFirstInheritedFd; fd < end; ++fd)
            close(static_cast<int>(fd));
        return;
    }
    alignas(8) char entries[1024];
    for (bool closedAny = true; closedAny;) {
        closedAny = false;
        lseek(dir, 0, SEEK_SET);
        for (long n; (n = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
            for (long at = 0; at < n;) {
                const char *name = entries + at + kDirentNameAt;
                unsigned short length = 0;
                memcpy(&length, entries + at + kDirentLengthAt, sizeof length);
                at += length;
                int fd = 0;
                const char *c = name;
                for (; *c >= '0' && *c <= '9'; ++c)
                    fd = fd * 10 + (*c - '0');
                if (*c != '\0' || c == name || fd < kFirstInheritedFd || fd == dir)
                    continue;
                close(fd);
                closedAny = true;
            }
        }
    }
    close(dir);
}

// Once the redirections sit on 1 and 2, nothing from 3 up is the command's.
void CloseInheritedFds()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, kFirstInheritedFd, ~0U, 0) == 0)
        return;
#endif
    CloseInheritedFdsByListing();
}

// Both descriptors lie above 2 (the parent sees to it), so a dup2 onto the
// standard streams never overwrites the other one. The originals go with the
// other inherited descriptors.
void RedirectStandardStreams(int outFd, int errFd)
{
    if (outFd >= 0)
        dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0)
        dup2(errFd, STDERR_FILENO);
}

// The listed signals go to their default action even when ignored; every
// other signal that has a handler of the daemon's does too (SIGSTKFLT, the
// real-time ones), since that handler would run here once the caller's mask
// is back. Ignored ones stay ignored, as execv would keep them.
void ResetSignals(bool ignoreInterrupts)
{
    void (*interrupts)(int) = ignoreInterrupts ? SIG_IGN : SIG_DFL;
    SetDisposition(SIGINT, interrupts);
    SetDisposition(SIGQUIT, interrupts);
    for (int signal : kDefaultSignals)
        SetDisposition(signal, SIG_DFL);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current{};
        if (sigaction(signal, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            SetDisposition(signal, SIG_DFL);
    }
}

// A bounded line built without stdio.
class Line {
public:
    Line &operator<<(const char *text)
    {
        for (; *text != '\0' && length_ < sizeof data_; ++text)
            data_[length_++] = *text;
        return *this;
    }
    Line &operator<<(int value)
    {
        char digits[12];
        size_t n = 0;
        unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *this << "-";
        while (n > 0 && length_ < sizeof data_)
            data_[length_++] = digits[--n];
        return *this;
    }
    void WriteTo(int fd) const
    {
        for (size_t done = 0; done < length_;) {
            const ssize_t n = write(fd, data_ + done, length_ - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

private:
    char data_[512];
    size_t length_ = 0;
};

// The untranslated description: strerror may allocate or lock for its
// message catalogue.
const char *ErrorText(int error)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    const char *text = strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
#else
    return strerror(error);
#endif
}

void ReportExecFailure(int result, int error, const char *path)
{
    Line line;
    line << "execv fail, ret[" << result << "] errstr[" << ErrorText(error) << "] path[" << path << "]\n";
    line.WriteTo(STDOUT_FILENO);
}

// Signals, the delay, the program: the last steps in the process that execs.
[[noreturn]] void ExecProgram(const ChildPlan &plan)
{
    ResetSignals(plan.ignoreInterrupts);
    // Handlers are reset before signals are unblocked, so none of the
    // daemon's handlers runs in the child.
    sigprocmask(SIG_SETMASK, plan.mask, nullptr);
    if (plan.delayExec) {
        timespec delay{0, kExecDelayNs};
        nanosleep(&delay, nullptr);
    }
    const int result = execv(plan.path, plan.argv);
    ReportExecFailure(result, errno, plan.path);
    _exit(kExecFailureStatus);
}

int RunDetached(void *plan)
{
    setsid();
    ExecProgram(*static_cast<const ChildPlan *>(plan));
}

// The intermediate process exits as soon as the grandchild is on its way
// (the parent waits only for that); the grandchild goes on in a session of
// its own, input from /dev/null. A sharing intermediate starts a sharing
// grandchild, on a stack in its own frame, so the daemon is not copied here
// either.
[[noreturn]] void Detach(const ChildPlan &plan)
{
    const int null = open("/dev/null", O_RDWR);
    if (null > 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    pid_t pid = -1;
    if (plan.copy) {
        pid = fork();
        if (pid == 0)
            RunDetached(const_cast<ChildPlan *>(&plan));
    } else {
        alignas(16) char stack[kGrandchildStackBytes];
        pid = StartSharingChild(RunDetached, const_cast<ChildPlan *>(&plan), stack + sizeof stack);
    }
    _exit(pid < 0 ? kExecFailureStatus : 0);
}

} // namespace

void RunChild(const ChildPlan &plan)
{
    RedirectStandardStreams(plan.outFd, plan.errFd);
    CloseInheritedFds();
    if (plan.background)
        Detach(plan);
    ExecProgram(plan);
}

int RunChildOf(void *plan)
{
    RunChild(*static_cast<const ChildPlan *>(plan));
}

} // namespace rzd
