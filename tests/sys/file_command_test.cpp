// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"
#include "sys/sys_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StatOf;
using rzd::test::TempDir;
using rzd::test::WriteFile;

// Keeps only the permission bits, including setuid, setgid and sticky, and masks off the file-type
// bits, so that a directory and a file compare as plain octal modes such as 0751.
mode_t PermsOf(const std::string &path)
{
    return StatOf(path).st_mode & 07777;
}

// Files to work on: "dir" holding "dir/inner", and "file".
class FileCommandTest : public ::testing::Test {
protected:
    // ASSERTs in SetUp stop the test before its body runs, so no test works on a half-built tree;
    // dir_ is made 0755 so that inner_ can be written inside it.
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
        ASSERT_TRUE(WriteFile(inner_, "x"));
        ASSERT_TRUE(WriteFile(file_, "x"));
    }
    // Declaration order matters: tmp_ is constructed first because the three paths below take
    // their names from it, and inner_ is built from dir_, which is declared just before it.
    TempDir tmp_;
    const std::string dir_ = tmp_.File("dir");
    const std::string inner_ = dir_ + "/inner";
    const std::string file_ = tmp_.File("file");
};

TEST_F(FileCommandTest, ChangesModesRecursivelyOrNot)
{
    // The directory keeps its search bit, so that a caller other than root
    // can still reach what is inside.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileMod("700", dir_.c_str()));
    // ChangeFileMod recurses, since the recorded test shows it builds "chmod -R", so the file
    // inside the directory also gets 0700.
    EXPECT_EQ(0700u, PermsOf(inner_));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirMode("751", dir_.c_str(), 1));
    EXPECT_EQ(0751u, PermsOf(inner_));
    // With flag 0 only the directory changes: dir_ becomes 0711, while inner_ keeps the 0751 it
    // got from the recursive call just before.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirMode("711", dir_.c_str(), 0));
    EXPECT_EQ(0711u, PermsOf(dir_));
    EXPECT_EQ(0751u, PermsOf(inner_));
}

TEST_F(FileCommandTest, ChangesOwnersRecursivelyOrNot)
{
    // Giving a file to uid 4321 or gid 4500 needs root's chown rights, so an ordinary run skips
    // this test instead of failing it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user and group";
    // ChangeFileGrp always recurses ("chown -R :group" in the record), so the file inside the
    // directory takes gid 4500 as well.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileGrp("4500", dir_.c_str()));
    EXPECT_EQ(4500u, StatOf(inner_).st_gid);
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirUserGrp("4321", "4501", dir_.c_str(), 1));
    EXPECT_EQ(4321u, StatOf(inner_).st_uid);
    EXPECT_EQ(4501u, StatOf(inner_).st_gid);
    // Any value other than 1 means not recursive.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirUserGrp("4322", "4502", dir_.c_str(), 2));
    // With flag 2 only dir_ takes 4322 and 4502; inner_ keeps the 4321 and 4501 set by the
    // recursive call above.
    EXPECT_EQ(4322u, StatOf(dir_).st_uid);
    EXPECT_EQ(4502u, StatOf(dir_).st_gid);
    EXPECT_EQ(4321u, StatOf(inner_).st_uid);
    EXPECT_EQ(4501u, StatOf(inner_).st_gid);
}

TEST_F(FileCommandTest, ResultRulesDifferOnAFailedCommand)
{
    // chmod runs and exits non-zero on a mode it does not understand.
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("999", file_.c_str()));
    // For the same failing chmod, the OrDir variants report 0, while ChangeFileMod and
    // ChangeFileGrp pass 1 on; a caller cannot use the OrDir result to tell whether the change
    // happened.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirMode("999", file_.c_str(), 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("rzd-no-such-group", file_.c_str()));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirUserGrp("rzd-no-such-user", "0", file_.c_str(), 0));
}

// The command-line parser splits an argument at space and at bytes 8 to 13.
// A value holding one of them would bring a second file into the command; a
// path can do it when a directory "d<TAB>" links to "/". Each call must be
// refused before anything runs.
TEST_F(FileCommandTest, ValuesTheParserWouldSplitChangeNothing)
{
    // A file that no call names directly, with mode 0600 and its owner saved, so that any change
    // to it can only come from a value being split into a second argument.
    const std::string victim = tmp_.File("victim");
    ASSERT_TRUE(WriteFile(victim, "x"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    const struct stat victimBefore = StatOf(victim);
    // The owner of file_ is saved as well, because a user string split at the separator would
    // still run chown on f.
    const uid_t fileOwner = StatOf(file_).st_uid;
    const char *f = file_.c_str();
    for (const char sep : {'\b', '\t', '\n', '\v', '\f', '\r'}) {
        // Worked example with TAB: the link is tmp/d<TAB>, so path is tmp/d<TAB>/…/victim; split
        // at TAB, the second word is the absolute victim path.
        const std::string link = tmp_.File(std::string("d") + sep);
        ASSERT_EQ(0, symlink("/", link.c_str()));
        const std::string path = link + victim; // exists: it is the victim itself
        // The injected values put the separator and the victim path after a valid id or mode, for
        // example "4500<TAB>/…/victim", so a split would make the victim an extra file operand.
        const std::string group = "4500" + (sep + victim);
        const std::string user = "4321" + (sep + victim) + sep + "4321";
        const std::string mode = "777" + (sep + victim);
        // The separator is copied to an int so that a failing case prints its byte value, for
        // example 9 for TAB, rather than an invisible character.
        const int byte = sep;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("777", path.c_str())) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode("777", path.c_str(), 0)) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode(mode.c_str(), f, 0)) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("4500", path.c_str())) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp(group.c_str(), f)) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("4321", "4500", path.c_str(), 0)) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("4321", group.c_str(), f, 0)) << byte;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp(user.c_str(), "0", f, 0)) << byte;
        // Each call has been refused, so the victim must still have mode 0600 and its old owner
        // and group, whichever separator was used.
        const struct stat st = StatOf(victim);
        EXPECT_EQ(0600u, st.st_mode & 07777) << byte;
        EXPECT_EQ(victimBefore.st_uid, st.st_uid) << byte;
        EXPECT_EQ(victimBefore.st_gid, st.st_gid) << byte;
        EXPECT_EQ(fileOwner, StatOf(file_).st_uid) << byte;
    }
}

