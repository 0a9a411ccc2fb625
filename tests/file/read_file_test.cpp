// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using rzd::test::StdoutCapture;
using rzd::test::TempDir;

const std::string kOversize = "error: not host tool, but malloc 8M, return NULL, malloc len=";

class ReadFileTest : public ::testing::Test {
protected:
    // Most cases read this ten-byte file, whose offsets match its digits.
    void SetUp() override { rzd::test::WriteFile(ten, "0123456789"); }
    // A file of n zero bytes, made sparse so large sizes cost nothing.
    std::string SizedFile(const std::string &name, off_t n)
    {
        const std::string path = dir.File(name);
        // truncate extends the empty file to n bytes; the new bytes read as zeros.
        rzd::test::WriteFile(path, "");
        EXPECT_EQ(0, truncate(path.c_str(), n));
        return path;
    }
    TempDir dir;
    const std::string ten = dir.File("ten");
    // buf and len start at a sentinel and 12345 so a test can tell whether a call wrote its
    // outputs.
    char sentinel = 0;
    char *buf = &sentinel;
    unsigned int len = 12345;
};

TEST_F(ReadFileTest, WholeFileFromOffsets)
{
    // Offsets 0 to 9 return the rest of the file; an offset at or past the end, or a negative one,
    // fails with UTIL_ERR_FILE_READ.
    const struct {
        int offset;
        unsigned int result;
        const char *content;
    } cases[] = {
        {0, UTIL_OK, "0123456789"}, {4, UTIL_OK, "456789"}, {9, UTIL_OK, "9"},
        {10, UTIL_ERR_FILE_READ, nullptr}, {11, UTIL_ERR_FILE_READ, nullptr},
        {-1, UTIL_ERR_FILE_READ, nullptr},
    };
    for (const auto &c : cases) {
        // Reset for each case because a successful case leaves buf pointing at a heap buffer it
        // then frees.
        buf = &sentinel;
        len = 12345;
        EXPECT_EQ(c.result, ZAN_UTIL_ReadFileToBufWithOffset(ten.c_str(), &buf, &len, c.offset)) << c.offset;
        if (c.content == nullptr) {
            EXPECT_EQ(&sentinel, buf); // outputs untouched on failure
            EXPECT_EQ(12345u, len);
            continue;
        }
        EXPECT_EQ(std::string(c.content).size(), len);
        // One byte past len is compared, so the terminating NUL is checked too; offset 4 gives len
        // 6 and the seven bytes "456789\0".
        EXPECT_EQ(std::string(c.content, len + 1), std::string(buf, len + 1));
        free(buf);
    }
}

TEST_F(ReadFileTest, AliasesAndOptionalOutputs)
{
    // The length output may be null; the _Ex form with offset 7 reads "789".
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBuf(ten.c_str(), &buf, nullptr));
    EXPECT_STREQ("0123456789", buf);
    free(buf);
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBuf_Ex(ten.c_str(), &buf, &len, 7));
    EXPECT_STREQ("789", buf);
    free(buf);
    // With a null buffer output only the length is reported, here 10.
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBuf(ten.c_str(), nullptr, &len));
    EXPECT_EQ(10u, len);
}

TEST_F(ReadFileTest, MissingEmptyAndLinkedFiles)
{
    // A missing file or null path is an invalid parameter, while an empty file fails as a read
    // error and leaves buf unchanged.
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadFileToBuf(dir.File("missing").c_str(), &buf, &len));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadFileToBuf(nullptr, &buf, &len));
    rzd::test::WriteFile(dir.File("empty"), "");
    EXPECT_EQ(UTIL_ERR_FILE_READ, ZAN_UTIL_ReadFileToBuf(dir.File("empty").c_str(), &buf, &len));
    EXPECT_EQ(&sentinel, buf);
    // Reading goes through a symbolic link to the file it names.
    ASSERT_EQ(0, symlink(ten.c_str(), dir.File("link").c_str()));
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBuf(dir.File("link").c_str(), &buf, &len));
    EXPECT_STREQ("0123456789", buf);
    free(buf);
}

