// SPDX-License-Identifier: MIT
// Helpers of the System V tests: semaphore figures and a child that blocks
// in a semaphore wait while signals interrupt it.
#pragma once

#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace rzd::test {

inline int SemValue(int semid)
{
    return semctl(semid, 0, GETVAL);
}

// Waits (up to about 5 s) until `n` processes are blocked waiting on semid.
inline bool AwaitWaiters(int semid, int n)
{
    for (int i = 0; i < 5000; ++i) {
        if (semctl(semid, 0, GETNCNT) >= n)
            return true;
        usleep(1000);
    }
    return false;
}

// Runs `wait` in a child that has a SIGUSR1 handler without SA_RESTART, sends
// it two signals while it is blocked on semid, then calls `release`. Returns
// the child's exit status: 0 when `wait` gave `expected` and printed nothing.
inline int InterruptedWaitStatus(int semid, const std::function<long()> &wait, long expected,
                                 const std::function<void()> &release)
{
    static int notify[2];
    if (pipe(notify) != 0)
        return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int) { (void)!write(notify[1], "s", 1); };
        sigaction(SIGUSR1, &sa, nullptr);
        // Anything the wait prints would be a failure report.
        FILE *out = tmpfile();
        if (out == nullptr || dup2(fileno(out), STDOUT_FILENO) < 0)
            _exit(3);
        const long rc = wait();
        fflush(stdout);
        _exit(rc == expected && lseek(STDOUT_FILENO, 0, SEEK_END) == 0 ? 0 : 1);
    }
    char byte;
    for (int i = 0; i < 2; ++i) {
        AwaitWaiters(semid, 1);
        kill(pid, SIGUSR1);
        (void)!read(notify[0], &byte, 1);
    }
    AwaitWaiters(semid, 1);
    release();
    int status = 0;
    waitpid(pid, &status, 0);
    close(notify[0]);
    close(notify[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace rzd::test