// With the execution context recording commands, the record file shows
// exactly which lines were built, and that refused calls build none.
class RecordedCommandTest : public FileCommandTest {
protected:
    // The base SetUp builds the files first; then the global execution context is switched to this
    // recording one, with the old pointer saved.
    void SetUp() override
    {
        FileCommandTest::SetUp();
        saved_ = g_pstExecCtx;
        g_pstExecCtx = &ctx_;
    }
    // Puts the saved context back, so that later tests are not left with a context that points at
    // this test's temporary record file.
    void TearDown() override { g_pstExecCtx = saved_; }
    std::string Recorded() { return ReadFile(record_); }

    // record_ is declared before ctx_, so it is built first and its c_str() is valid when ctx_ is
    // made; the const_cast is needed because UtilExecCtx takes a plain char pointer.
    const std::string record_ = tmp_.File("record");
    UtilExecCtx ctx_{UTIL_EXEC_MODE_RECORD, const_cast<char *>(record_.c_str())};
    UtilExecCtx *saved_ = nullptr;
};

TEST_F(RecordedCommandTest, BuildsTheCommandLines)
{
    // The record shows the rules for building commands: ChangeFileGrp writes ":group" with an
    // empty user, ChangeFileMod always adds -R, and the OrDir variants add -R only for flag 1.
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileGrp("wheel", file_.c_str()));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileMod("644", file_.c_str()));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", "wheel", dir_.c_str(), 1));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", "wheel", dir_.c_str(), 2));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirMode("0750", dir_.c_str(), 1));
    EXPECT_EQ(0u, ZAN_UTIL_ChangeFileOrDirMode("u+x", file_.c_str(), 0));
    EXPECT_EQ("chown -R :wheel " + file_ + "\n" +     //
                  "chmod -R 644 " + file_ + "\n" +    //
                  "chown -R daemon:wheel " + dir_ + "\n" + //
                  "chown daemon:wheel " + dir_ + "\n" +    //
                  "chmod -R 0750 " + dir_ + "\n" +    //
                  "chmod u+x " + file_ + "\n",
              Recorded());
}

TEST_F(RecordedCommandTest, RefusalsRunNothing)
{
    // blank and semicolon exist and missing does not, so refusal here comes from a space or ";" in
    // the path, or from the path not existing.
    const std::string blank = tmp_.File("a b"), semicolon = tmp_.File("a;b"), missing = tmp_.File("missing");
    ASSERT_TRUE(WriteFile(blank, "x"));
    ASSERT_TRUE(WriteFile(semicolon, "x"));
    for (const std::string &path : {blank, semicolon, missing}) {
        const char *p = path.c_str();
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("wheel", p)) << path;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("644", p)) << path;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", "wheel", p, 1)) << path;
        EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode("644", p, 1)) << path;
    }
    const char *f = file_.c_str();
    // Hostile group, user and mode strings: extra arguments, a redirection.
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("wheel /etc", f));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("x>/tmp/owned", f));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("7 /", f));
    // ChangeFileMod accepts only a three-digit mode, so "0644" and "64" are refused, even though
    // ChangeFileOrDirMode took "0750" and "u+x" in the record test.
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("0644", f)); // four digits
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("64", f));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode("777 /etc/passwd", f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode("6>x", f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("root;reboot", "wheel", f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", "$(id)", f, 0));
    // Null arguments.
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp(nullptr, f));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileGrp("wheel", nullptr));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod(nullptr, f));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileMod("644", nullptr));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp(nullptr, "wheel", f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", nullptr, f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirUserGrp("daemon", "wheel", nullptr, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode(nullptr, f, 0));
    EXPECT_EQ(1u, ZAN_UTIL_ChangeFileOrDirMode("644", nullptr, 0));
    // An empty record shows that no refused call, including those with null arguments, built a
    // command line.
    EXPECT_EQ("", Recorded());
}

} // namespace
