// SPDX-License-Identifier: MIT
#include "support/process_driver.h"

#include "ririzodizi.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
// Reached unwrapped, so the driver's own waits and kills are neither sliced nor logged.
int __real_poll(pollfd *fds, nfds_t count, int ms);
int __real_kill(pid_t pid, int signal);
}

namespace rzd::test {
namespace {

// The innermost live SliceDriver, or null when none is alive; each driver keeps the one it covers
// in outer_ and puts it back on destruction.
SliceDriver *g_driver = nullptr;
pid_t g_holder = 0; // the process that armed an ExecDelayHold, or 0

// Only a nanosleep of exactly 0 s and this many nanoseconds, the 100 ms exec delay, is held.
constexpr long kExecDelayNs = 100000000;

// The process a pidfd refers to (its "Pid:" line in /proc/self/fdinfo), or
// 0 when fd is no pidfd. Read without stdio, whose fopen the allocation
// counter sees.
pid_t PidOfPidfd(int fd)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    const int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return 0;
    char text[512];
    const ssize_t n = read(info, text, sizeof text - 1);
    close(info);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // "\nPid:" is five characters, so line + 5 is just past the colon, and strtol skips the blanks
    // before the number; a descriptor that is no pidfd has no such line and gives 0.
    const char *line = strstr(text, "\nPid:");
    return line != nullptr ? static_cast<pid_t>(strtol(line + 5, nullptr, 10)) : 0;
}

// Sleeps for real, for the callers of nanosleep that are not held.
int SleepFor(int64_t seconds, long nanoseconds, int64_t *remainingSeconds, long *remainingNanoseconds)
{
    timespec wanted{static_cast<time_t>(seconds), nanoseconds}, left{};
    // clock_nanosleep returns the error number instead of setting errno, so it is moved into errno
    // and -1 is returned, the way nanosleep reports failure.
    const int rc = clock_nanosleep(CLOCK_REALTIME, 0, &wanted, &left);
    if (rc != 0) {
        if (remainingSeconds != nullptr) {
            *remainingSeconds = left.tv_sec;
            *remainingNanoseconds = left.tv_nsec;
        }
        errno = rc;
        return -1;
    }
    return 0;
}

// nanosleep under any of its names: the child's exec delay stops while an
// ExecDelayHold is armed; everything else sleeps.
int Nanosleep(int64_t seconds, long nanoseconds, int64_t *remainingSeconds, long *remainingNanoseconds)
{
    // Only a process other than the one that armed the hold, that is a forked child, stops, and
    // only for exactly the exec delay; the arming process's own sleeps pass through.
    if (g_holder != 0 && getpid() != g_holder && seconds == 0 && nanoseconds == kExecDelayNs) {
        raise(SIGSTOP);
        // Once SIGCONT arrives the delay counts as slept out, so the child goes on to exec at
        // once.
        return 0;
    }
    return SleepFor(seconds, nanoseconds, remainingSeconds, remainingNanoseconds);
}

const char *SignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGKILL:
        return "SIGKILL";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return nullptr;
    }
}

} // namespace

SliceDriver::SliceDriver() : outer_(g_driver)
{
    // Nesting must be strict: destroying drivers in other than reverse order leaves g_driver
    // pointing at the wrong one.
    g_driver = this;
}

SliceDriver::SliceDriver(int patienceMs, int endSignal)
    : untilEnd_(false), patienceMs_(patienceMs), endSignal_(endSignal), outer_(g_driver)
{
    g_driver = this;
}

SliceDriver::~SliceDriver()
{
    g_driver = outer_;
}

void SliceDriver::Add(Event event)
{
    // Consecutive passing slices merge into one event, so slices of 20 and 20 ms log as "40 ms"
    // and take one of the 16 places; a signal between them starts a new run.
    if (event.ms > 0 && count_ > 0 && events_[count_ - 1].ms > 0)
        events_[count_ - 1].ms += event.ms;
    else if (count_ < kMaxEvents)
        events_[count_++] = event;
    else
        overflowed_ = true;
}

bool SliceDriver::Signalled(pid_t pid) const
{
    for (int i = 0; i < count_; ++i) {
        const Event &e = events_[i];
        // Passing slices and the driver's own kill, which has signal 0, never count; only a signal
        // sent to this very pid does, and it must equal endSignal_ unless that is 0.
        if (e.ms == 0 && e.signal != 0 && e.pid == pid && (endSignal_ == 0 || e.signal == endSignal_))
            return true;
    }
    return false;
}

