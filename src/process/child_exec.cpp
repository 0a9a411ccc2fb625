#include "process/child_exec.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace rzd {
namespace {

constexpr int kFirstInheritedFd = 3;
constexpr int kLastInheritedFd = 49;
constexpr int kExecFailureStatus = 255;
constexpr long kExecDelayNs = 100000000;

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

void CloseInheritedFds(int keepA, int keepB)
{
    for (int fd = kFirstInheritedFd; fd <= kLastInheritedFd; ++fd) {
        if (fd != keepA && fd != keepB)
            close(fd);
    }
}

// Both descriptors lie above 2 (the parent sees to it), so a dup2 onto the
// standard streams never overwrites the other one.
void RedirectStandardStreams(int outFd, int errFd)
{
    if (outFd >= 0)
        dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0)
        dup2(errFd, STDERR_FILENO);
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0 && errFd != outFd)
        close(errFd);
}

// The intermediate process exits at once (the parent waits only for that);
// the grandchild goes on in a session of its own, input from /dev/null.
void Detach()
{
    const int null = open("/dev/null", O_RDWR);
    if (null > 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    const pid_t pid = fork();
    if (pid < 0)
        _exit(kExecFailureStatus);
    if (pid > 0)
        _exit(0);
    setsid();
}

void ResetSignals(bool ignoreInterrupts)
{
    void (*interrupts)(int) = ignoreInterrupts ? SIG_IGN : SIG_DFL;
    SetDisposition(SIGINT, interrupts);
    SetDisposition(SIGQUIT, interrupts);
    for (int signal : kDefaultSignals)
        SetDisposition(signal, SIG_DFL);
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

} // namespace

void RunChild(const ChildPlan &plan)
{
    CloseInheritedFds(plan.outFd, plan.errFd);
    RedirectStandardStreams(plan.outFd, plan.errFd);
    if (plan.background)
        Detach();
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

} // namespace rzd
