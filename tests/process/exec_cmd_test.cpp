// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "support/process_driver.h"
#include "support/test_support.h"

#include <signal.h>
#include <sys/stat.h>

#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;

// True when stat succeeds on the path. The tests use it to tell whether a command ran, by the
// marker file it would create, and whether a joined path resolves.
bool Exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

class ExecCmdTest : public rzd::test::ChildGuardTest {
protected:
    // The context pointer is cleared first because it points at this fixture's member and would
    // dangle in the next test. Deferred commands are drained because the queue is process-wide.
    // The guard's child check runs last, once the test's own state is undone.
    void TearDown() override
    {
        g_pstExecCtx = nullptr;
        while (ZAN_UTIL_GetFirstExecBackCmd() != nullptr)
            ZAN_UTIL_DelFirstExecBackCmd();
        ChildGuardTest::TearDown();
    }
    // The commands end by themselves: each wait lasts until they do.
    rzd::test::SliceDriver untilEnd_;
    // Value-initialised. UseContext points the global g_pstExecCtx at it, so the library sees it
    // only until TearDown clears the pointer.
    UtilExecCtx context{};
    void UseContext(uint32_t mode, const char *target)
    {
        context.mode = mode;
        context.target = const_cast<char *>(target);
        g_pstExecCtx = &context;
    }
};

// The result is the raw waitpid status word, not an exit code. Exit 1 gives 1 << 8 = 256, and a
// death by signal 9 gives 9 in the low bits.
TEST_F(ExecCmdTest, ReturnsTheRawWaitStatus)
{
    TempDir dir;
    const std::string drop = "echo 1 > " + dir.File("drop_caches");
    // The redirection target is a file in the temporary directory, so the command writes nothing
    // outside it.
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(drop.c_str()));
    EXPECT_EQ("1\n", ReadFile(dir.File("drop_caches")));
    EXPECT_EQ(256, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 1'"));
    EXPECT_EQ(SIGKILL, ZAN_UTIL_ExecCmdNoHang("sh -c 'kill -9 $$'"));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang(nullptr));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang("no-such-program-rzd"));
    // A line of blanks names no program, so it fails like a null or unknown one.
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang("  "));
}

TEST_F(ExecCmdTest, BackgroundCommandEndsWithTheIntermediateProcess)
{
    // The background command's program is orphaned when the intermediate process ends. Reparented
    // to this process, it is reaped here, so the guard sees no leftover child. The 0 is the
    // intermediate's status.
    rzd::test::Subreaper reaper;
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 3' &"));
    EXPECT_GT(reaper.ReapOne(), 0) << "the detached program";
}

TEST_F(ExecCmdTest, RunModesAllRunTheCommand)
{
    for (uint32_t mode : {0u, 1u, 2u, 7u}) {
        UseContext(mode, nullptr);
        // 0x200 is exit code 2 shifted into the status word, for every mode tried.
        EXPECT_EQ(0x200, ZAN_UTIL_ExecCmdNoHang("sh -c 'exit 2'")) << "mode " << mode;
    }
}

TEST_F(ExecCmdTest, RecordModeAppendsLinesAndRunsNothing)
{
    TempDir dir;
    const std::string file = dir.File("cmds"), marker = dir.File("ran");
    const std::string touch = "touch " + marker;
    // In record mode the line is appended verbatim, redirections and a trailing & included, each
    // followed by a newline. The call returns 0 and starts nothing.
    UseContext(UTIL_EXEC_MODE_RECORD, file.c_str());
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang(touch.c_str()));
    EXPECT_EQ(0, ZAN_UTIL_ExecCmdNoHang("echo 'a  b' > /x 2>&1 &"));
    EXPECT_EQ(touch + "\necho 'a  b' > /x 2>&1 &\n", ReadFile(file));
    EXPECT_FALSE(Exists(marker));

    // With a null target, or one in a missing directory, recording fails: one line goes to stdout,
    // the call still returns 0, and nothing runs.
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
    // The formatted entry point queues its expanded text. With no group the command is dropped,
    // yet the call returns 0, so exactly two commands are queued, in arrival order.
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
        // "%*s" with an empty string pads with length - touch.size() blanks, so run(n) builds a
        // line of exactly n characters.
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
    // The program path is absolute, so five ".." components climb from /usr/sbin to the root and
    // back down to it. The assertion proves the joined path exists; the library still refuses it.
    const std::string escaping = "../../../../.." + program;
    ASSERT_TRUE(Exists("/usr/sbin/" + escaping));
    EXPECT_EQ(-1, ZAN_UTIL_ExecCmdNoHang(escaping.c_str()));
    EXPECT_FALSE(Exists(marker));
}

// The default limit is 40000 ms of counted polls: the command, which would
// run far longer, is killed once 4000 slices of 10 ms have passed (at once:
// the slices are driven, not slept). A wait still polling after those is
// ended by the driver, so a time-out that does not come fails at once.
TEST_F(ExecCmdTest, DefaultTimeOutKillsTheCommand)
{
    // 40000 ms are counted at once; the log shows SIGTERM was sent after them. The call returns -1
    // and prints a line whose pid WithoutPid masks.
    rzd::test::SliceDriver slices(40000, 0);
    StdoutCapture captured;
    const int result = ZAN_UTIL_ExecCmdNoHang("sleep 1000");
    const std::string line = captured.Take();
    EXPECT_EQ(-1, result);
    EXPECT_EQ("40000 ms, SIGTERM", slices.Log());
    EXPECT_EQ("\r\n[ZAN_UTIL_ExecCmdNoHang] timeout, Command; kill <pid> pid command sleep 1000\r\n",
              rzd::test::WithoutPid(line));
}

} // namespace