int SliceDriver::Slice(int fd, pid_t pid, int ms)
{
    pollfd ended{fd, POLLIN, 0};
    // Blocks on the pidfd with no time-out, so the real poll returns only once the process has
    // ended.
    if (untilEnd_ || Signalled(pid))
        return __real_poll(&ended, 1, -1);
    // With patience 1000 and slices of 100 ms, ten slices pass and passedMs_ reaches 1000; the
    // eleventh would reach 1100, so the process is killed instead. The entry is logged before the
    // kill so that it precedes anything recorded later.
    if (passedMs_ + ms > patienceMs_) {
        Add({0, 0, pid});
        __real_kill(pid, SIGKILL);
        return __real_poll(&ended, 1, -1);
    }
    passedMs_ += ms;
    Add({ms, 0, pid});
    if (g_bWaitForActureTime == 1)
        __real_poll(nullptr, 0, ms);
    // 0 tells the caller that the slice timed out with nothing ready, as poll does.
    return 0;
}

void SliceDriver::Sent(pid_t pid, int signal)
{
    // kill with signal 0 only probes whether the process exists, so it is left out of the log.
    if (signal != 0)
        Add({0, signal, pid});
}

std::string SliceDriver::Log() const
{
    std::string log;
    for (int i = 0; i < count_; ++i) {
        const Event &e = events_[i];
        if (!log.empty())
            log += ", ";
        if (e.ms > 0)
            log += std::to_string(e.ms) + " ms";
        else if (e.signal == 0)
            log += "killed by the test";
        else if (const char *name = SignalName(e.signal))
            log += name;
        else
            log += "signal " + std::to_string(e.signal);
    }
    // Once 16 events are held, further ones are dropped, and the log ends in ", ...".
    return overflowed_ ? log + ", ..." : log;
}

ExecDelayHold::ExecDelayHold()
{
    g_holder = getpid();
}

ExecDelayHold::~ExecDelayHold()
{
    g_holder = 0;
}

bool ExecDelayHold::AwaitHeld(pid_t pid)
{
    int status = 0;
    pid_t seen;
    // WUNTRACED makes waitpid report a child that stopped as well as one that ended; EINTR just
    // retries.
    while ((seen = waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    return seen == pid && WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP;
}

} // namespace rzd::test

extern "C" {

int __wrap_poll(pollfd *fds, nfds_t count, int ms)
{
    rzd::test::SliceDriver *driver = rzd::test::g_driver;
    // Only single-descriptor POLLIN waits with a finite time-out are candidates; other polls, and
    // descriptors that are no pidfd, go straight through.
    if (driver == nullptr || count != 1 || fds[0].events != POLLIN || ms < 0)
        return __real_poll(fds, count, ms);
    const pid_t pid = rzd::test::PidOfPidfd(fds[0].fd);
    if (pid <= 0)
        return __real_poll(fds, count, ms);
    const int ready = driver->Slice(fds[0].fd, pid, ms);
    // A real poll on a pidfd reports POLLIN once the process ends, so the same is set when the
    // slice saw the end.
    fds[0].revents = ready > 0 ? POLLIN : 0;
    return ready;
}

int __wrap_kill(pid_t pid, int signal)
{
    // Recorded before the signal is sent, whatever the pid; Sent drops signal 0.
    if (rzd::test::g_driver != nullptr)
        rzd::test::g_driver->Sent(pid, signal);
    return __real_kill(pid, signal);
}

int __wrap_nanosleep(const timespec *wanted, timespec *left)
{
    int64_t seconds = 0;
    long nanoseconds = 0;
    // The remainder is copied out only when the sleep failed and the caller asked for it.
    const int rc = rzd::test::Nanosleep(wanted->tv_sec, wanted->tv_nsec, &seconds, &nanoseconds);
    if (rc != 0 && left != nullptr)
        *left = timespec{static_cast<time_t>(seconds), nanoseconds};
    return rc;
}

// The 64-bit time layout of 32-bit targets (glibc's __nanosleep64, musl's
// __nanosleep_time64): the seconds, then the nanoseconds and padding.
struct Timespec64 {
    int64_t seconds;
    int32_t nanoseconds;
    int32_t padding;
};

// Nanoseconds below one second fit the 32-bit field; padding is written as 0.
static int Nanosleep64(const Timespec64 *wanted, Timespec64 *left)
{
    int64_t seconds = 0;
    long nanoseconds = 0;
    const int rc = rzd::test::Nanosleep(wanted->seconds, wanted->nanoseconds, &seconds, &nanoseconds);
    if (rc != 0 && left != nullptr)
        *left = Timespec64{seconds, static_cast<int32_t>(nanoseconds), 0};
    return rc;
}

int __wrap___nanosleep64(const Timespec64 *wanted, Timespec64 *left)
{
    return Nanosleep64(wanted, left);
}

int __wrap___nanosleep_time64(const Timespec64 *wanted, Timespec64 *left)
{
    return Nanosleep64(wanted, left);
}

} // extern "C"
