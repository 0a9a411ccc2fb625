// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// size counts the NUL, and each call writes size - 1 alphanumeric characters, so the smallest size
// accepted is 2.
TEST(GenRandom, StringsAreAlphanumeric)
{
    char buffer[4096];
    for (unsigned int size : {2u, 17u, 4096u}) {
        memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(0u, ZAN_UTIL_GenRandomStr(buffer, size));
        EXPECT_EQ(size - 1, strlen(buffer));
        for (unsigned int i = 0; i + 1 < size; ++i)
            ASSERT_TRUE(isalnum(static_cast<unsigned char>(buffer[i]))) << buffer[i];
    }
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_GenRandomStr(buffer, 1));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_GenRandomStr(buffer, 0));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_GenRandomStr(nullptr, 8));
}

TEST(GenRandom, BufferArguments)
{
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Length 0 succeeds with nothing to do, and a negative length is refused before any byte is
    // written.
    EXPECT_EQ(0u, ZAN_UTIL_GenRandomBuffer(buffer, 0));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_GenRandomBuffer(buffer, -1));
    EXPECT_EQ(0, memcmp(before, buffer, sizeof buffer));
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_GenRandomBuffer(nullptr, 4));
    EXPECT_EQ(0u, ZAN_UTIL_GenRandomBuffer(buffer, sizeof buffer));
}

// Runs body with /dev replaced by an empty directory; body gets its path so
// it can lay device fixtures as plain files.
void WithFakeDev(const std::function<void(const std::string &)> &body)
{
    RZD_IN_MOUNT_NAMESPACE([&body] {
        rzd::test::TempDir dev;
        // An ASSERT inside the lambda only returns from the lambda, so body is skipped when the
        // bind fails.
        ASSERT_TRUE(rzd::test::BindDirectory(dev.path(), "/dev"));
        body(dev.path());
    });
}

// With neither /dev/urandom nor /dev/random present, the buffer and string forms report
// UTIL_ERR_FILE_OPEN. The integer and short forms instead return the fixed values 65545 and 9.
TEST(GenRandomDevice, NeitherDeviceOpens)
{
    WithFakeDev([](const std::string &) {
        unsigned char buffer[4];
        char text[8];
        EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_GenRandomBuffer(buffer, sizeof buffer));
        EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_GenRandomStr(text, sizeof text));
        EXPECT_EQ(65545u, ZAN_UTIL_GenRandomInteger());
        EXPECT_EQ(9, ZAN_UTIL_GenRandomshort());
    });
}

// Bytes are folded as value * 257 + byte with 32-bit wraparound. 01 00 00 00 gives 257 cubed,
// which is 16974593. Four 0xFF bytes give 255 * 17040900 = 4345429500, which wraps to 0x0301FDFC.
TEST(GenRandomDevice, IntegersComposeBytesTimes257)
{
    WithFakeDev([](const std::string &dev) {
        struct Case {
            std::string bytes;
            unsigned int integer;
        } const cases[] = {
            {std::string("\0\0\x01\0", 4), 257},
            {std::string("\x01\0\0\0", 4), 16974593},
            {"\xff\xff\xff\xff", 0x0301FDFC},
        };
        for (const auto &c : cases) {
            ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", c.bytes));
            EXPECT_EQ(c.integer, ZAN_UTIL_GenRandomInteger());
        }
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", "\xff\xff"));
        // The short form folds two bytes the same way in 16 bits: 255 * 257 + 255 = 65790 wraps to
        // 254.
        EXPECT_EQ(254, ZAN_UTIL_GenRandomshort());
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", std::string("\x01\0", 2)));
        EXPECT_EQ(257, ZAN_UTIL_GenRandomshort());
    });
}

// Device bytes are base64-encoded and '+' and '/' become '0'. With size 6 only the first five
// characters, "+/+/A", are kept, which gives "0000A".
TEST(GenRandomDevice, StringMapsPlusAndSlashToZero)
{
    WithFakeDev([](const std::string &dev) {
        // Encodes as "+/+/AABB".
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", std::string("\xfb\xff\xbf\0\0\x41", 6)));
        char text[8];
        memset(text, 'x', sizeof text);
        EXPECT_EQ(0u, ZAN_UTIL_GenRandomStr(text, 6));
        EXPECT_STREQ("0000A", text);
    });
}

// /dev/random is read only while /dev/urandom is missing. Once urandom exists it is preferred, as
// the second result of 254 shows.
TEST(GenRandomDevice, FallsBackToRandomOnlyWhenUrandomIsMissing)
{
    WithFakeDev([](const std::string &dev) {
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/random", std::string("\x01\0", 2)));
        EXPECT_EQ(257, ZAN_UTIL_GenRandomshort());
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", "\xff\xff"));
        EXPECT_EQ(254, ZAN_UTIL_GenRandomshort());
    });
}

// A device that ends before the requested count is a read error for the buffer, string and integer
// forms. The short form returns 6 in that case, and an empty device is fine when nothing is asked
// for.
TEST(GenRandomDevice, ShortDeviceIsAReadError)
{
    WithFakeDev([](const std::string &dev) {
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", "\x07\x07"));
        unsigned char buffer[4] = {0, 0, 0, 0};
        EXPECT_EQ(UTIL_ERR_FILE_READ, ZAN_UTIL_GenRandomBuffer(buffer, sizeof buffer));
        char text[4];
        EXPECT_EQ(UTIL_ERR_FILE_READ, ZAN_UTIL_GenRandomStr(text, sizeof text));
        EXPECT_EQ(UTIL_ERR_FILE_READ, ZAN_UTIL_GenRandomInteger());
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", "\x07"));
        EXPECT_EQ(6, ZAN_UTIL_GenRandomshort());
        ASSERT_TRUE(rzd::test::WriteFile(dev + "/urandom", ""));
        EXPECT_EQ(0u, ZAN_UTIL_GenRandomBuffer(buffer, 0));
    });
}

// The FIFO hands the reader only the two bytes already written on its first read, so the buffer
// holds all four only if the function keeps reading.
TEST(GenRandomDevice, PartialReadsAreResumed)
{
    WithFakeDev([](const std::string &dev) {
        const std::string fifo = dev + "/urandom";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        // The writer delivers the bytes in two pieces, the second once the
        // reader has taken the first: its first read is a partial one.
        std::thread writer([&fifo] {
            // Opening a FIFO for writing blocks until a reader opens it, so the writer starts only
            // once GenRandomBuffer opens the device.
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            EXPECT_EQ(2, write(fd, "\x01\x02", 2));
            // FIONREAD reports the bytes still waiting in the FIFO, and the rest is sent only once
            // that count drops to zero. A failing ioctl also ends the wait.
            for (int unread = 2; ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(2, write(fd, "\x03\x04", 2));
            close(fd);
        });
        unsigned char buffer[4] = {0, 0, 0, 0};
        EXPECT_EQ(0u, ZAN_UTIL_GenRandomBuffer(buffer, sizeof buffer));
        // Joined before the comparison so that the writer's own expectations have run and its end
        // of the FIFO is closed.
        writer.join();
        const unsigned char expected[4] = {1, 2, 3, 4};
        EXPECT_EQ(0, memcmp(expected, buffer, sizeof buffer));
    });
}

} // namespace
