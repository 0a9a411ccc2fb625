// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each character is wrapped in single quotes, except a single quote, which is wrapped in double
// quotes. So n characters become 3n plus a NUL, and out must hold that much since no size is
// passed.
TEST(ShellQuote, EveryCharacterBecomesThree)
{
    struct Case {
        const char *source;
        const char *quoted;
    } const cases[] = {
        {"ab", "'a''b'"},
        {"a b", "'a'' ''b'"},
        {"'", "\"'\""},
        {"it's", "'i''t'\"'\"'s'"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        memset(out, 'x', sizeof out);
        // Returns 1 on success, the empty string included, which yields an empty result.
        EXPECT_EQ(1u, ZAN_UTIL_ConvertStrToShellStr(c.source, out)) << c.source;
        EXPECT_STREQ(c.quoted, out) << c.source;
    }
    char out[4] = "xyz";
    EXPECT_EQ(0u, ZAN_UTIL_ConvertStrToShellStr(nullptr, out));
    EXPECT_STREQ("xyz", out);
    EXPECT_EQ(0u, ZAN_UTIL_ConvertStrToShellStr("a", nullptr));
}

// size counts the NUL, and only whole three-character groups are written, so 10 holds three groups
// and 13 holds all four. A size that fits no group is refused and leaves the destination
// untouched. "abcd" at size 4 is refused too, even though "ab" at size 4 yields "'a'".
TEST(ShellQuote, BoundedFormConvertsWholeCharactersOnly)
{
    struct Case {
        const char *source;
        unsigned int size;
        unsigned int result;
        const char *quoted; // null: destination untouched
    } const cases[] = {
        {"ab", 4, 1, "'a'"},
        {"abcd", 10, 1, "'a''b''c'"},
        {"abcd", 13, 1, "'a''b''c''d'"},
        {"ab", 3, 0, nullptr},
        {"abcd", 4, 0, nullptr},
        {"'", 5, 1, "\"'\""},
    };
    for (const auto &c : cases) {
        char out[32];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(c.result, ZAN_UTIL_SaveConvertStrToShellStr(c.source, out, c.size))
            << c.source << " size " << c.size;
        if (c.quoted != nullptr) {
            EXPECT_STREQ(c.quoted, out);
            EXPECT_LT(strlen(out), c.size);
        } else {
            EXPECT_EQ('x', out[0]);
        }
        // Bytes from index size onward must keep their fill, whatever the result.
        for (size_t i = c.size; i < sizeof out; ++i)
            ASSERT_EQ('x', out[i]) << "wrote past size " << c.size;
    }
    char out[8];
    EXPECT_EQ(0u, ZAN_UTIL_SaveConvertStrToShellStr(nullptr, out, sizeof out));
    EXPECT_EQ(0u, ZAN_UTIL_SaveConvertStrToShellStr("a", nullptr, sizeof out));
}

TEST(ShellValidation, ExactlyThirteenSpecialCharacters)
{
    // The thirteen bytes are space, both quote marks, pipe, ampersand, semicolon, dollar, both
    // angle brackets, backtick, backslash, line feed and exclamation mark.
    const std::string special = " '\"|&;$><`\\\n!";
    // Byte 0 is skipped because it would end the text. Each byte sits between two letters, so its
    // place at either end of the text plays no part.
    for (int c = 1; c < 256; ++c) {
        const char text[] = {'a', static_cast<char>(c), 'b', '\0'};
        const unsigned int expected = special.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(expected, ZAN_VALID_HasSpecialChar(text)) << "byte " << c;
    }
    EXPECT_EQ(0u, ZAN_VALID_HasSpecialChar("/var/tmp/file-1.log"));
    EXPECT_EQ(0u, ZAN_VALID_HasSpecialChar(nullptr));
}

// A value that passes the check must reach the command as the one argument it
// was: every byte the parser splits at (or treats as quoting or escaping) is
// refused.
TEST(ShellValidation, CmdArgsAcceptsOnlyWhatParsesAsOneArgument)
{
    for (int c = 1; c < 256; ++c) {
        const char text[] = {'a', static_cast<char>(c), 'b', '\0'};
        char **argv = nullptr;
        int argc = 0;
        // The reference: a value counts as one argument when the parser returns 0 and yields
        // exactly one argument equal to the whole text.
        const bool oneWord = ZAN_UTIL_ParseArgsEx(text, &argv, &argc, nullptr) == 0 && argc == 1 &&
                             strcmp(argv[0], text) == 0;
        ZAN_UTIL_FreeArgs(argv);
        const bool special = ZAN_VALID_HasSpecialChar(text) != 0;
        EXPECT_EQ(oneWord && !special, ZAN_VALID_CmdArgs(text) == 1) << "byte " << c;
    }
    // Tab and carriage return are outside the special set, yet these values are refused, because
    // they fail the parse rule.
    EXPECT_EQ(0u, ZAN_VALID_CmdArgs("a\tb"));
    EXPECT_EQ(0u, ZAN_VALID_CmdArgs("nogroup\r/etc/shadow"));
    EXPECT_EQ(1u, ZAN_VALID_CmdArgs("/var/tmp/file-1.log"));
    EXPECT_EQ(0u, ZAN_VALID_CmdArgs(nullptr));
    // The empty string passes, so an empty argument is not refused here.
    EXPECT_EQ(1u, ZAN_VALID_CmdArgs(""));
}

TEST(ShellValidation, CaseInsensitiveSearch)
{
    const char *text = "Hello World";
    EXPECT_EQ(text + 6, ZAN_GNU_StrCaseStr(text, "wORLD"));
    // An empty needle matches at the start of the text.
    EXPECT_EQ(text, ZAN_GNU_StrCaseStr(text, ""));
    EXPECT_EQ(nullptr, ZAN_GNU_StrCaseStr(text, "worlds"));
}

} // namespace
