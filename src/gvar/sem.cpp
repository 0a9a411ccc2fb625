// SPDX-License-Identifier: MIT
// The store's semaphore primitives: a one-semaphore set of 10 units, taken
// and given back in counts, with the library's messages.
#include "ririzodizi.h"

#include "gvar/sem_op.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kInitialUnits = 10;

int Adjust(int semid, int delta)
{
    if (semid == -1)
        return -1;
    if (rzd::SemAdjust(semid, delta) == 0)
        return 0;
    rzd::SemReportFailure(semid, delta, errno);
    return -1;
}

} // namespace

extern "C" {

unsigned int ZAN_SEM_Init(key_t key, int flags, int *semid)
{
    if (semid == nullptr)
        return 0x026F0000u;
    int id = semget(key, 1, flags | IPC_CREAT | IPC_EXCL);
    if (id >= 0) {
        // A new set starts at 0 until set; it is left in place if this fails.
        if (rzd::SemSetValue(id, kInitialUnits) != 0) {
            puts("[zanutil][error] sem set init value failed");
            return 0x026F0003u;
        }
        *semid = id;
        return 0;
    }
    if (errno != EEXIST) {
        printf("[zanutil][error][pid %d] create new sem failed\n", getpid());
        return 0x026F0004u;
    }
    id = semget(key, 0, flags | IPC_CREAT);
    if (id < 0) {
        printf("[zanutil][error][pid %d] get exist sem id failed\n", getpid());
        return 0x026F0004u;
    }
    if (*semid != -1 && *semid != id)
        return 0x026F0004u;
    *semid = id;
    return 0;
}

int ZAN_SEM_Wait(int semid, int count)
{
    return Adjust(semid, -count);
}

int ZAN_SEM_Post(int semid, int count)
{
    return Adjust(semid, count);
}

} // extern "C"
