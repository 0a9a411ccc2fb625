// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;
using rzd::test::WriteFile;

using OffsetWriter = unsigned int (*)(const void *, unsigned int, int, const char *);

// Fixture with a fresh temporary directory per test. path names a file inside it. noDir names a
// file under a subdirectory that the shown code never creates, so opening it fails.
class WriteFileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string path = dir.File("out");
    const std::string noDir = dir.File("missing/out");
};

TEST_F(WriteFileTest, ReplacesWholeContent)
{
    // The old content is longer than the new, so reading back exactly "new" shows that the file
    // was truncated and not overwritten in place.
    WriteFile(path, "a much longer old content");
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_WriteBufToFile("new", 3, path.c_str()));
    EXPECT_EQ("new", ReadFile(path));
    // A null buffer with a nonzero length still succeeds and leaves the file empty, so the length
    // is not used in that case.
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_WriteBufToFile(nullptr, 3, path.c_str()));
    EXPECT_EQ("", ReadFile(path));
    // A zero length still creates the file, which access(F_OK) then confirms.
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_WriteBufToFile("x", 0, dir.File("created").c_str()));
    EXPECT_EQ(0, access(dir.File("created").c_str(), F_OK));
    // A missing parent directory and a null path give different codes: an open failure and a
    // parameter error.
    EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_WriteBufToFile("x", 1, noDir.c_str()));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_WriteBufToFile("x", 1, nullptr));
}

TEST_F(WriteFileTest, FailedWriteIsReported)
{
    // /dev/full accepts the open and refuses the data, which shows at close.
    StdoutCapture out;
    // The whole-file writer returns 1 and prints its failure on stdout. The four offset writers
    // share the OffsetWriter signature, so one loop checks them all with offset 0.
    EXPECT_EQ(1u, ZAN_UTIL_WriteBufToFile("data", 4, "/dev/full"));
    EXPECT_EQ("fwrite buffer to /dev/full error\n", out.Take());
    const OffsetWriter writers[] = {ZAN_UTIL_WriteBufToFileWithOffset, ZAN_UTIL_WriteBufToFile_Ex,
                                    ZAN_UTIL_WriteBufToFileSync, ZAN_UTIL_WriteBufToFile_Sync};
    for (OffsetWriter write : writers)
        EXPECT_EQ(1u, write("data", 4, 0, "/dev/full"));
}

TEST_F(WriteFileTest, WritesThroughSymbolicLinks)
{
    // Both the whole-file writer and a synchronised offset writer must write through the link into
    // the target. Afterwards lstat must still see the link as a link, not as a regular file that
    // replaced it.
    const std::string target = dir.File("target"), link = dir.File("link");
    WriteFile(target, "old");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_WriteBufToFile("whole", 5, link.c_str()));
    EXPECT_EQ("whole", ReadFile(target));
    // One byte at offset 0 replaces only the first byte, so "whole" becomes "Whole" and the rest
    // of the file stays.
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_WriteBufToFileSync("W", 1, 0, link.c_str()));
    EXPECT_EQ("Whole", ReadFile(target));
    struct stat st {};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(WriteFileTest, OffsetWritersKeepTheRest)
{
    const OffsetWriter writers[] = {ZAN_UTIL_WriteBufToFileWithOffset, ZAN_UTIL_WriteBufToFile_Ex,
                                    ZAN_UTIL_WriteBufToFileSync, ZAN_UTIL_WriteBufToFile_Sync};
    for (OffsetWriter write : writers) {
        // Removing the file first gives each writer the same start. Writing 3 bytes at offset 5
        // into a missing file creates it with five zero bytes ahead of the data, 8 bytes in all.
        unlink(path.c_str());
        EXPECT_EQ(UTIL_OK, write("abc", 3, 5, path.c_str()));
        EXPECT_EQ(std::string("\0\0\0\0\0abc", 8), ReadFile(path));
        WriteFile(path, "01234567890123456789");
        // On an existing 20-byte file the same call replaces bytes 5 to 7 only and keeps the
        // length.
        EXPECT_EQ(UTIL_OK, write("abc", 3, 5, path.c_str()));
        EXPECT_EQ("01234abc890123456789", ReadFile(path));
        // A null buffer and a negative offset both leave the content as it was. The null buffer
        // still returns UTIL_OK, while offset -1 returns 1.
        EXPECT_EQ(UTIL_OK, write(nullptr, 3, 5, path.c_str()));
        EXPECT_EQ(1u, write("abc", 3, -1, path.c_str()));
        EXPECT_EQ("01234abc890123456789", ReadFile(path));
    }
}

TEST_F(WriteFileTest, OpenFailuresDifferBetweenWriters)
{
    // The writers do not agree on failures. WithOffset and _Ex report a missing directory as an
    // open failure, and both Sync writers report it as a parameter error. A 5000-byte path gives
    // WithOffset a path error but gives Sync a parameter error.
    EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_WriteBufToFileWithOffset("x", 1, 0, noDir.c_str()));
    EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_WriteBufToFile_Ex("x", 1, 0, noDir.c_str()));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_WriteBufToFileSync("x", 1, 0, noDir.c_str()));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_WriteBufToFile_Sync("x", 1, 0, noDir.c_str()));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_WriteBufToFileWithOffset("x", 1, 0, nullptr));
    const std::string tooLong(5000, 'a');
    EXPECT_EQ(UTIL_ERR_PATH_INVALID, ZAN_UTIL_WriteBufToFileWithOffset("x", 1, 0, tooLong.c_str()));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_WriteBufToFileSync("x", 1, 0, tooLong.c_str()));
}

// A file the caller may write but not read is not emptied when the offset
// writer cannot open it for reading and writing.
TEST_F(WriteFileTest, UnreadableFileIsNotTruncated)
{
    WriteFile(path, "keep this content");
    // The directory must be searchable by the child. The file is write-only for its owner, so
    // opening it for reading and writing fails.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    ASSERT_EQ(0, chmod(path.c_str(), 0200));
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root bypasses mode bits, so a root child hands the file to uid 65534 and switches to it.
        // Exit code 77 tells the parent that this failed and the test is skipped.
        if (geteuid() == 0 && (chown(path.c_str(), 65534, 65534) != 0 || setuid(65534) != 0))
            _exit(77);
        // The child exits 0 only when the offset writer reports an open failure.
        rzd::test::ExitChild(ZAN_UTIL_WriteBufToFileWithOffset("XX", 2, 0, path.c_str()) == UTIL_ERR_FILE_OPEN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot change to an unprivileged user here";
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Readable again, also for a caller that is not root.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    // The file must still hold its full original text, not an emptied or partly written one.
    EXPECT_EQ("keep this content", ReadFile(path));
}

} // namespace
