// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// size counts the NUL, and only whole two-digit bytes are written, at most (size - 1) / 2 of them.
// So size 6 gives 5 / 2 = 2 bytes, "01ab", while sizes 1 and 2 give an empty string.
TEST(Hex2Str, WritesWholeBytesThatFit)
{
    const unsigned char source[] = {0x01, 0xAB, 0xFF};
    struct Case {
        int size;
        int length;
        const char *text;
    } const cases[] = {
        {7, 3, "01abff"}, {8, 3, "01abff"}, {6, 3, "01ab"}, {5, 3, "01ab"},
        {3, 3, "01"},     {2, 3, ""},       {1, 3, ""},     {7, 0, ""},
        {7, -1, ""},      {7, 1, "01"},
    };
    for (const auto &c : cases) {
        char destination[16];
        memset(destination, 'z', sizeof destination);
        ZAN_UTIL_Hex2Str(destination, c.size, source, c.length);
        EXPECT_STREQ(c.text, destination) << "size " << c.size << " length " << c.length;
        // The byte at index size must keep its 'z', so the NUL always lands inside the given size.
        EXPECT_EQ('z', destination[c.size]) << "wrote past size " << c.size;
    }
}

TEST(Hex2Str, NothingWrittenWithoutRoomOrSource)
{
    const unsigned char source[] = {0x01};
    char destination[4] = "xyz";
    // A size of zero or below writes nothing, not even a NUL.
    ZAN_UTIL_Hex2Str(destination, 0, source, 1);
    ZAN_UTIL_Hex2Str(destination, -3, source, 1);
    EXPECT_STREQ("xyz", destination);

    rzd::test::StdoutCapture out;
    // Each null argument prints the same line, so the capture holds it twice, and the destination
    // keeps its old contents.
    ZAN_UTIL_Hex2Str(destination, 4, nullptr, 1);
    ZAN_UTIL_Hex2Str(nullptr, 4, source, 1);
    EXPECT_EQ("ZAN_UTIL_Hex2Str pcsrc is empty\nZAN_UTIL_Hex2Str pcsrc is empty\n", out.Take());
    EXPECT_STREQ("xyz", destination);
}

// A step changes the last digit and carries or borrows across colons. Letters come out in upper
// case. Lower-case input is stepped as plain characters, so "5f" becomes "5g". The wrapping steps
// still write the wrapped address but return 0x026F0001.
TEST(MacStep, CarriesBorrowsAndWraps)
{
    using Step = unsigned int (*)(char *, int);
    struct Case {
        Step step;
        const char *before;
        const char *after;
        unsigned int result;
    } const cases[] = {
        {ZAN_UTIL_MacIncrease, "00:11:22:33:44:FF", "00:11:22:33:45:00", 0},
        {ZAN_UTIL_MacIncrease, "00:11:22:33:44:59", "00:11:22:33:44:5A", 0},
        {ZAN_UTIL_MacIncrease, "00:11:22:33:44:5A", "00:11:22:33:44:5B", 0},
        {ZAN_UTIL_MacIncrease, "00:FF:FF:FF:FF:FF", "01:00:00:00:00:00", 0},
        {ZAN_UTIL_MacIncrease, "FF:FF:FF:FF:FF:FF", "00:00:00:00:00:00", 0x026F0001},
        {ZAN_UTIL_MacIncrease, "00:11:22:33:44:5f", "00:11:22:33:44:5g", 0}, // not validated
        {ZAN_UTIL_MacDecrease, "00:11:22:33:45:00", "00:11:22:33:44:FF", 0},
        {ZAN_UTIL_MacDecrease, "00:11:22:33:44:5A", "00:11:22:33:44:59", 0},
        {ZAN_UTIL_MacDecrease, "01:00:00:00:00:00", "00:FF:FF:FF:FF:FF", 0},
        {ZAN_UTIL_MacDecrease, "00:00:00:00:00:00", "FF:FF:FF:FF:FF:FF", 0x026F0001},
    };
    for (const auto &c : cases) {
        // Eighteen bytes, seventeen characters plus NUL, is the only size the functions accept.
        char mac[18];
        strcpy(mac, c.before);
        EXPECT_EQ(c.result, c.step(mac, sizeof mac)) << c.before;
        EXPECT_STREQ(c.after, mac) << c.before;
    }
}

TEST(MacStep, RefusesNullAndWrongSize)
{
    char mac[] = "00:11:22:33:44:FF";
    // Sizes 17 and 19 are refused with 0x026F0000, and the text stays as it was.
    EXPECT_EQ(0x026F0000u, ZAN_UTIL_MacIncrease(mac, 17));
    EXPECT_EQ(0x026F0000u, ZAN_UTIL_MacDecrease(mac, 19));
    EXPECT_STREQ("00:11:22:33:44:FF", mac);
    EXPECT_EQ(0x026F0000u, ZAN_UTIL_MacIncrease(nullptr, 18));
    EXPECT_EQ(0x026F0000u, ZAN_UTIL_MacDecrease(nullptr, 18));
}

} // namespace
