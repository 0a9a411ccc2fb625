// SPDX-License-Identifier: MIT
// Drives the launcher's waits without the clock, so that a test of a time-out
// or of the exec delay never races the machine's speed.
//
// The test programs are linked with --wrap for poll, kill and nanosleep (with
// the names nanosleep takes in a library built with 64-bit times on a 32-bit
// target), so these calls, the library's included, pass through here first.
// A slice of a polling wait is a poll on the waited-for process's descriptor
// (pidfd_open, Linux 5.3 and later); the exec delay is a nanosleep of 100 ms
// in the child before exec. The shipped libraries know nothing of it.
#pragma once

#include <sys/types.h>

#include <string>

namespace rzd::test {

// While alive, decides how each slice of a polling wait goes; the innermost
// of nested drivers decides.
class SliceDriver {
public:
    // Each slice lasts until the process ends, so no time-out runs out while
    // it lives: for waits whose process ends by itself.
    SliceDriver();
    // Slices pass at once, with the process still running, until the process
    // has been sent endSignal (0: any signal); from then on each lasts until
    // the process ends. A wait still slicing once patienceMs of slices have
    // passed (a time-out that did not come when due) has its process killed
    // by the driver with SIGKILL. In a clock-measured wait a slice that
    // passes takes its real time, as the library reads the clock.
    SliceDriver(int patienceMs, int endSignal);
    ~SliceDriver();
    SliceDriver(const SliceDriver &) = delete;
    SliceDriver &operator=(const SliceDriver &) = delete;

    // What happened, in order: the milliseconds of slices that passed (a run
    // of them as one figure), the signals sent to a waited-for process, and
    // "killed by the test". For example "40000 ms, SIGTERM".
    std::string Log() const;

    // Called by the wrappers.
    int Slice(int fd, pid_t pid, int ms);
    void Sent(pid_t pid, int signal);

private:
    // Fixed room: the driver allocates nothing while the code under test
    // runs, so the allocation counter sees none of it.
    static constexpr int kMaxEvents = 16;
    struct Event {
        int ms;     // > 0: slices that passed
        int signal; // else a signal; 0 for the driver's own kill
        pid_t pid;
    };
    void Add(Event event);
    bool Signalled(pid_t pid) const;

    bool untilEnd_ = true;
    int patienceMs_ = 0;
    int endSignal_ = 0;
    int passedMs_ = 0;
    Event events_[kMaxEvents] = {};
    int count_ = 0;
    bool overflowed_ = false;
    SliceDriver *outer_;
};

// While alive, a launched child that begins its exec delay stops itself with
// SIGSTOP instead of sleeping; SIGCONT lets it go on to exec at once.
class ExecDelayHold {
public:
    ExecDelayHold();
    ~ExecDelayHold();
    ExecDelayHold(const ExecDelayHold &) = delete;
    ExecDelayHold &operator=(const ExecDelayHold &) = delete;

    // Waits until the child pid stops; true when it stopped in its delay,
    // false when it ended (or stopped for another reason) first.
    static bool AwaitHeld(pid_t pid);
};

} // namespace rzd::test
