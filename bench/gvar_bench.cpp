// SPDX-License-Identifier: MIT
// A read of a small variable costs one module lookup plus the read lock's
// wait and post; a write, the same plus the pool's work. This compares it, with no and with 500 unrelated segments on
// the system, against the floor of the design: one semop wait, the copy and
// one semop post.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned int kModule = 1;
constexpr unsigned int kVariable = kModule << 16 | 1;
constexpr unsigned int kValueSize = 16;
constexpr key_t kFirstUnrelatedKey = 0x52440000;

// Runs in a private IPC namespace (inside a user namespace of its own when
// not root), so that its module and fixed keys meet no daemon, test or other
// benchmark on the machine, and nothing is left behind.
bool SetUpModule()
{
    if (unshare(CLONE_NEWIPC) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
        perror("no private IPC namespace");
        exit(1);
    }
    const char value[kValueSize] = "small value";
    if (ZAN_GVAR_Init(kModule, 4096) != 0 || ZAN_GVAR_SetValue(kVariable, value, kValueSize) != 0) {
        fprintf(stderr, "cannot set up the module\n");
        exit(1);
    }
    return true;
}

// Keeps exactly `count` unrelated small segments on the system.
void SetUnrelatedSegments(int count)
{
    static std::vector<int> ids;
    while (int(ids.size()) > count) {
        shmctl(ids.back(), IPC_RMID, nullptr);
        ids.pop_back();
    }
    while (int(ids.size()) < count) {
        const int id = shmget(kFirstUnrelatedKey + key_t(ids.size()), 4096, IPC_CREAT | 0600);
        if (id < 0) {
            perror("shmget");
            exit(1);
        }
        ids.push_back(id);
    }
}

void BM_CopyValue(benchmark::State &state)
{
    static const bool ready = SetUpModule();
    benchmark::DoNotOptimize(ready);
    SetUnrelatedSegments(int(state.range(0)));
    char buffer[kValueSize];
    for (auto _ : state) {
        ZAN_GVAR_CopyValue(kVariable, buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    SetUnrelatedSegments(0);
}
BENCHMARK(BM_CopyValue)->Arg(0)->Arg(500);

// A write replaces the value: the write lock, a new block, the release of the
// old one, and the module's write journal around them.
void BM_SetValue(benchmark::State &state)
{
    static const bool ready = SetUpModule();
    benchmark::DoNotOptimize(ready);
    char value[kValueSize] = "other value";
    for (auto _ : state) {
        value[0] = char(value[0] + 1);
        ZAN_GVAR_SetValue(kVariable, value, kValueSize);
    }
}
BENCHMARK(BM_SetValue);

void BM_SemopCopyFloor(benchmark::State &state)
{
    const int semid = semget(IPC_PRIVATE, 1, 0600);
    union {
        int val;
    } ten{10};
    semctl(semid, 0, SETVAL, ten);
    const char source[kValueSize] = "small value";
    char buffer[kValueSize];
    sembuf wait{0, -1, SEM_UNDO};
    sembuf post{0, 1, SEM_UNDO};
    for (auto _ : state) {
        semop(semid, &wait, 1);
        memcpy(buffer, source, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
        semop(semid, &post, 1);
    }
    semctl(semid, 0, IPC_RMID);
}
BENCHMARK(BM_SemopCopyFloor);

} // namespace
