// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_walk.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarTest;
using rzd::test::FillValue;
using rzd::test::kMaxValue;
using rzd::test::Now;
using rzd::test::ValueChecks;
using rzd::test::VarId;

// One module of 64 KiB whose writers and readers share variables 0 to 7.
constexpr unsigned int kModule = 6;
constexpr unsigned int kSize = 65536;
constexpr unsigned int kVariables = 8;

// Seeds start at n * 7919 and step by 13 until the deadline; variable seed % 8 is written, or
// deleted when seed % 11 is 0. For n = 1, seed 7919 writes variable 7 with 8 + 7919 % 592 = 231
// bytes. Returns 1 on the first failing SetValue.
int Writer(unsigned int n, double until)
{
    unsigned char value[kMaxValue];
    for (uint32_t seed = n * 7919; Now() < until; seed += 13) {
        const unsigned int id = VarId(kModule, seed % kVariables);
        // Every so often delete, so records come and go as well.
        const unsigned int length = seed % 11 == 0 ? 0 : FillValue(value, seed);
        if (ZAN_GVAR_SetValue(id, value, length) != 0)
            return 1;
    }
    return 0;
}

// Cycles through the eight variables; returns 1 when a copy fails and 2 when a copied value does
// not check.
int Reader(double until)
{
    unsigned char value[kMaxValue];
    for (uint32_t n = 0; Now() < until; ++n) {
        const unsigned int id = VarId(kModule, n % kVariables);
        // Clearing the buffer makes a length word of 0 mean nothing was copied, so only a non-zero
        // length is checked as one whole write.
        memset(value, 0, sizeof value);
        if (ZAN_GVAR_CopyValue(id, value, sizeof value) != 0)
            return 1;
        uint32_t length;
        memcpy(&length, value, 4);
        if (length != 0 && !ValueChecks(value, length))
            return 2;
    }
    return 0;
}

// Two writers and three readers run for 2 seconds, then the pool, the lock and every surviving
// value are checked.
TEST_F(GvarTest, ConcurrentWritersAndReadersNeverSeeATornValue)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    const double until = Now() + 2.0;
    std::vector<pid_t> children;
    // Flushed before forking so buffered output is not written again by each child.
    fflush(nullptr);
    for (unsigned int n = 0; n < 5; ++n) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(n < 2 ? Writer(n + 1, until) : Reader(until));
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    auto *header = GvarModuleHeader(kModule);
    // The pool must check with no fault after all the concurrent allocation and freeing.
    EXPECT_EQ(rzd::BgetCheckPool(&header->poolControl, reinterpret_cast<char *>(header) + 52, kSize - 52),
              nullptr);
    // All children have ended, so the lock must be back at 10 units.
    EXPECT_EQ(rzd::test::SemValue(header->semaphoreId), 10);
    // Every surviving variable holds one whole write.
    const auto check = [](const rzd::GvarVariable &v, void *arg) {
        ++*static_cast<unsigned int *>(arg);
        return ValueChecks(static_cast<const unsigned char *>(v.value), v.length) ? 0 : 1;
    };
    unsigned int checked = 0;
    EXPECT_EQ(rzd::GvarWalkModule(kModule, check, &checked), 0u);
    rzd::GvarModuleFigures figures{};
    ASSERT_EQ(rzd::GvarGetModuleFigures(kModule, &figures), 0u);
    // Matching the module's variable count shows the walk reached each one.
    EXPECT_EQ(checked, figures.variableCount);
}

TEST_F(GvarTest, WriterKilledInsideTheLockDoesNotBlockTheOthers)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "before", 6), 0u);
    const int semid = GvarModuleHeader(kModule)->semaphoreId;
    // The pipe lets the parent wait until the child really holds the lock before killing it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        // Take the write lock as SetValue does, then hang inside it.
        if (ZAN_SEM_Wait(semid, 10) == 0)
            (void)!write(ready[1], "w", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // A value of 0 confirms the child holds all 10 units.
    EXPECT_EQ(rzd::test::SemValue(semid), 0);
    // The holder dies inside the lock; the SetValue below must still get through.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "after", 5), 0u);
    char buffer[5] = {};
    // The 5-byte buffer takes exactly the new value, so it must read "after", not "before".
    EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(kModule, 1), buffer, 5), 0u);
    EXPECT_EQ(memcmp(buffer, "after", 5), 0);
    // After the write the lock is back at its full 10 units.
    EXPECT_EQ(rzd::test::SemValue(semid), 10);
}

} // namespace
