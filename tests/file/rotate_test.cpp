// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;
using rzd::test::WriteFile;

// The series is base_0, base_1 and on; base_0 is the file being written, higher numbers are older.
class RotateTest : public ::testing::Test {
protected:
    std::string Member(int i) const { return base + "_" + std::to_string(i); }
    bool Exists(int i) const { return access(Member(i).c_str(), F_OK) == 0; }
    // Opens through the rotation, appends text and closes.
    void Append(unsigned int limit, const std::string &text)
    {
        // Any rotation the call decides on happens here, before the stream is returned; text
        // written to it lands after what base_0 already holds.
        FILE *f = ZAN_UTIL_OpenRotaingFile(base.c_str(), limit);
        ASSERT_NE(nullptr, f);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Fills the series 0..count-1 with markers, the current file at size bytes.
    void Fill(int count, off_t size)
    {
        for (int i = 0; i < count; ++i)
            WriteFile(Member(i), "m" + std::to_string(i));
        ASSERT_EQ(0, truncate(Member(0).c_str(), size));
    }
    TempDir dir;
    const std::string base = dir.File("x");
};

TEST_F(RotateTest, RotatesOnceThePartSizeIsReached)
{
    // With limit 1000 the part size is 200: 199 bytes are below it, so "b" is appended; the next
    // open finds 200 bytes and moves base_0 to base_1 before starting an empty base_0.
    Append(1000, std::string(199, 'a'));
    EXPECT_TRUE(Exists(0));
    Append(1000, "b"); // 199 < 200: appended
    EXPECT_FALSE(Exists(1));
    EXPECT_EQ(std::string(199, 'a') + "b", ReadFile(Member(0)));
    Append(1000, "new");
    EXPECT_EQ(std::string(199, 'a') + "b", ReadFile(Member(1)));
    EXPECT_EQ("new", ReadFile(Member(0)));
}

TEST_F(RotateTest, SixRotationsOfFiveFiles)
{
    // Each generation writes over 200 bytes, so every open after the first rotates; only five
    // members survive, base_0 holding gen7 down to base_4 holding gen3.
    for (int generation = 1; generation <= 7; ++generation)
        Append(1000, "gen" + std::to_string(generation) + std::string(200, '.'));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ("gen" + std::to_string(7 - i), ReadFile(Member(i)).substr(0, 4)) << i;
    EXPECT_FALSE(Exists(5));
}

TEST_F(RotateTest, FileCountAndPartSizeFollowTheLimit)
{
    const struct {
        unsigned int limit;
        off_t partSize;
        int files;
    } cases[] = {{2097152, 209715, 10}, {1048576, 209715, 5}, {1000, 200, 5}};
    for (const auto &c : cases) {
        // One byte short of the part size: no rotation.
        Fill(c.files + 1, c.partSize - 1);
        Append(c.limit, "");
        EXPECT_EQ("m1", ReadFile(Member(1))) << c.limit;
        // At the part size the oldest member is overwritten, the one past it untouched.
        ASSERT_EQ(0, truncate(Member(0).c_str(), c.partSize));
        Append(c.limit, "");
        // After rotating, base_1 holds the old current file at its part size and each older member
        // moved up one, so the last kept slot holds the marker from two below the count.
        EXPECT_EQ(c.partSize, static_cast<off_t>(ReadFile(Member(1)).size())) << c.limit;
        EXPECT_EQ("m" + std::to_string(c.files - 2), ReadFile(Member(c.files - 1))) << c.limit;
        EXPECT_EQ("m" + std::to_string(c.files), ReadFile(Member(c.files))) << c.limit;
        EXPECT_EQ("", ReadFile(Member(0)));
    }
}

TEST_F(RotateTest, LargeLimitWarnsAndKeepsTenFiles)
{
    // 6291456 over ten files gives a part size of 629145, which base_0 already has, so this open
    // rotates and base_9 ends up with m8.
    Fill(10, 629145);
    StdoutCapture out;
    FILE *f = ZAN_UTIL_OpenRotaingFile(base.c_str(), 6291456);
    EXPECT_EQ("file limit too large.\n", out.Take());
    ASSERT_NE(nullptr, f);
    fclose(f);
    EXPECT_EQ("m8", ReadFile(Member(9)));
}

TEST_F(RotateTest, RefusedPaths)
{
    // A 126-character base gives 128-character member names with the "_0" suffix, one past what
    // the 125-character base at the end shows is accepted.
    const std::string longBase = dir.path() + "/" + std::string(126 - dir.path().size() - 1, 'n');
    ASSERT_EQ(126u, longBase.size());
    // Paths with ".." or "." components, the over-long base and a null path are refused, as is a
    // limit of 0, all without printing and without creating base_0.
    const char *refused[] = {"../log", "/var/./log", "log/./x", longBase.c_str(), nullptr};
    StdoutCapture out;
    for (const char *path : refused)
        EXPECT_EQ(nullptr, ZAN_UTIL_OpenRotaingFile(path, 1000)) << (path ? path : "null");
    EXPECT_EQ(nullptr, ZAN_UTIL_OpenRotaingFile(base.c_str(), 0));
    EXPECT_EQ("", out.Take());
    EXPECT_FALSE(Exists(0));

    FILE *f = ZAN_UTIL_OpenRotaingFile(longBase.substr(0, 125).c_str(), 1000); // 127 characters fit
    ASSERT_NE(nullptr, f);
    fclose(f);
}

TEST_F(RotateTest, ProblemFilesAreDeleted)
{
    // base_0 is made a symbolic link, a dangling link or a hard link to target; each open refuses
    // it, prints the message with no newline, removes base_0 and leaves target's content as it
    // was.
    const std::string target = dir.File("target");
    const struct {
        const char *what;
        int (*make)(const char *target, const char *member);
    } cases[] = {
        {"symbolic link", [](const char *t, const char *m) { return symlink(t, m); }},
        {"dangling link", [](const char *, const char *m) { return symlink("/nonexistent/file", m); }},
        {"hard link", [](const char *t, const char *m) { return link(t, m); }},
    };
    for (const auto &c : cases) {
        WriteFile(target, "kept");
        ASSERT_EQ(0, c.make(target.c_str(), Member(0).c_str())) << c.what;
        StdoutCapture out;
        EXPECT_EQ(nullptr, ZAN_UTIL_OpenRotaingFile(base.c_str(), 1000)) << c.what;
        EXPECT_EQ("file: " + Member(0) + " is problem file, ready to delete the file.", out.Take());
        struct stat st {};
        EXPECT_NE(0, lstat(Member(0).c_str(), &st)) << c.what;
        EXPECT_EQ("kept", ReadFile(target)) << c.what;
    }
    // The dangling link's target was not created by the removal.
    EXPECT_NE(0, access("/nonexistent/file", F_OK));
    FILE *f = ZAN_UTIL_OpenRotaingFile(base.c_str(), 1000); // starts afresh
    ASSERT_NE(nullptr, f);
    fclose(f);
}

} // namespace

// A current file past 2 GiB (sparse) is rotated like any other, also where
// off_t is 32 bits wide.
TEST_F(RotateTest, CurrentFileOver2GiBIsRotated)
{
    // A sparse 3 GiB base_0 built with the 64-bit calls; the open moves it whole to base_1 and
    // starts an empty base_0, printing nothing.
    constexpr off64_t kSize = 3LL << 30;
    const int fd = open64(Member(0).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ftruncate64(fd, kSize));
    close(fd);
    StdoutCapture out;
    FILE *f = ZAN_UTIL_OpenRotaingFile(base.c_str(), 1000);
    ASSERT_NE(nullptr, f);
    fclose(f);
    EXPECT_EQ("", out.Take());
    struct stat64 st {};
    ASSERT_EQ(0, stat64(Member(1).c_str(), &st));
    EXPECT_EQ(kSize, st.st_size);
    ASSERT_EQ(0, stat64(Member(0).c_str(), &st));
    EXPECT_EQ(0, st.st_size);
}
