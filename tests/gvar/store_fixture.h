// SPDX-License-Identifier: MIT
// Fixture of the variable-store tests: a private IPC namespace per test, all
// module windows detached afterwards, and small helpers.
#pragma once

#include "ririzodizi.h"

#include "gvar/store_module.h"
#include "support/test_support.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace rzd::test {

class GvarTest : public ::testing::Test {
protected:
    void SetUp() override { RZD_SKIP_UNLESS_PRIVATE_IPC(); }
    // Tests share one process when the program runs without CTest.
    void TearDown() override
    {
        for (unsigned int m = 0; m <= kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
    }
};

// Follows an address word of a segment the test itself wrote.
template <typename T> T *At(uint32_t address)
{
    return reinterpret_cast<T *>(uintptr_t(address));
}

// The segment this process's window holds for module.
inline GvarSegment WindowSegment(unsigned int module)
{
    GvarSegment segment{};
    GvarWindowSegment(module, &segment);
    return segment;
}

inline std::string Pid()
{
    return std::to_string(getpid());
}

inline std::string GvarError(const std::string &what)
{
    return "[gvar][error][pid " + Pid() + "] " + what + "\n";
}

inline std::string NotExist(unsigned int module)
{
    return "[zanutil][warning][pid " + Pid() + "] shm id for key " +
           std::to_string(ftok("/var/", int(103 + module))) + " is not exist\n";
}

inline unsigned int VarId(unsigned int module, unsigned int n)
{
    return module << 16 | n;
}

inline key_t ModuleKey(unsigned int module)
{
    return ftok("/var/", int(103 + module));
}

// Writes a module's header and pool by hand after a delay, as a creator still
// busy formatting would. The segment must exist; the window must be free.
inline int FormatLater(unsigned int module, unsigned int size)
{
    usleep(50000);
    auto *header = GvarModuleHeader(module);
    const int shmid = shmget(ModuleKey(module), 0, 0);
    if (shmat(shmid, header, 0) != header)
        return 1;
    header->poolLength = size - 52;
    header->semaphoreId = -1;
    header->segmentId = shmid;
    header->headerLength = 52;
    ZAN_BGET_Init(&header->poolControl, reinterpret_cast<char *>(header) + 52, size - 52);
    __atomic_store_n(&header->magic, 0x00052047u, __ATOMIC_RELEASE);
    return 0;
}

// Runs body in a forked child that starts as another process would: none of
// the parent's module windows attached. Returns the child's exit status (the
// body's result, or 100 + a signal number).
inline int InOtherProcess(const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (unsigned int m = 0; m <= kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
        const int rc = body();
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Every module's pool starts with one allocated block of its own: the write
// journal, at the top of the pool.
inline constexpr int32_t kJournalBlock = 56;

// Values of the concurrency tests: at most kMaxValue bytes, self-checking.
inline constexpr unsigned int kMaxValue = 600;

// A self-checking value: its length and a seed in the first 8 bytes, then
// bytes derived from both, so a value mixed from two writes never checks.
inline unsigned int FillValue(unsigned char *out, uint32_t seed)
{
    const uint32_t length = 8 + seed % (kMaxValue - 8);
    memcpy(out, &length, 4);
    memcpy(out + 4, &seed, 4);
    for (uint32_t i = 8; i < length; ++i)
        out[i] = static_cast<unsigned char>(seed * 31 + i);
    return length;
}

inline bool ValueChecks(const unsigned char *value, unsigned int copied)
{
    uint32_t length, seed;
    memcpy(&length, value, 4);
    memcpy(&seed, value + 4, 4);
    if (length != copied || length != 8 + seed % (kMaxValue - 8))
        return false;
    for (uint32_t i = 8; i < length; ++i) {
        if (value[i] != static_cast<unsigned char>(seed * 31 + i))
            return false;
    }
    return true;
}

// Seconds on the monotonic clock.
inline double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace rzd::test
