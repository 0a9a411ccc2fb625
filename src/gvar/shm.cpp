// SPDX-License-Identifier: MIT
// System V shared-memory wrappers: open-or-make, attach at a fixed address,
// and find a segment by its key.
#include "ririzodizi.h"

#include "gvar/shm_attach.h"
#include "gvar/store_module.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int ReportKeyNotFound(key_t key)
{
    printf("[zanutil][warning][pid %d] shm id for key %d is not exist\n", getpid(), key);
    return -1;
}

// The private key names no segment uniquely, so shmget cannot look it up:
// scan the kernel's segment table for the first segment carrying it.
int ScanForKey(key_t key)
{
    shmid_ds ds{};
    const int highest = shmctl(0, SHM_INFO, &ds);
    if (highest < 0) {
        printf("[zanutil][warning][pid %d]shm id for key %d is not exist\n", getpid(), key);
        return -1;
    }
    for (int index = 0; index <= highest; ++index) {
        const int id = shmctl(index, SHM_STAT, &ds);
        if (id >= 0 && ds.shm_perm.__key == key)
            return id;
    }
    return ReportKeyNotFound(key);
}

} // namespace

namespace rzd {

unsigned int ShmAttachAt(int shmid, void *address, int flags)
{
    if (address == nullptr)
        return 0x026F0000u;
    void *const at = shmat(shmid, address, flags);
    if (at == address || (at == reinterpret_cast<void *>(-1) && errno == EEXIST))
        return 0;
    // A mapping somewhere else would hold the segment without being usable.
    if (at != reinterpret_cast<void *>(-1))
        shmdt(at);
    printf("[zanutil][error][pid %d] attach shm address failed\n", getpid());
    return 0x026F0002u;
}

} // namespace rzd

extern "C" {

int ZAN_SHM_Init(key_t key, unsigned int size, int flags, int *created)
{
    int id = shmget(key, size, flags);
    int made = 0;
    if (id < 0) {
        id = shmget(key, size, flags | IPC_CREAT | IPC_EXCL);
        made = 1;
    }
    if (id >= 0 && created != nullptr)
        *created = made;
    return id;
}

unsigned int ZAN_SHM_Attach(int shmid, void *address)
{
    return rzd::ShmAttachAt(shmid, address, 0);
}

void ZAN_SHM_Dettach(void *address)
{
    if (address != nullptr)
        rzd::GvarDetachWindow(address);
}

void ZAN_SHM_Remove(int shmid)
{
    if (shmid >= 0)
        shmctl(shmid, IPC_RMID, nullptr);
}

int ZAN_SHM_GetIdByKey(key_t key)
{
    if (key == IPC_PRIVATE)
        return ScanForKey(key);
    // One lookup answers as the table scan would: a segment marked for
    // removal has lost its key, and size 0 with no flags opens any segment.
    const int id = shmget(key, 0, 0);
    return id >= 0 ? id : ReportKeyNotFound(key);
}

} // extern "C"
