// SPDX-License-Identifier: MIT
#include "process/exit_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace rzd {
namespace {

// A descriptor that becomes readable when pid ends, or -1 (no pidfd_open in
// the kernel or the headers, or pid names no single process).
int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    if (pid > 0)
        return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    (void)pid;
    return -1;
}

void SleepMs(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

ExitWatch::~ExitWatch()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ExitWatch::PollSlice(int ms)
{
    if (state_ == State::Unopened) {
        fd_ = OpenPidfd(pid_);
        state_ = fd_ >= 0 ? State::Open : State::Spent;
    }
    if (state_ != State::Open)
        return false;
    pollfd watch{fd_, POLLIN, 0};
    const int ready = poll(&watch, 1, ms);
    // Once the process has ended the descriptor stays readable; should the
    // caller still see it running, polling again would spin, so sleep instead.
    if (ready > 0)
        state_ = State::Spent;
    return ready >= 0 || errno == EINTR;
}

void ExitWatch::Sleep(int ms)
{
    if (!PollSlice(ms))
        SleepMs(ms);
}

} // namespace rzd