TEST_F(ReadFileTest, DefaultLimitCountsTheNul)
{
    // The default limit of 8388608 bytes includes the NUL: 8388607 bytes need 8388608 and fit,
    // 8388608 bytes need 8388609, the figure the refusal prints.
    const std::string fits = SizedFile("fits", 8388607), over = SizedFile("over", 8388608);
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBuf(fits.c_str(), &buf, &len));
    EXPECT_EQ(8388607u, len);
    EXPECT_EQ('\0', buf[len]);
    free(buf);
    buf = &sentinel;
    StdoutCapture out;
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadFileToBuf(over.c_str(), &buf, &len));
    EXPECT_EQ(kOversize + "8388609\n", out.Take());
    EXPECT_EQ(&sentinel, buf);
}

TEST_F(ReadFileTest, GivenLimitCountsTheNul)
{
    // The given limit counts the NUL the same way: 99 bytes need 100 and fit, 100 bytes need the
    // 101 printed.
    const std::string fits = SizedFile("99", 99), over = SizedFile("100", 100);
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBufLimit(fits.c_str(), &buf, &len, 100));
    EXPECT_EQ(99u, len);
    free(buf);
    StdoutCapture out;
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadFileToBufLimit(over.c_str(), &buf, &len, 100));
    EXPECT_EQ(kOversize + "101\n", out.Take());
    ASSERT_EQ(UTIL_OK, ZAN_UTIL_ReadFileToBufLimit(over.c_str(), &buf, &len, 0)); // 0: the default
    EXPECT_EQ(100u, len);
    free(buf);
}

TEST_F(ReadFileTest, PartReads)
{
    // size counts the NUL: size 4 reads "012", size 10 reads nine bytes, size 11 the whole file,
    // offset 8 with size 20 just "89"; size 1 leaves no room for data, while a size of 0 or below
    // and an offset at the end or negative are invalid.
    const struct {
        int size, offset;
        unsigned int result;
        const char *content;
    } cases[] = {
        {4, 0, UTIL_OK, "012"},       {20, 8, UTIL_OK, "89"},
        {11, 0, UTIL_OK, "0123456789"}, {10, 0, UTIL_OK, "012345678"},
        {3, 9, UTIL_OK, "9"},         {1, 0, UTIL_ERR_FILE_READ, nullptr},
        {0, 0, UTIL_ERR_PARA_INVALID, nullptr}, {-1, 0, UTIL_ERR_PARA_INVALID, nullptr},
        {4, 10, UTIL_ERR_PARA_INVALID, nullptr}, {4, -1, UTIL_ERR_PARA_INVALID, nullptr},
    };
    for (const auto &c : cases) {
        char part[32];
        // Filling with '#' shows whether anything was written past the NUL.
        memset(part, '#', sizeof part);
        // len is reset each time because failing cases must leave it at 12345.
        len = 12345;
        EXPECT_EQ(c.result, ZAN_UTIL_ReadPartFile(ten.c_str(), part, &len, c.size, c.offset))
            << c.size << "@" << c.offset;
        if (c.content == nullptr) {
            EXPECT_EQ(12345u, len);
            continue;
        }
        EXPECT_STREQ(c.content, part);
        EXPECT_EQ(std::string(c.content).size(), len);
        EXPECT_EQ('#', part[len + 1]); // nothing written past the NUL
    }
    char part[4];
    // A null part buffer or a missing file is refused, but a null length output is accepted.
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadPartFile(ten.c_str(), nullptr, &len, 4, 0));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ReadPartFile(dir.File("missing").c_str(), part, &len, 4, 0));
    EXPECT_EQ(UTIL_OK, ZAN_UTIL_ReadPartFile(ten.c_str(), part, nullptr, 4, 0));
}

TEST_F(ReadFileTest, FileTell)
{
    // The result is the file's size in bytes, -1 for a missing file or null path and 0 for an
    // empty file.
    EXPECT_EQ(10, ZAN_UTIL_FileTell(ten.c_str()));
    EXPECT_EQ(-1, ZAN_UTIL_FileTell(dir.File("missing").c_str()));
    EXPECT_EQ(-1, ZAN_UTIL_FileTell(nullptr));
    rzd::test::WriteFile(dir.File("empty"), "");
    EXPECT_EQ(0, ZAN_UTIL_FileTell(dir.File("empty").c_str()));
}

} // namespace
