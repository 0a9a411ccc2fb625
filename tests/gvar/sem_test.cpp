// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "support/test_support.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using rzd::test::SemValue;
using rzd::test::StdoutCapture;

// The current process id as decimal text, for building the expected log lines.
std::string Pid()
{
    return std::to_string(getpid());
}

// Init makes a set holding 10 units; a later Init of the same key hands back the same id and
// leaves the value as it stands instead of resetting it to 10.
TEST(SemInit, MakesTenUnitsAndReopensWithoutReset)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    int semid = -1;
    ASSERT_EQ(ZAN_SEM_Init(0x5200, 0666, &semid), 0u);
    ASSERT_GE(semid, 0);
    EXPECT_EQ(SemValue(semid), 10);

    // Taking 3 units brings the value from 10 to 7, so a reopen that reset the set would show 10
    // below instead of 7.
    ASSERT_EQ(ZAN_SEM_Wait(semid, 3), 0);
    const int first = semid;
    EXPECT_EQ(ZAN_SEM_Init(0x5200, 0666, &semid), 0u);
    EXPECT_EQ(semid, first);
    EXPECT_EQ(SemValue(semid), 7);

    // An output variable still at -1 is also filled with the existing set's id.
    int fresh = -1;
    EXPECT_EQ(ZAN_SEM_Init(0x5200, 0666, &fresh), 0u);
    EXPECT_EQ(fresh, first);
    // Returning the 3 units restores the value of 10.
    EXPECT_EQ(ZAN_SEM_Post(semid, 3), 0);
    EXPECT_EQ(SemValue(semid), 10);
}

// When the output variable already holds an id other than the key's set, Init returns 0x026F0004
// and leaves it alone; a null output pointer gives 0x026F0000.
TEST(SemInit, RefusesAnotherIdAndANullPointer)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    int semid = -1;
    ASSERT_EQ(ZAN_SEM_Init(0x5201, 0666, &semid), 0u);
    // semid + 1 can never equal the set's real id.
    int other = semid + 1;
    StdoutCapture out;
    EXPECT_EQ(ZAN_SEM_Init(0x5201, 0666, &other), 0x026F0004u);
    EXPECT_EQ(other, semid + 1);
    EXPECT_EQ(ZAN_SEM_Init(0x5201, 0666, nullptr), 0x026F0000u);
    EXPECT_EQ(out.Take(), "");
}

// An id of -1 makes Wait and Post return -1 without a message; on a removed set both return -1 and
// log the id, the change and errno.
TEST(SemWaitPost, SilentForNoSemaphoreAndReportsFailures)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    StdoutCapture silent;
    EXPECT_EQ(ZAN_SEM_Wait(-1, 1), -1);
    EXPECT_EQ(ZAN_SEM_Post(-1, 1), -1);
    EXPECT_EQ(silent.Take(), "");

    int semid = -1;
    ASSERT_EQ(ZAN_SEM_Init(0x5202, 0666, &semid), 0u);
    // Removing the set makes every later semop on this id fail with EINVAL.
    ASSERT_EQ(semctl(semid, 0, IPC_RMID), 0);
    StdoutCapture out;
    EXPECT_EQ(ZAN_SEM_Wait(semid, 10), -1);
    EXPECT_EQ(ZAN_SEM_Post(semid, 1), -1);
    // Wait is logged with the change as a negative count (-10 for 10 units), Post with the
    // positive count (1).
    const std::string tail = "] error[" + std::to_string(EINVAL) + "].\n";
    EXPECT_EQ(out.Take(), "[zanutil][error][pid " + Pid() + "] semId[" + std::to_string(semid) +
                              "] value[-10" + tail + "[zanutil][error][pid " + Pid() + "] semId[" +
                              std::to_string(semid) + "] value[1" + tail);
}

TEST(SemWait, ResumesAfterASignal)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    int semid = -1;
    ASSERT_EQ(ZAN_SEM_Init(0x5203, 0666, &semid), 0u);
    // Taking all 10 units first makes the Wait of 1 below block until the post of 10 gives them
    // back.
    ASSERT_EQ(ZAN_SEM_Wait(semid, 10), 0);
    const int status = rzd::test::InterruptedWaitStatus(
        semid, [&] { return long(ZAN_SEM_Wait(semid, 1)); }, 0, [&] { ZAN_SEM_Post(semid, 10); });
    EXPECT_EQ(status, 0);
    // The child's unit went back when it exited.
    EXPECT_EQ(SemValue(semid), 10);
}

} // namespace
