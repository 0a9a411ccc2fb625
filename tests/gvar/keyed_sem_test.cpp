// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "support/test_support.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

using rzd::test::SemValue;
using rzd::test::StdoutCapture;

TEST(KeyedSem, OneUnitLetsOneWaiterThrough)
{
    // One unit is taken from a semaphore made with value 1, so a second waiter must block until a
    // post by id gives the unit back.
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    StdoutCapture out;
    int semid = -1;
    ASSERT_EQ(ZAN_SemInit(0x5300, &semid, 1), 0u);
    ASSERT_GE(semid, 0);
    EXPECT_EQ(ZAN_SemWaitByKey(0x5300, 1), 0u);
    EXPECT_EQ(SemValue(semid), 0);

    // A second waiter blocks until the unit comes back.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(ZAN_SemWaitByKey(0x5300, 1) == 0 ? 0 : 1);
    // The post waits until the child is counted as blocked. Posting earlier would let the child
    // pass straight through and would not show that it blocks.
    ASSERT_TRUE(rzd::test::AwaitWaiters(semid, 1));
    EXPECT_EQ(ZAN_SemPostById(semid, 1), 0u);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SemValue(semid), 1); // the child's unit was undone at its exit
    EXPECT_EQ(out.Take(), "");
}

TEST(KeyedSem, ReopensAnExistingSemaphore)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    int semid = -1;
    ASSERT_EQ(ZAN_SemInit(0x5301, &semid, 4), 0u);
    ASSERT_EQ(ZAN_SemWaitById(semid, 1), 0u);

    int again = -1;
    // Initialising an existing key again returns its id and keeps the current value 3 instead of
    // resetting it to 9. A null id pointer and an id pointer already holding that id are also
    // accepted.
    EXPECT_EQ(ZAN_SemInit(0x5301, &again, 9), 0u);
    EXPECT_EQ(again, semid);
    EXPECT_EQ(SemValue(semid), 3);
    EXPECT_EQ(ZAN_SemInit(0x5301, nullptr, 9), 0u);
    EXPECT_EQ(ZAN_SemInit(0x5301, &again, 9), 0u);

    // An id pointer that holds neither -1 nor the existing id gets an error code. The pointer is
    // left unchanged and the semaphore value is not touched.
    int other = semid + 1;
    EXPECT_EQ(ZAN_SemInit(0x5301, &other, 9), 0x026F0005u);
    EXPECT_EQ(other, semid + 1);
    EXPECT_EQ(SemValue(semid), 3);
}

TEST(KeyedSem, FailureCodes)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    StdoutCapture out;
    // Wait, post and delete by a key with no semaphore fail. semget without IPC_CREAT then
    // confirms that none was made.
    EXPECT_EQ(ZAN_SemWaitByKey(0x5302, 1), 0x026F0000u);
    EXPECT_EQ(ZAN_SemPostByKey(0x5302, 1), 0x026F0000u);
    EXPECT_EQ(ZAN_SemDelByKey(0x5302), 0x026F0000u);
    EXPECT_LT(semget(0x5302, 1, 0), 0) << "a lookup must not make the semaphore";
    EXPECT_EQ(errno, ENOENT);

    int semid = -1;
    ASSERT_EQ(ZAN_SemInit(0x5302, &semid, 0), 0u);
    // After deletion by key, a post by key and deletion or post by the stale id fail, each with
    // the code shown. An id of -1 fails too.
    EXPECT_EQ(ZAN_SemDelByKey(0x5302), 0u);
    EXPECT_EQ(ZAN_SemPostByKey(0x5302, 1), 0x026F0000u);
    EXPECT_EQ(ZAN_SemDelById(semid), 0x026F0006u);
    EXPECT_EQ(ZAN_SemWaitById(-1, 1), 0x026F0004u);
    EXPECT_EQ(ZAN_SemPostById(semid, 1), 0x026F0004u);

    // A value the kernel refuses: the new semaphore stays, the id is not written.
    int refused = -1;
    EXPECT_EQ(ZAN_SemInit(0x5303, &refused, -1), 0x026F0002u);
    EXPECT_EQ(refused, -1);
    EXPECT_GE(semget(0x5303, 1, 0), 0);
    EXPECT_EQ(out.Take(), "");
}

// Counts the semaphore sets that exist on the system, read from the semusz field that SEM_INFO
// fills, or returns -1 when semctl fails.
int SemaphoreSets()
{
    seminfo info{};
    return semctl(0, 0, SEM_INFO, &info) < 0 ? -1 : info.semusz;
}

// A private key names no semaphore: the lookups must not make one per call.
TEST(KeyedSem, PrivateKeyNamesNoSemaphore)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ZAN_SemPostByKey(IPC_PRIVATE, 1), 0x026F0000u);
    EXPECT_EQ(ZAN_SemDelByKey(IPC_PRIVATE), 0x026F0000u);
    // Five posts and a delete by IPC_PRIVATE must leave no set behind. A wait then returns an
    // error instead of blocking on a newly made set.
    ASSERT_EQ(SemaphoreSets(), 0);
    EXPECT_EQ(ZAN_SemWaitByKey(IPC_PRIVATE, 1), 0x026F0000u); // never blocks on a fresh set
    EXPECT_EQ(SemaphoreSets(), 0);
}

TEST(KeyedSem, WaitResumesAfterASignal)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    int semid = -1;
    ASSERT_EQ(ZAN_SemInit(0x5304, &semid, 0), 0u);
    // The child waits for 2 units on a semaphore at 0 and is signalled twice while blocked, then 2
    // units are posted. Status 0 means the wait returned 0 after the interruptions and printed
    // nothing.
    const int status = rzd::test::InterruptedWaitStatus(
        semid, [] { return long(ZAN_SemWaitByKey(0x5304, 2)); }, 0,
        [&] { ZAN_SemPostById(semid, 2); });
    EXPECT_EQ(status, 0);
}

} // namespace
