// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// White space is removed from both ends in place and the text is moved to the start. Every byte
// between the new end and the old NUL is set to NUL. 0xA0 is not white space.
TEST(StrTrim, RemovesWhiteSpaceAndClearsTail)
{
    struct Case {
        const char *text;
        const char *trimmed;
    } const cases[] = {
        {" \t ab c \r\n", "ab c"}, {"a   ", "a"}, {"   ", ""}, {"", ""},
        {"\v\fa", "a"},            {"abc", "abc"}, {"\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto &c : cases) {
        char buffer[32];
        memset(buffer, 'z', sizeof buffer);
        const size_t length = strlen(c.text);
        memcpy(buffer, c.text, length + 1);
        // Returns its argument.
        EXPECT_EQ(buffer, ZAN_UTIL_StrTrim(buffer));
        EXPECT_STREQ(c.trimmed, buffer);
        for (size_t i = strlen(c.trimmed); i < length; ++i)
            EXPECT_EQ('\0', buffer[i]) << "stale byte " << i << " of \"" << c.text << "\"";
        // The byte after the original NUL must keep its 'z', so nothing past the old text is
        // written.
        EXPECT_EQ('z', buffer[length + 1]);
    }
    EXPECT_EQ(nullptr, ZAN_UTIL_StrTrim(nullptr));
}

// The source is copied as at most size - 1 characters plus a NUL. One final line feed is dropped
// only when the whole source fit, so "ab\n\n" at size 4 copies "ab\n" and keeps that line feed.
TEST(GetRidOfNewlineSign, DropsOneFinalLineFeedOfCompleteCopy)
{
    struct Case {
        const char *source;
        unsigned int size;
        const char *result;
    } const cases[] = {
        {"abc\n", 16, "abc"}, {"abc\n\n", 16, "abc\n"}, {"abc", 16, "abc"},
        {"abc\n", 5, "abc"},  {"abc\n", 4, "abc"},      {"ab\n\n", 4, "ab\n"},
        {"\n", 2, ""},        {"", 16, ""},             {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        char destination[16];
        memset(destination, 'z', sizeof destination);
        ZAN_UTIL_GetRidOfNewlineSign(c.source, destination, c.size);
        EXPECT_STREQ(c.result, destination) << "size " << c.size;
    }
    char destination[4] = "xyz";
    // Size 0 and a null source leave the destination as it was, and a null destination must not be
    // written.
    ZAN_UTIL_GetRidOfNewlineSign("a", destination, 0);
    ZAN_UTIL_GetRidOfNewlineSign(nullptr, destination, 4);
    EXPECT_STREQ("xyz", destination);
    ZAN_UTIL_GetRidOfNewlineSign("a", nullptr, 4);
}

TEST(GetRidOfLastdot, OnlyAtTheGivenLength)
{
    char text[] = "example.";
    // Only the character at index length - 1 is checked, so 7 looks at 'e' and changes nothing,
    // and 0 checks nothing.
    ZAN_UTIL_GetRidOfLastdot(text, 7);
    EXPECT_STREQ("example.", text);
    ZAN_UTIL_GetRidOfLastdot(text, 0);
    EXPECT_STREQ("example.", text);
    ZAN_UTIL_GetRidOfLastdot(text, 8);
    EXPECT_STREQ("example", text);
    char dots[] = "a..";
    // A call removes one dot, so "a.." keeps its first.
    ZAN_UTIL_GetRidOfLastdot(dots, 3);
    EXPECT_STREQ("a.", dots);
    ZAN_UTIL_GetRidOfLastdot(nullptr, 3);
}

// Each emptied path contains "./" somewhere and each kept one does not, "a/.." included.
TEST(StripSlashes, EmptiesPathsWithDotSteps)
{
    struct Case {
        const char *path;
        bool emptied;
    } const cases[] = {
        {"a/./b", true},  {"./a", true},       {"x./y", true},   {"../etc/passwd", true},
        {"a/../b", true}, {"a/..", false},     {".hidden", false}, {"/var/log/x.log", false},
    };
    for (const auto &c : cases) {
        char buffer[32];
        strcpy(buffer, c.path);
        ZAN_UTIL_StripSlashes(buffer);
        EXPECT_STREQ(c.emptied ? "" : c.path, buffer) << c.path;
    }
    ZAN_UTIL_StripSlashes(nullptr);
}

TEST(StrCase, UpperAndLowerInPlace)
{
    char text[] = "MiXed 1-z";
    // Both functions change the text in place and return it. Only ASCII letters change, so bytes
    // above 0x7F stay as they are.
    EXPECT_EQ(text, ZAN_STR_Upper(text));
    EXPECT_STREQ("MIXED 1-Z", text);
    EXPECT_EQ(text, ZAN_STR_Lower(text));
    EXPECT_STREQ("mixed 1-z", text);
    char high[] = "\xe9\xc9\xff"; // no letters outside ASCII
    EXPECT_STREQ("\xe9\xc9\xff", ZAN_STR_Upper(high));
    EXPECT_STREQ("\xe9\xc9\xff", ZAN_STR_Lower(high));
    EXPECT_EQ(nullptr, ZAN_STR_Upper(nullptr));
    EXPECT_EQ(nullptr, ZAN_STR_Lower(nullptr));
}

TEST(IsContainsControlChar, OnlyBytesOneToThirtyOne)
{
    EXPECT_EQ(1u, ZAN_UTIL_IsContainsControlChar("a\tb"));
    EXPECT_EQ(1u, ZAN_UTIL_IsContainsControlChar("\x01"));
    EXPECT_EQ(1u, ZAN_UTIL_IsContainsControlChar("ab\x1f"));
    // DEL (0x7F) and bytes with the top bit set fall outside 1 to 31 and are not counted.
    EXPECT_EQ(0u, ZAN_UTIL_IsContainsControlChar("\x7f\x80\xff"));
    EXPECT_EQ(0u, ZAN_UTIL_IsContainsControlChar("plain text ~"));
    EXPECT_EQ(0u, ZAN_UTIL_IsContainsControlChar(""));
    EXPECT_EQ(0u, ZAN_UTIL_IsContainsControlChar(nullptr));
}

// The first size is for the returned block. Each following pointer address receives the start of
// the next block and is followed by that block's size, and a null address ends the list. Here 3 +
// 5 + 4 = 12 zeroed bytes hold p at offset 3 and q at offset 8.
TEST(CallocVarg, BlocksFollowEachOtherZeroed)
{
    void *p = nullptr;
    void *q = nullptr;
    auto *base = static_cast<unsigned char *>(
        __ZAN_UTIL_CallocVarg(3, &p, 5u, &q, 4u, static_cast<void **>(nullptr)));
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(base + 3, p);
    EXPECT_EQ(base + 8, q);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(0, base[i]);
    free(base);
}

// The total may be at most 0xA00000 bytes, 10 MiB: 0xA00000 + 1 is refused, while 0x9FFFFF + 1 =
// 0xA00000 is accepted.
TEST(CallocVarg, TotalAboveTenMiBIsRefused)
{
    void *p = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(nullptr,
              __ZAN_UTIL_CallocVarg(0xA00000, &p, 1u, static_cast<void **>(nullptr)));
    EXPECT_EQ(reinterpret_cast<void *>(0x1), p);
    // Sizes that would wrap a 32-bit sum are refused as well.
    EXPECT_EQ(nullptr, __ZAN_UTIL_CallocVarg(0xFFFFFFFFu, &p, 2u, static_cast<void **>(nullptr)));
    // In 32 bits these sums wrap to 1 and to 0, yet both are refused, and p is still untouched.
    EXPECT_EQ(nullptr, __ZAN_UTIL_CallocVarg(16, &p, 0xFFFFFFF0u, static_cast<void **>(nullptr)));
    EXPECT_EQ(reinterpret_cast<void *>(0x1), p);
    void *limit = __ZAN_UTIL_CallocVarg(0x9FFFFF, &p, 1u, static_cast<void **>(nullptr));
    ASSERT_NE(nullptr, limit);
    EXPECT_EQ(static_cast<char *>(limit) + 0x9FFFFF, p);
    free(limit);
}

} // namespace
