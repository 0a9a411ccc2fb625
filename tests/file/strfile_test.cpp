// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using rzd::test::StdoutCapture;
using rzd::test::TempDir;

const std::string kOversize = "error: not host tool, but malloc 8M, return NULL, malloc len=";

TEST(StrFileOpenTest, CapacityDefaultsAndLimit)
{
    const struct {
        int requested;
        int capacity;
    } cases[] = {{0, 2048}, {-5, 2048}, {1, 1}, {100, 100}, {8388608, 8388608}};
    for (const auto &c : cases) {
        UtilStrFile *f = ZAN_UTIL_StrFileOpen(c.requested);
        ASSERT_NE(nullptr, f) << c.requested;
        EXPECT_EQ(UTIL_STRFILE_MEM, f->type);
        EXPECT_EQ(c.capacity, f->size);
        EXPECT_EQ(0, f->len);
        EXPECT_STREQ("", ZAN_UTIL_StrFileBuffer(f));
        ZAN_UTIL_StrFileClose(f);
    }
    StdoutCapture out;
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileOpen(8388609));
    EXPECT_EQ(kOversize + "8388609\n", out.Take());
}

TEST(StrFileOpenTest, WithBufferHoldsACopyAndIsFull)
{
    char text[] = "wan0 up";
    // The text is copied: changing text[0] afterwards leaves the buffer unchanged, and both len
    // and size equal the string length, 7.
    UtilStrFile *f = ZAN_UTIL_StrFileOpenWithBuffer(text);
    ASSERT_NE(nullptr, f);
    text[0] = 'X';
    EXPECT_STREQ("wan0 up", ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(7, f->len);
    EXPECT_EQ(7, f->size);
    EXPECT_EQ(7u, ZAN_UTIL_StrFileTell(f));
    // len == size: a full buffer takes no text and is not grown.
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(f, "more"));
    EXPECT_EQ(7, f->size);
    // Flush sets the length back to 0, so the next text is written from the start of the same
    // seven-byte buffer.
    ZAN_UTIL_StrFileFlush(f);
    EXPECT_EQ(0u, ZAN_UTIL_StrFileTell(f));
    EXPECT_EQ(3, ZAN_UTIL_StrFilePrintf(f, "%s", "lan"));
    EXPECT_STREQ("lan", ZAN_UTIL_StrFileBuffer(f));
    ZAN_UTIL_StrFileClose(f);
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileOpenWithBuffer(nullptr));
}

TEST(StrFilePrintfTest, GrowsInStepsAndKeepsContent)
{
    UtilStrFile *f = ZAN_UTIL_StrFileOpen(0);
    ASSERT_NE(nullptr, f);
    // "ab=7" uses 4 of the default 2048 bytes; adding 2996 makes 3000, past the capacity, so the
    // buffer grows by one step of 20480 to 22528.
    EXPECT_EQ(4, ZAN_UTIL_StrFilePrintf(f, "%s=%d", "ab", 7));
    const std::string big(2996, 'x');
    // The text no longer fits: the arguments are formatted again after growing.
    EXPECT_EQ(2996, ZAN_UTIL_StrFilePrintf(f, "%s", big.c_str()));
    EXPECT_EQ(3000, f->len);
    EXPECT_EQ(22528, f->size);
    const char *buf = ZAN_UTIL_StrFileBuffer(f);
    // The grown buffer stays NUL-terminated right after the 3000 bytes of content.
    EXPECT_EQ('\0', buf[3000]);
    EXPECT_EQ("ab=7" + big, std::string(buf));
    ZAN_UTIL_StrFileClose(f);
}

TEST(StrFilePrintfTest, GrowthStopsAtTwentyMebibytes)
{
    // A record made by hand, as close to the ceiling as one step allows.
    constexpr int kSize = 20971520 - 10000;
    auto *f = static_cast<UtilStrFile *>(calloc(1, sizeof(UtilStrFile)));
    f->type = UTIL_STRFILE_MEM;
    f->buf = calloc(kSize, 1);
    f->size = kSize;
    ZAN_UTIL_StrFilePrintf(f, "%s", "head");
    const std::string big(kSize, 'y');
    StdoutCapture out;
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(f, "%s", big.c_str()));
    EXPECT_EQ(kOversize + std::to_string(kSize + 20480) + "\n", out.Take());
    EXPECT_EQ(4, f->len);
    EXPECT_EQ(kSize, f->size);
    EXPECT_EQ(0, strncmp("head", ZAN_UTIL_StrFileBuffer(f), 4));
    ZAN_UTIL_StrFileClose(f);
}

