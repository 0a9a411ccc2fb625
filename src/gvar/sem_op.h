// SPDX-License-Identifier: MIT
// The semaphore calls both semaphore families make.
#pragma once

#include <sys/sem.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace rzd {

// Adds `delta` (as a signed 16-bit operation value) to semaphore 0 of `semid`
// with SEM_UNDO, so the kernel undoes what a dying process still holds. A
// wait interrupted by a signal is resumed. 0, or -1 with errno set.
inline int SemAdjust(int semid, int delta)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO;
    int rc;
    do {
        rc = semop(semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// SemAdjust without waiting: -1 with errno EAGAIN when the units are not
// there now.
inline int SemAdjustNow(int semid, int delta)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    return semop(semid, &op, 1);
}

// SemAdjust that gives up after waitMs milliseconds with errno EAGAIN. The
// units are tried first without waiting, which costs no clock reading;
// interrupted waits go on with the time left.
inline int SemAdjustWithin(int semid, int delta, long waitMs)
{
    if (SemAdjustNow(semid, delta) == 0)
        return 0;
    if (errno != EAGAIN)
        return -1;
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO;
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000000000LL + ts.tv_nsec;
    };
    const long long deadline = now() + waitMs * 1000000LL;
    for (;;) {
        long long left = deadline - now();
        if (left < 0)
            left = 0;
        const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
        if (semtimedop(semid, &op, 1, &wait) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// The message of a failed wait or post on a semaphore of the store:
// `delta` the signed operation value, `error` its errno.
inline void SemReportFailure(int semid, int delta, int error)
{
    printf("[zanutil][error][pid %d] semId[%d] value[%d] error[%d].\n", int(getpid()), semid,
           static_cast<short>(delta), error);
}

// Sets semaphore 0 of `semid` to `value`: 0, or -1 with errno set. The
// argument travels as the union the kernel interface defines.
inline int SemSetValue(int semid, int value)
{
    union semun {
        int val;
        semid_ds *buf;
        unsigned short *array;
    } arg{};
    arg.val = value;
    return semctl(semid, 0, SETVAL, arg);
}

} // namespace rzd
