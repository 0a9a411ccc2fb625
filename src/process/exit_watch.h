// SPDX-License-Identifier: MIT
// Sleeping in slices that end early when a process ends.
#pragma once

#include <sys/types.h>

namespace rzd {

// Waits out poll slices for one process. Where the kernel offers pidfd_open,
// a slice is a poll on the process descriptor and ends as soon as the process
// does; otherwise, and once the descriptor has reported the end, it is a plain
// nanosleep. Either way a signal cuts the slice short and it is not resumed.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : pid_(pid) {}
    ~ExitWatch();
    ExitWatch(const ExitWatch &) = delete;
    ExitWatch &operator=(const ExitWatch &) = delete;

    void Sleep(int ms);

private:
    enum class State { Unopened, Open, Spent };
    bool PollSlice(int ms); // false: the slice must be slept instead

    pid_t pid_;
    int fd_ = -1;
    State state_ = State::Unopened;
};

} // namespace rzd