TEST(StrFilePrintfTest, BadArgumentsAddNothing)
{
    UtilStrFile *f = ZAN_UTIL_StrFileOpen(16);
    // A null file or format adds nothing, returns 0 and does not grow the buffer.
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(nullptr, "x"));
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(f, nullptr));
    EXPECT_EQ(16, f->size);
    ZAN_UTIL_StrFileClose(f);
}

TEST(StrFileWriteBinTest, NeverGrowsAndRefusesAWholeBuffer)
{
    // Writes never grow the buffer: 256 bytes into an empty 256-byte buffer are refused, 200 fit,
    // and after them the remaining room takes 3 bytes but not 57.
    UtilStrFile *f = ZAN_UTIL_StrFileOpen(256);
    const std::string data(300, 'd');
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(f, data.data(), 256));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileWriteBin(f, data.data(), 200));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(f, data.data(), 57)); // room is 56
    EXPECT_EQ(1u, ZAN_UTIL_StrFileWriteBin(f, "abc", 3));
    EXPECT_EQ(203u, ZAN_UTIL_StrFileTell(f));
    // Bytes 199 to 202 hold the last 'd' of the first write and then "abc".
    EXPECT_EQ(0, memcmp("dabc", ZAN_UTIL_StrFileBuffer(f) + 199, 4));
    // A null data pointer or file writes nothing and returns 0.
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(f, nullptr, 1));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(nullptr, "a", 1));
    ZAN_UTIL_StrFileClose(f);
}

TEST(StrFileResizeTest, ReplacesBufferOrLeavesFileEmpty)
{
    UtilStrFile *f = ZAN_UTIL_StrFileOpen(32);
    ZAN_UTIL_StrFilePrintf(f, "text");
    // A size of 0 returns 1 and changes nothing, while -1 returns 0; 64 replaces the buffer with
    // an empty one of that size, dropping the old text.
    EXPECT_EQ(1u, ZAN_UTIL_StrFileReSize(f, 0)); // nothing done
    EXPECT_STREQ("text", ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileReSize(f, -1));
    EXPECT_STREQ("text", ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileReSize(f, 64));
    EXPECT_EQ(64, f->size);
    EXPECT_EQ(0u, ZAN_UTIL_StrFileTell(f));
    EXPECT_STREQ("", ZAN_UTIL_StrFileBuffer(f));

    StdoutCapture out;
    // A size past the limit returns 0 and leaves the file with no buffer and size 0; printf and
    // writes then add nothing until a resize within the limit, 100 of 100 here, gives it a buffer
    // again.
    EXPECT_EQ(0u, ZAN_UTIL_StrFileReSizeWithLimit(f, 101, 100));
    EXPECT_EQ(kOversize + "101\n", out.Take());
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(0, f->size);
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(f, "x"));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(f, "x", 1));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileReSizeWithLimit(f, 100, 100));
    EXPECT_EQ(1, ZAN_UTIL_StrFilePrintf(f, "x"));
    ZAN_UTIL_StrFileClose(f);
    // A null file also answers 1.
    EXPECT_EQ(1u, ZAN_UTIL_StrFileReSize(nullptr, 10));
}

TEST(StrFileSetLenTest, CutsWithinCapacityOnly)
{
    // Lengths of 8, the whole capacity, and -1 are refused and leave len at 6; 2 cuts the text to
    // "ab", and 7 is accepted though only two bytes hold text.
    UtilStrFile *f = ZAN_UTIL_StrFileOpen(8);
    ZAN_UTIL_StrFilePrintf(f, "abcdef");
    EXPECT_EQ(0u, ZAN_UTIL_StrFileSetLen(f, 8));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileSetLen(f, -1));
    EXPECT_EQ(6u, ZAN_UTIL_StrFileTell(f));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileSetLen(f, 2));
    EXPECT_STREQ("ab", ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileSetLen(f, 7));
    EXPECT_EQ(7u, ZAN_UTIL_StrFileTell(f));
    ZAN_UTIL_StrFileClose(f);
}

TEST(StrFileStreamTest, WritesThroughToTheFile)
{
    TempDir dir;
    const std::string path = dir.File("out.txt");
    rzd::test::WriteFile(path, "old content");
    // The file's old content is replaced: after the writes it holds only what was written.
    UtilStrFile *f = ZAN_UTIL_StrFileFOpen(path.c_str());
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(UTIL_STRFILE_STREAM, f->type);
    // printf returns the 8 characters written; a 3-byte write returns 1 and an empty one 0, so the
    // position is 8 plus 3.
    EXPECT_EQ(8, ZAN_UTIL_StrFilePrintf(f, "port %d\n", 80));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileWriteBin(f, "raw", 3));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileWriteBin(f, "raw", 0));
    EXPECT_EQ(11u, ZAN_UTIL_StrFileTell(f));
    // A stream file has no memory buffer; resizing returns 1 and setting the length is refused.
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileBuffer(f));
    EXPECT_EQ(1u, ZAN_UTIL_StrFileReSize(f, 100));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileSetLen(f, 1));
    ZAN_UTIL_StrFileFlush(f);
    EXPECT_EQ("port 80\nraw", rzd::test::ReadFile(path));
    ZAN_UTIL_StrFileClose(f);
    // A path in a missing directory or a null path gives no file.
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileFOpen(dir.File("missing/x").c_str()));
    EXPECT_EQ(nullptr, ZAN_UTIL_StrFileFOpen(nullptr));
}

