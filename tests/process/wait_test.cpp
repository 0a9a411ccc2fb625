// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "support/process_driver.h"

#include <signal.h>

namespace {

class WaitTest : public rzd::test::ChildGuardTest {
protected:
    // Resets the measured-time mode to 0 before the base teardown, so each test starts in the
    // default mode.
    void TearDown() override
    {
        ZAN_UTIL_SetForkWaitActureTime(0);
        ChildGuardTest::TearDown();
    }
    // A child that ends by itself ends within the first slice of the wait:
    // no time-out races it. The time-out tests drive their own slices.
    rzd::test::SliceDriver untilEnd_;
};

TEST_F(WaitTest, DecodesExitCodesAndSignals)
{
    // status is the raw wait status, with the exit code in bits 8 to 15 and a signal in the low
    // bits. For example, "exit 3" gives 0x300 and "kill -9" gives 9. WaitForPid splits it into
    // signal and exitCode, and each case runs in both modes.
    const struct {
        const char *script;
        int status, signal, exitCode;
    } cases[] = {
        {"exit 0", 0, 0, 0},
        {"exit 3", 0x300, 0, 3},
        {"exit 255", 0xFF00, 0, 255},
        {"kill -9 $$", 9, 9, 0},
        {"kill -15 $$", 15, 15, 0},
    };
    for (int measured : {0, 1}) {
        ZAN_UTIL_SetForkWaitActureTime(measured);
        for (const auto &c : cases) {
            const pid_t pid = StartShell(c.script);
            int status = -1, timedOut = -1;
            EXPECT_EQ(pid, ZAN_UTIL_WaitForPidEx(pid, 5000, &status, &timedOut)) << c.script;
            EXPECT_EQ(c.status, status) << c.script;
            EXPECT_EQ(0, timedOut) << c.script;

            const pid_t again = StartShell(c.script);
            int signal = -1, exitCode = -1;
            EXPECT_EQ(again, ZAN_UTIL_WaitForPid(again, -1, &signal, &exitCode)) << c.script;
            EXPECT_EQ(c.signal, signal) << c.script;
            EXPECT_EQ(c.exitCode, exitCode) << c.script;
        }
    }
}

// On a time-out the call still returns the pid and sets timedOut to 1. It leaves status untouched
// and the child alive, and WaitForPid reports -1 for both outputs. KillAndReap then ends the
// child.
TEST_F(WaitTest, TimeOutLeavesTheChildRunning)
{
    for (int measured : {0, 1}) {
        ZAN_UTIL_SetForkWaitActureTime(measured);
        for (int timeoutMs : {0, 25}) {
            const pid_t pid = StartShell("exec sleep 1000");
            rzd::test::SliceDriver slices(timeoutMs, 0);
            int status = -1, timedOut = 0;
            EXPECT_EQ(pid, ZAN_UTIL_WaitForPidEx(pid, timeoutMs, &status, &timedOut));
            EXPECT_EQ(1, timedOut);
            EXPECT_EQ(-1, status); // not written
            EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG)) << "still running";
            if (measured == 0) {
                EXPECT_EQ(timeoutMs == 0 ? "" : "25 ms", slices.Log()) << "two slices and a short one";
            }

            rzd::test::SliceDriver again(timeoutMs, 0);
            int signal = -1, exitCode = -1;
            EXPECT_EQ(pid, ZAN_UTIL_WaitForPid(pid, timeoutMs, &signal, &exitCode));
            EXPECT_EQ(-1, signal);
            EXPECT_EQ(-1, exitCode);
            KillAndReap(pid);
        }
    }
}

TEST_F(WaitTest, NegativeTimeOutBlocksUntilTheEnd)
{
    const pid_t pid = StartShell("sleep 0.1; exit 7");
    int status = 0, timedOut = -1;
    EXPECT_EQ(pid, ZAN_UTIL_WaitForPidEx(pid, -1, &status, &timedOut));
    EXPECT_EQ(0x700, status);
    EXPECT_EQ(0, timedOut);
}

// pid 1 is not a child of the test, yet the call returns that pid, as if the process had ended.
TEST_F(WaitTest, ProcessThatIsNoChildEndsTheWaitAtOnce)
{
    // waitpid reports ECHILD: the process counts as ended, no status.
    int status = -1, timedOut = -1;
    EXPECT_EQ(1, ZAN_UTIL_WaitForPidEx(1, 5000, &status, &timedOut));
    EXPECT_EQ(-1, status);
    EXPECT_EQ(0, timedOut);
}

// The global starts at 999 but reads 0 after a zero time-out wait, so each wait resets it. After a
// 35 ms wait it is at most 1000.
TEST_F(WaitTest, EachWaitStartsWithAFreshCarry)
{
    ZAN_UTIL_SetForkWaitActureTime(1);
    g_waitTimeUseconds = 999;
    const pid_t pid = StartShell("exec sleep 1000");
    rzd::test::SliceDriver slices(35, 0);
    int timedOut = 0;
    EXPECT_EQ(pid, ZAN_UTIL_WaitForPidEx(pid, 0, nullptr, &timedOut));
    EXPECT_EQ(1, timedOut);
    EXPECT_EQ(0u, g_waitTimeUseconds);
    EXPECT_EQ(pid, ZAN_UTIL_WaitForPidEx(pid, 35, nullptr, &timedOut));
    EXPECT_LE(g_waitTimeUseconds, 1000u);
    KillAndReap(pid);
}

} // namespace
