// SPDX-License-Identifier: MIT
// Keyed semaphores: a silent family for daemons that meet at a semaphore
// named by an IPC key, with a distinct code for each failing step.
#include "ririzodizi.h"

#include "gvar/sem_op.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

namespace {

constexpr int kMode = 0666;

constexpr unsigned int kNoSemaphore = 0x026F0000u;
constexpr unsigned int kCreateFailed = 0x026F0001u;
constexpr unsigned int kSetValueFailed = 0x026F0002u;
constexpr unsigned int kOpenFailed = 0x026F0003u;
constexpr unsigned int kOperationFailed = 0x026F0004u;
constexpr unsigned int kIdMismatch = 0x026F0005u;
constexpr unsigned int kRemoveFailed = 0x026F0006u;

// Finds the existing semaphore of key without making one: 0 with its id,
// or the lookup's failure code. The private key names no semaphore: semget
// would make a new set for it on every call.
unsigned int Lookup(key_t key, int *semid)
{
    if (key == IPC_PRIVATE)
        return kNoSemaphore;
    *semid = semget(key, 1, kMode);
    if (*semid >= 0)
        return 0;
    return errno == ENOENT ? kNoSemaphore : kOpenFailed;
}

unsigned int Adjust(int semid, int delta)
{
    return rzd::SemAdjust(semid, delta) == 0 ? 0 : kOperationFailed;
}

} // namespace

extern "C" {

unsigned int ZAN_SemInit(key_t key, int *semid, int initialValue)
{
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
    if (id >= 0) {
        if (rzd::SemSetValue(id, initialValue) != 0)
            return kSetValueFailed;
        if (semid != nullptr)
            *semid = id;
        return 0;
    }
    if (errno != EEXIST)
        return kCreateFailed;
    if (semid == nullptr)
        return 0;
    id = semget(key, 0, IPC_CREAT | kMode);
    if (id < 0)
        return kOpenFailed;
    if (*semid != -1 && *semid != id)
        return kIdMismatch;
    *semid = id;
    return 0;
}

unsigned int ZAN_SemWaitById(int semid, int count)
{
    return Adjust(semid, -count);
}

unsigned int ZAN_SemPostById(int semid, int count)
{
    return Adjust(semid, count);
}

unsigned int ZAN_SemDelById(int semid)
{
    return semctl(semid, 0, IPC_RMID) == 0 ? 0 : kRemoveFailed;
}

unsigned int ZAN_SemWaitByKey(key_t key, int count)
{
    int semid = -1;
    const unsigned int rc = Lookup(key, &semid);
    return rc != 0 ? rc : ZAN_SemWaitById(semid, count);
}

unsigned int ZAN_SemPostByKey(key_t key, int count)
{
    int semid = -1;
    const unsigned int rc = Lookup(key, &semid);
    return rc != 0 ? rc : ZAN_SemPostById(semid, count);
}

unsigned int ZAN_SemDelByKey(key_t key)
{
    int semid = -1;
    const unsigned int rc = Lookup(key, &semid);
    return rc != 0 ? rc : ZAN_SemDelById(semid);
}

} // extern "C"