class StrFileMappedTest : public ::testing::Test {
protected:
    // The ten-byte file is mapped shared and read-write, and a mapped record is built by hand
    // around the mapping and its open descriptor.
    void SetUp() override
    {
        const std::string path = dir.File("mapped");
        rzd::test::WriteFile(path, "0123456789");
        fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        map = mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(MAP_FAILED, map);
        file = static_cast<UtilStrFile *>(malloc(sizeof(UtilStrFile)));
        *file = UtilStrFile{UTIL_STRFILE_MAPPED, 0, map, fd};
    }
    TempDir dir;
    int fd = -1;
    void *map = nullptr;
    UtilStrFile *file = nullptr;
};

TEST_F(StrFileMappedTest, QueriedAndClosedButNeverResized)
{
    // The position reported is the ten-byte length of the mapped file.
    EXPECT_EQ(10u, ZAN_UTIL_StrFileTell(file));
    EXPECT_EQ(map, ZAN_UTIL_StrFileBuffer(file));
    // A binary write is accepted, but printf and setting the length are not.
    EXPECT_EQ(1u, ZAN_UTIL_StrFileWriteBin(file, "x", 1));
    EXPECT_EQ(0, ZAN_UTIL_StrFilePrintf(file, "x"));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileSetLen(file, 1));
    // The mapping is not heap memory: a resize leaves it in place.
    EXPECT_EQ(0u, ZAN_UTIL_StrFileReSize(file, 64));
    EXPECT_EQ(map, ZAN_UTIL_StrFileBuffer(file));
    EXPECT_EQ('0', static_cast<char *>(map)[0]);
    StdoutCapture out;
    ZAN_UTIL_StrFileClose(file);
    EXPECT_EQ("", out.Take());
    // Closing unmaps the file and closes its descriptor without printing.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)); // the descriptor was closed
}

TEST_F(StrFileMappedTest, CloseWithoutMappingReports)
{
    // With the mapping already removed and no buffer, closing prints "munmap error." but still
    // closes the descriptor.
    munmap(map, 10);
    file->buf = nullptr;
    StdoutCapture out;
    ZAN_UTIL_StrFileClose(file);
    EXPECT_EQ("munmap error.\n", out.Take());
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

// The result is the number of bytes read: 0 for an empty or missing file or null argument, with
// the output left unchanged for the empty and missing files.
TEST(StrFileToBufTest, ReadsWholeFilesUpToTheLimit)
{
    TempDir dir;
    const std::string empty = dir.File("empty"), ten = dir.File("ten"), big = dir.File("big");
    rzd::test::WriteFile(empty, "");
    rzd::test::WriteFile(ten, "0123456789");
    rzd::test::WriteFile(big, "");
    ASSERT_EQ(0, truncate(big.c_str(), 8388608));

    char sentinel = 0;
    char *out = &sentinel;
    EXPECT_EQ(0u, ZAN_UTIL_StrFileToBuf(empty.c_str(), &out));
    EXPECT_EQ(&sentinel, out);
    EXPECT_EQ(0u, ZAN_UTIL_StrFileToBuf(dir.File("missing").c_str(), &out));
    EXPECT_EQ(&sentinel, out);
    EXPECT_EQ(0u, ZAN_UTIL_StrFileToBuf(nullptr, &out));
    EXPECT_EQ(0u, ZAN_UTIL_StrFileToBuf(ten.c_str(), nullptr));

    ASSERT_EQ(10u, ZAN_UTIL_StrFileToBuf(ten.c_str(), &out));
    // Eleven bytes are compared so the NUL after the ten bytes of text is checked as well.
    EXPECT_EQ(std::string("0123456789", 11), std::string(out, 11));
    free(out);

    StdoutCapture capture;
    // A file of 8388608 bytes needs 8388609 with its NUL, past the limit, so the call prints that
    // size and sets the output to null.
    EXPECT_EQ(0u, ZAN_UTIL_StrFileToBuf(big.c_str(), &out));
    EXPECT_EQ(kOversize + "8388609\n", capture.Take());
    EXPECT_EQ(nullptr, out);
}

} // namespace
