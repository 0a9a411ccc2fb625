// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "process/fork_state.h"
#include "support/test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;

bool Exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

class ExecCmdTest : public rzd::test::ChildGuardTest {
protected:
    void TearDown() override
    {
        g_pstExecCtx = nullptr;
        while (ZAN_UTIL_GetFirstExecBackCmd() != nullptr)
            ZAN_UTIL_DelFirstExecBackCmd();
        ChildGuardTest::TearDown();
    }
    UtilExecCtx context{};
    void UseContext(uint32_t mode, const char *target)
    {
        context.mode = mode;
        context.target = const_cast<char *>(target);
        g_pstExecCtx = &context;
    }
};

TEST_F(ExecCmdTest, ReturnsTheRawWaitStatus)
{
    TempDir dir;
    const std::string drop = "echo 1 > " + dir.File("drop_caches");
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(drop.c_str()));
    EXPECT_EQ("1\n", ReadFile(dir.File("drop_caches")));
    EXPECT_EQ(256, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 1'"));
    EXPECT_EQ(SIGKILL, ZAN_UTIL_ExecCmdNoHang("sh -c 'kill -9 $$'"));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang(nullptr));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang("no-such-program-rzd"));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang("  "));
}

TEST_F(ExecCmdTest, BackgroundCommandEndsWithTheIntermediateProcess)
{
    rzd::test::Subreaper reaper;
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 3' &"));
    EXPECT_GT(reaper.ReapOne(), 0) << "the detached program";
}

TEST_F(ExecCmdTest, RunModesAllRunTheCommand)
{
    for (uint32_t mode : {0u, 1u, 2u, 7u}) {
        UseContext(mode, nullptr);
        EXPECT_EQ(0x200, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 2'")) << "mode " << mode;
    }
}

TEST_F(ExecCmdTest, RecordModeAppendsLinesAndRunsNothing)
{
    TempDir dir;
    const std::string file = dir.File("cmds"), marker = dir.File("ran");
    const std::string touch = "touch " + marker;
    UseContext(UTIL_EXEC_MODE_RECORD, file.c_str());
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(touch.c_str()));
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang("echo 'a  b' > /x 2>&1 &"));
    EXPECT_EQ(touch + "\necho 'a  b' > /x 2>&1 &\n", ReadFile(file));
    EXPECT_FALSE(Exists(marker));

    for (const char *target : {static_cast<const char *>(nullptr), "/nonexistent-rzd/cmds"}) {
        UseContext(UTIL_EXEC_MODE_RECORD, target);
        StdoutCapture captured;
        EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(touch.c_str()));
        EXPECT_EQ("ZAN_UTIL_ExecCmdNoHang 1640 ZAN_UTIL_ExecCmdNoHang(): failed to record command",
                  captured.Take());
    }
    EXPECT_FALSE(Exists(marker));
}

TEST_F(ExecCmdTest, DeferModeQueuesUnderTheGroup)
{
    TempDir dir;
    const std::string marker = dir.File("ran");
    const std::string touch = "touch " + marker;
    UseContext(UTIL_EXEC_MODE_DEFER, "firewall");
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(touch.c_str()));
    EXPECT_EQ(0, ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, "sh -c 'exit %d'", 3));
    UseContext(UTIL_EXEC_MODE_DEFER, nullptr);
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang("dropped: no group"));

    ASSERT_NE(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
    EXPECT_EQ(touch, ZAN_UTIL_GetFirstExecBackCmd());
    ZAN_UTIL_DelFirstExecBackCmd();
    ASSERT_NE(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
    EXPECT_STREQ("sh -c 'exit 3'", ZAN_UTIL_GetFirstExecBackCmd());
    ZAN_UTIL_DelFirstExecBackCmd();
    EXPECT_EQ(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
    EXPECT_FALSE(Exists(marker));
}

TEST_F(ExecCmdTest, FormattedCommandMustFitIn511Characters)
{
    TempDir dir;
    const std::string marker = dir.File("ran");
    // "touch <marker>" padded with trailing blanks, which the parser skips.
    const auto run = [&](size_t length) {
        const std::string touch = "touch " + marker;
        return ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, "%s%*s", touch.c_str(),
                                       static_cast<int>(length - touch.size()), "");
    };
    EXPECT_EQ(-1, run(512));
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(0, run(511));
    EXPECT_TRUE(Exists(marker));
    EXPECT_EQ(0x600, ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, "sh -c 'exit %d'", 6));
    EXPECT_EQ(-1, ZAN_UTIL_VExecCmdNoHang(__func__, __LINE__, nullptr));
}

// A name climbing out of the search directories with ".." is refused even
// where the path it names exists and is executable.
TEST_F(ExecCmdTest, RefusesProgramsOutsideTheSearchDirectories)
{
    TempDir dir;
    const std::string program = dir.File("prog"), marker = dir.File("ran");
    ASSERT_TRUE(rzd::test::WriteFile(program, "#!/bin/sh\ntouch " + marker + "\n"));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    const std::string escaping = "../../../../.." + program;
    ASSERT_TRUE(Exists("/usr/sbin/" + escaping));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang(escaping.c_str()));
    EXPECT_FALSE(Exists(marker));
}

// The default limit is 40000 ms of counted polls. Counted mode charges every
// poll 10 ms however short it was, so an interval timer that cuts each poll
// short brings the time-out within a second or two (tens of seconds in an
// emulated machine, hence the long sleep). The timer stops once the
// wait is over, so the kill's grace second is a real one.
volatile sig_atomic_t g_waitSeen = 0;

void CutPollShort(int)
{
    if (rzd::g_forkChild.pid != 0) {
        g_waitSeen = 1;
    } else if (g_waitSeen) {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
}

TEST_F(ExecCmdTest, DefaultTimeOutKillsTheCommand)
{
    struct sigaction tick{}, saved{};
    tick.sa_handler = CutPollShort;
    sigemptyset(&tick.sa_mask);
    tick.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &tick, &saved);
    g_waitSeen = 0;
    itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);

    StdoutCapture captured;
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang("sleep 100"));
    const std::string line = captured.Take();

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ("\r\n[ZAN_UTIL_ExecCmdNoHang] timeout, Command; kill <pid> pid command sleep 100\r\n",
              rzd::test::WithoutPid(line));
}

} // namespace
