// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "support/process_driver.h"
#include "support/test_support.h"

#include <signal.h>

#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;

class ForkProcessTest : public rzd::test::ChildGuardTest {
protected:
    void TearDown() override
    {
        // Measured-time mode is process-wide, so it is turned off again before the next test.
        ZAN_UTIL_SetForkWaitActureTime(0);
        ChildGuardTest::TearDown();
    }
    // A child that ends by itself ends within the first slice of the wait:
    // no time-out races it. The time-out tests drive their own slices.
    rzd::test::SliceDriver untilEnd_;
};

TEST_F(ForkProcessTest, ReturnsTheChildsIdWithSignalAndExitCode)
{
    const struct {
        const char *cmd;
        int signal, exitCode;
    } cases[] = {{"sh -c 'exit 3'", 0, 3}, {"sh -c 'kill -9 $$'", 9, 0}, {"true", 0, 0}};
    for (const auto &c : cases) {
        int signal = -1, exitCode = -1;
        EXPECT_GT(ZAN_UTIL_ForkProcess(c.cmd, 5000, &signal, &exitCode), 0) << c.cmd;
        EXPECT_EQ(c.signal, signal) << c.cmd;
        EXPECT_EQ(c.exitCode, exitCode) << c.cmd;
    }
    char sh[] = "sh", dashC[] = "-c", script[] = "exit 5";
    char *argv[] = {sh, dashC, script, nullptr};
    int signal = -1, exitCode = -1;
    // The vector form runs argv directly; script "exit 5" gives code 5.
    EXPECT_GT(ZAN_UTIL_ForkProcessEx(argv, 5000, &signal, &exitCode), 0);
    EXPECT_EQ(0, signal);
    EXPECT_EQ(5, exitCode);
    // An unknown program and a null vector both fail with -1.
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcess("no-such-program-rzd", 100, &signal, &exitCode));
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessEx(nullptr, 100, &signal, &exitCode));
}

TEST_F(ForkProcessTest, CountedTimeOutHandsBackTheRunningChild)
{
    int signal = -1, exitCode = -1;
    StdoutCapture captured;
    // With measured time off, the wait only counts its 30 ms of driven slices. It then returns the
    // live child's id, leaves signal and code at -1, and prints nothing.
    rzd::test::SliceDriver slices(30, 0);
    const int pid = ZAN_UTIL_ForkProcess("sleep 1000", 30, &signal, &exitCode);
    ASSERT_GT(pid, 0);
    EXPECT_EQ("30 ms", slices.Log());
    EXPECT_EQ(-1, signal);
    EXPECT_EQ(-1, exitCode);
    // waitpid with WNOHANG returns 0 while the child still runs. The test must kill and reap it,
    // or the guard fails.
    EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG)) << "left running";
    KillAndReap(pid);

    char sleep[] = "sleep", thousand[] = "1000";
    char *argv[] = {sleep, thousand, nullptr};
    rzd::test::SliceDriver more(30, 0);
    const int other = ZAN_UTIL_ForkProcessFullFunc(argv, 30, &signal, &exitCode, nullptr);
    ASSERT_GT(other, 0);
    EXPECT_EQ("30 ms", more.Log());
    EXPECT_EQ(0, waitpid(other, nullptr, WNOHANG)) << "left running";
    KillAndReap(other);
    EXPECT_EQ("", captured.Take());
}

TEST_F(ForkProcessTest, MeasuredTimeOutKillsTheChild)
{
    // With measured time on, the same time-out kills the child and the call returns -1. A time-out
    // line is printed per call.
    ZAN_UTIL_SetForkWaitActureTime(1);
    // The slices take their real time; the killed child's end comes in the
    // kill's first slice.
    rzd::test::SliceDriver slices(200, 0);
    int signal = -1, exitCode = -1;
    StdoutCapture captured;
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcess("sleep 1000", 100, &signal, &exitCode));
    const std::string forkProcessLine = captured.Take();
    EXPECT_EQ(-1, signal);
    EXPECT_EQ(-1, exitCode);

    char sleep[] = "sleep", thousand[] = "1000";
    char *argv[] = {sleep, thousand, nullptr};
    StdoutCapture again;
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessFullFunc(argv, 100, &signal, &exitCode, nullptr));
    const std::string fullFuncLine = again.Take();

    EXPECT_EQ("\r\n[ZAN_UTIL_ForkProcess] timeout, Command; kill <pid> pid cmd sleep 1000\r\n",
              rzd::test::WithoutPid(forkProcessLine));
    // The ForkProcessFullFunc line names only argv[0], where ZAN_UTIL_ForkProcess names the whole
    // command text.
    EXPECT_EQ("\r\n[ZAN_UTIL_ForkProcessFullFunc] timeout, Command; kill <pid> pid argv sleep\r\n",
              rzd::test::WithoutPid(fullFuncLine));
}

TEST_F(ForkProcessTest, ZeroTimeOutRunsDetached)
{
    rzd::test::TempDir dir;
    const std::string report = dir.File("report");
    const std::string script = "echo $$ > " + report;
    char sh[] = "sh", dashC[] = "-c";
    char *argv[] = {sh, dashC, const_cast<char *>(script.c_str()), nullptr};
    rzd::test::Subreaper reaper;
    int signal = -1, exitCode = -1;
    // A zero limit returns the intermediate process's id with signal and code 0.
    const int intermediate = ZAN_UTIL_ForkProcessEx(argv, 0, &signal, &exitCode);
    EXPECT_GT(intermediate, 0);
    EXPECT_EQ(0, signal);
    EXPECT_EQ(0, exitCode);
    const pid_t grandchild = reaper.ReapOne();
    EXPECT_GT(grandchild, 0);
    // The script writes its own $$. Matching the reaped grandchild's id shows the command ran in
    // the grandchild, not in the intermediate process.
    EXPECT_EQ(std::to_string(grandchild) + "\n", ReadFile(report));
}

} // namespace
