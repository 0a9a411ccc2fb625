// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/alloc_failure.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Parsed {
    int result = -1;
    bool vectorNull = true;
    Args args;
    int argc = -1;
    std::string outFile = "<null>";
    std::string errFile = "<null>";
    int outAppend = -1;
    int errAppend = -1;
    int background = -1;
};

// Maps a null C string to "<null>" so that a null name and an empty argument, such as the one from
// "echo \"\"", compare differently in the expectations.
std::string Text(const char *s)
{
    return s != nullptr ? s : "<null>";
}

// Parses line with a record (or none), checks the vector's null end and
// releases everything.
Parsed Parse(const std::string &line, bool withSymbols = true)
{
    // result, argc and the three flags start at -1, so a value the parser never wrote cannot match
    // an expected 0 or 1. The names start at "<null>", the same text Text gives a null pointer, so
    // they stay "<null>" when no record is passed.
    Parsed p;
    // A non-null sentinel: vectorNull is true only if the parser itself stored null here.
    char **argv = reinterpret_cast<char **>(0x1); // must be overwritten
    UtilSymbols sym;
    // A non-zero byte pattern, so any field the parser leaves unset shows up as a wrong name or a
    // non-zero flag in the expectations.
    memset(&sym, 0x5a, sizeof sym); // must be cleared
    // Passing a null record makes the parser keep redirections and a trailing & as ordinary
    // arguments, as WithoutRecordLineEndStaysArguments shows.
    p.result = ZAN_UTIL_ParseArgsEx(line.c_str(), &argv, &p.argc, withSymbols ? &sym : nullptr);
    p.vectorNull = argv == nullptr;
    if (argv != nullptr) {
        for (int i = 0; i < p.argc; ++i)
            p.args.emplace_back(Text(argv[i]));
        // The vector must end with a null entry at index argc, beyond the counted arguments.
        EXPECT_EQ(nullptr, argv[p.argc]) << line;
    }
    // Called even when argv is null; FreeArgs.NullAndSymbolsNull shows that null is accepted.
    ZAN_UTIL_FreeArgs(argv);
    // The record is read before UtilFreeSymbols, because freeing sets the name pointers to null.
    if (withSymbols) {
        p.outFile = Text(sym.outFile);
        p.errFile = Text(sym.errFile);
        p.outAppend = sym.outAppend;
        p.errAppend = sym.errAppend;
        p.background = sym.background;
        UtilFreeSymbols(&sym);
    }
    return p;
}

// None of these lines has a line-end clause, so the record must stay empty. A leading "./" is
// dropped only from the first token: "x ./y" keeps it, while ".//a" gives "/a".
TEST(ParseArgsEx, Tokenising)
{
    struct Case {
        const char *line;
        Args args;
    } const cases[] = {
        {"  ls   -l\t/tmp  ", {"ls", "-l", "/tmp"}},
        {"echo \"a b\" 'c d'", {"echo", "a b", "c d"}},
        {"x\n\r\v\fy", {"x", "y"}},
        // Quoted sections join the text around them; empty quotes alone are
        // an empty argument.
        {"echo \"ab\"cd'ef'", {"echo", "abcdef"}},
        {"echo \"\" ''", {"echo", "", ""}},
        {"echo a\"\"b", {"echo", "ab"}},
        // Single quotes are literal.
        {"echo 'a\\b\"c'", {"echo", "a\\b\"c"}},
        // Double quotes: \" and \\ give one character, \n stays two.
        {"echo \"q\\\"q\" \"s\\\\s\" \"n\\n\"", {"echo", "q\"q", "s\\s", "n\\n"}},
        {"echo \"it's\"", {"echo", "it's"}},
        // Backslash outside quotes: \\ is one backslash, any other pair stays
        // and takes the meaning off its second character.
        {"a\\ b", {"a\\ b"}},
        {"a\\\\b", {"a\\b"}},
        {"echo a\\\"b", {"echo", "a\\\"b"}},
        {"echo a\\'b c", {"echo", "a\\'b", "c"}},
        {"echo a\\\tb", {"echo", "a\\\tb"}},
        {"echo a\\", {"echo", "a\\"}},
        {"echo \\\\", {"echo", "\\"}},
        // Backspace ends an argument but is not skipped between arguments.
        {"a\bb", {"a", "b"}},
        {"a \bb", {"a", "", "b"}},
        {"\bx", {"", "x"}},
        // High bytes and shell characters without meaning here are text.
        {"echo \xc3\xa9 a|b ;", {"echo", "\xc3\xa9", "a|b", ";"}},
        // Space, tab and backspace with the top bit set separate nothing.
        {"a\xa0\x89\x88" "b c", {"a\xa0\x89\x88" "b", "c"}},
        {"./run.sh x", {"run.sh", "x"}},
        {"x ./y", {"x", "./y"}},
        {".//a", {"/a"}},
    };
    for (const auto &c : cases) {
        const Parsed p = Parse(c.line);
        EXPECT_EQ(0, p.result) << c.line;
        EXPECT_EQ(c.args, p.args) << c.line;
        EXPECT_EQ(static_cast<int>(c.args.size()), p.argc) << c.line;
        EXPECT_EQ("<null>", p.outFile) << c.line;
        EXPECT_EQ("<null>", p.errFile) << c.line;
        // The three flags are checked together: their sum is 0 only when none of them is left at
        // the fill pattern or set to 1.
        EXPECT_EQ(0, p.outAppend + p.errAppend + p.background) << c.line;
    }
}

// Clauses are taken from the end of the line. A "2>&1" or "1>&2" copies the other stream's name.
// Tracing "cmd 2>&1 >> out" gives both names "out" and both append flags 1, while "cmd >> /tmp/log
// 2>&1 &" leaves errAppend at 0. A bare "1>>" takes ">" as its name.
TEST(ParseArgsEx, LineEnd)
{
    struct Case {
        const char *line;
        Args args;
        const char *outFile;
        const char *errFile;
        int outAppend, errAppend, background;
    } const cases[] = {
        {"cmd > /tmp/out 2>&1", {"cmd"}, "/tmp/out", "/tmp/out", 0, 0, 0},
        {"cmd >> /tmp/log 2>&1 &", {"cmd"}, "/tmp/log", "/tmp/log", 1, 0, 1},
        {"cmd 2>&1 > out", {"cmd"}, "out", "out", 0, 0, 0},
        {"cmd 2>&1 >> out", {"cmd"}, "out", "out", 1, 1, 0},
        {"cmd 1>&2 2> err", {"cmd"}, "err", "err", 0, 0, 0},
        {"cmd 2> err 1>&1", {"cmd"}, "err", "err", 0, 0, 0},
        {"cmd 1>&2", {"cmd"}, nullptr, nullptr, 0, 0, 0},
        {"cmd 2> err > out", {"cmd"}, "out", "err", 0, 0, 0},
        {"cmd 2>/tmp/err", {"cmd"}, nullptr, "/tmp/err", 0, 0, 0},
        {"cmd 2>>/tmp/err", {"cmd"}, nullptr, "/tmp/err", 0, 1, 0},
        {"cmd 1>o", {"cmd"}, "o", nullptr, 0, 0, 0},
        {"cmd >out", {"cmd"}, "out", nullptr, 0, 0, 0},
        {"cmd >>out", {"cmd"}, "out", nullptr, 1, 0, 0},
        {"cmd a> out", {"cmd", "a"}, "out", nullptr, 0, 0, 0},
        {"cmd a>> out", {"cmd", "a"}, "out", nullptr, 1, 0, 0},
        {"cmd 1> o", {"cmd"}, "o", nullptr, 0, 0, 0},
        {"cmd 1>> o", {"cmd"}, "o", nullptr, 1, 0, 0},
        {"cmd 2> e", {"cmd"}, nullptr, "e", 0, 0, 0},
        {"cmd 2>> e", {"cmd"}, nullptr, "e", 0, 1, 0},
        {"cmd 1>>", {"cmd"}, ">", nullptr, 0, 0, 0},
        {"cmd 2>>", {"cmd"}, nullptr, ">", 0, 0, 0},
        {"cmd >>", {"cmd"}, nullptr, nullptr, 0, 0, 0},
        {"cmd 1>", {"cmd"}, nullptr, nullptr, 0, 0, 0},
        {"cmd >", {"cmd"}, nullptr, nullptr, 0, 0, 0},
        // Two clauses at most; the last one on the line wins.
        {"cmd > a > b", {"cmd"}, "b", nullptr, 0, 0, 0},
        {"x > a > b > c", {"x", ">", "a"}, "c", nullptr, 0, 0, 0},
        {"cmd a> x b> y", {"cmd", "a>", "x", "b"}, "y", nullptr, 0, 0, 0},
        {"cmd >> a 2> b", {"cmd"}, "a", "b", 1, 0, 0},
        // Background marker.
        {"cmd & > out", {"cmd", "&"}, "out", nullptr, 0, 0, 0},
        {"cmd&", {"cmd"}, nullptr, nullptr, 0, 0, 1},
        {"cmd &", {"cmd"}, nullptr, nullptr, 0, 0, 1},
        {"cmd >out&", {"cmd"}, "out", nullptr, 0, 0, 1},
        {"cmd a \"\"", {"cmd", "a", ""}, nullptr, nullptr, 0, 0, 0},
        // Nothing left but the line end: success with no vector.
        {"&", {}, nullptr, nullptr, 0, 0, 1},
        {"> out", {}, "out", nullptr, 0, 0, 0},
        {"2>&1", {"2>&1"}, nullptr, nullptr, 0, 0, 0},
        // Unrelated text stays.
        {"grep a|b x", {"grep", "a|b", "x"}, nullptr, nullptr, 0, 0, 0},
        {"echo < in", {"echo", "<", "in"}, nullptr, nullptr, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Parsed p = Parse(c.line);
        EXPECT_EQ(0, p.result) << c.line;
        EXPECT_EQ(c.args, p.args) << c.line;
        // An empty argument list must come with a null vector, as with "&" or "> out". One empty
        // quoted argument still gives a vector.
        EXPECT_EQ(c.args.empty(), p.vectorNull) << c.line;
        EXPECT_EQ(static_cast<int>(c.args.size()), p.argc) << c.line;
        EXPECT_EQ(Text(c.outFile), p.outFile) << c.line;
        EXPECT_EQ(Text(c.errFile), p.errFile) << c.line;
        EXPECT_EQ(c.outAppend, p.outAppend) << c.line;
        EXPECT_EQ(c.errAppend, p.errAppend) << c.line;
        EXPECT_EQ(c.background, p.background) << c.line;
    }
}

TEST(ParseArgsEx, WithoutRecordLineEndStaysArguments)
{
    // With no record, nothing is treated as a line end, so the four tokens stay as they are.
    const Parsed p = Parse("cmd > out &", false);
    EXPECT_EQ(0, p.result);
    EXPECT_EQ((Args{"cmd", ">", "out", "&"}), p.args);
}

// When "2>&1" copies the output name, the record holds two separate allocations with the same
// text. UtilFreeSymbols frees both and clears both pointers. A null argc pointer is also accepted
// here.
TEST(ParseArgsEx, RedirectionNamesAreSeparateStrings)
{
    char **argv = nullptr;
    UtilSymbols sym{};
    ASSERT_EQ(0, ZAN_UTIL_ParseArgsEx("cmd > f 2>&1", &argv, nullptr, &sym));
    ASSERT_NE(nullptr, sym.outFile);
    EXPECT_NE(sym.outFile, sym.errFile);
    EXPECT_STREQ(sym.outFile, sym.errFile);
    ZAN_UTIL_FreeArgs(argv);
    UtilFreeSymbols(&sym);
    EXPECT_EQ(nullptr, sym.outFile);
    EXPECT_EQ(nullptr, sym.errFile);
}

// Each of these returns 1 with no vector, argc 0 and a clear record. The list covers an empty or
// blank line, an unclosed single or double quote, a backslash that escapes the closing double
// quote, and a line one byte over the longest accepted length.
TEST(ParseArgsEx, Failures)
{
    // One byte more than the 35840-byte line that LongestLineAndManyArguments parses.
    const std::string tooLong(35841, 'a');
    const char *const lines[] = {"", "   \t \n", "echo 'a b", "echo \"a b", "echo \"a\\",
                                 "echo \"a\\\"", "x 'y' 'z", tooLong.c_str()};
    for (const char *line : lines) {
        const Parsed p = Parse(line);
        EXPECT_EQ(1, p.result) << line;
        EXPECT_TRUE(p.vectorNull) << line;
        EXPECT_EQ(0, p.argc) << line;
        EXPECT_EQ("<null>", p.outFile);
        EXPECT_EQ(0, p.outAppend + p.errAppend + p.background);
    }
}

// A null line or a null argv pointer fails with 1, yet argc is still set to 0 and the record
// cleared. A null argc pointer is allowed on a successful parse.
TEST(ParseArgsEx, NullArgumentsClearOutputs)
{
    char **argv = nullptr;
    int argc = 7;
    UtilSymbols sym;
    memset(&sym, 0x5a, sizeof sym);
    EXPECT_EQ(1, ZAN_UTIL_ParseArgsEx(nullptr, &argv, &argc, &sym));
    EXPECT_EQ(0, argc);
    EXPECT_EQ(nullptr, sym.outFile);
    EXPECT_EQ(0, sym.background);
    argc = 7;
    EXPECT_EQ(1, ZAN_UTIL_ParseArgsEx("ls", nullptr, &argc, nullptr));
    EXPECT_EQ(0, argc);
    EXPECT_EQ(0, ZAN_UTIL_ParseArgsEx("ls", &argv, nullptr, nullptr));
    ZAN_UTIL_FreeArgs(argv);
}

TEST(ParseArgsEx, LongestLineAndManyArguments)
{
    const std::string longest(35840, 'a');
    EXPECT_EQ((Args{longest}), Parse(longest).args);

    // Growth at the 6th, 11th, 18th ... argument.
    for (int n : {5, 6, 7, 10, 11, 18, 200}) {
        std::string line = "cmd";
        Args expected{"cmd"};
        for (int i = 1; i < n; ++i) {
            line += " a" + std::to_string(i);
            expected.push_back("a" + std::to_string(i));
        }
        // Each line ends in a redirection, which must be absent from the arguments at every count
        // from 5 to 200.
        EXPECT_EQ(expected, Parse(line + " > out").args) << n;
    }

    // Backspaces alone give the most arguments a line can hold.
    const std::string empties(35840, '\b');
    // Each backspace closes one empty argument, as "\bx" gives "" and "x", so argc equals the line
    // length.
    const Parsed p = Parse(empties);
    EXPECT_EQ(35840, p.argc);
}

// The parser strips "./", removes quotes, collapses the backslash pair and takes the line-end
// clauses, yet the caller's buffer must stay byte for byte the same.
TEST(ParseArgsEx, InputLineUnchanged)
{
    const char line[] = "./a \"b c\" d\\\\e > f &";
    char copy[sizeof line];
    memcpy(copy, line, sizeof line);
    char **argv = nullptr;
    UtilSymbols sym{};
    ASSERT_EQ(0, ZAN_UTIL_ParseArgsEx(copy, &argv, nullptr, &sym));
    EXPECT_EQ(0, memcmp(copy, line, sizeof line));
    ZAN_UTIL_FreeArgs(argv);
    UtilFreeSymbols(&sym);
}

// Both release calls accept null. UtilFreeSymbols clears only the name pointers and leaves the
// append and background flags as they were.
TEST(FreeArgs, NullAndSymbolsNull)
{
    ZAN_UTIL_FreeArgs(nullptr);
    UtilFreeSymbols(nullptr);
    UtilSymbols sym{};
    sym.outAppend = 1;
    sym.background = 1;
    sym.outFile = strdup("x");
    UtilFreeSymbols(&sym);
    EXPECT_EQ(nullptr, sym.outFile);
    EXPECT_EQ(1, sym.outAppend);
    EXPECT_EQ(1, sym.background);
}

// Every allocation of a parse in turn fails: the parse fails and releases
// everything (the sanitizer build reports any leak), with the outputs clear.
TEST(ParseArgsEx, EachAllocationFailureReleasesEverything)
{
    // The line has 13 tokens: "./prog", eight arguments, ">>", "out", "2>&1" and "&". Nine
    // arguments remain, because "./prog" becomes "prog" and the four line-end tokens go into the
    // record.
    std::string line = "./prog";
    for (int i = 0; i < 8; ++i)
        line += " arg" + std::to_string(i);
    line += " >> out 2>&1 &";
    int failures = 0;
    // succeeding is how many allocations may pass before the injected failure. The loop stops at
    // the first run that completes, so each allocation point of the parse fails exactly once.
    for (int succeeding = 0;; ++succeeding) {
        // The same sentinels as Parse: a failed parse must reset argv to null, argc to 0 and every
        // byte of the record to zero.
        char **argv = reinterpret_cast<char **>(0x1);
        int argc = 7;
        UtilSymbols sym;
        memset(&sym, 0x5a, sizeof sym);
        int result;
        {
            rzd::test::StdoutCapture capture; // growth failures may print nothing
            rzd::test::AllocationFailure failure(succeeding);
            result = ZAN_UTIL_ParseArgsEx(line.c_str(), &argv, &argc, &sym);
            capture.Take();
        }
        if (result == 0) {
            EXPECT_EQ(9, argc);
            ZAN_UTIL_FreeArgs(argv);
            UtilFreeSymbols(&sym);
            break;
        }
        ++failures;
        EXPECT_EQ(1, result);
        EXPECT_EQ(nullptr, argv);
        EXPECT_EQ(0, argc);
        const UtilSymbols zero{};
        EXPECT_EQ(0, memcmp(&zero, &sym, sizeof sym)) << succeeding;
    }
    // Vector, working copy, two growths (13 tokens), nine arguments, two names.
    EXPECT_EQ(15, failures);
}

// The arguments are the old block, its size, the new size, a tag and a number. Growing 40 to 64
// keeps bytes 1..40 and zero-fills 40..63. Shrinking 64 to 16 keeps the first 16 bytes. A block
// made from null is zeroed. A new size of 0 or above 0x800000 is refused with a printed line,
// while 0x800000 itself is accepted.
TEST(ZanReallocInternal, GrowsShrinksAndRefuses)
{
    auto *block = static_cast<unsigned char *>(malloc(40));
    for (int i = 0; i < 40; ++i)
        block[i] = static_cast<unsigned char>(i + 1);
    auto *grown = static_cast<unsigned char *>(ZanReallocInternal(block, 40, 64, "t", 1));
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(40, grown[39]);
    for (int i = 40; i < 64; ++i)
        EXPECT_EQ(0, grown[i]);
    auto *shrunk = static_cast<unsigned char *>(ZanReallocInternal(grown, 64, 16, "t", 2));
    ASSERT_NE(nullptr, shrunk);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i + 1, shrunk[i]);
    free(shrunk);

    auto *fresh = static_cast<unsigned char *>(ZanReallocInternal(nullptr, 0, 8, "t", 3));
    ASSERT_NE(nullptr, fresh);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, fresh[i]);

    // Refused sizes free the old block (the sanitizer build would report a leak).
    rzd::test::StdoutCapture capture;
    EXPECT_EQ(nullptr, ZanReallocInternal(fresh, 8, 0x800001, "t", 4));
    EXPECT_EQ(nullptr, ZanReallocInternal(malloc(4), 4, 0, "t", 5));
    EXPECT_EQ(nullptr, ZanReallocInternal(nullptr, 0, 0x800001, "t", 6));
    EXPECT_EQ("error: zan_realloc want to malloc 4M, return NULL, malloc len=8388609\n"
              "error: zan_realloc want to malloc 4M, return NULL, malloc len=0\n"
              "error: zan_realloc want to malloc 4M, return NULL, malloc len=8388609\n",
              capture.Take());
    void *largest = ZanReallocInternal(nullptr, 0, 0x800000, "t", 7);
    EXPECT_NE(nullptr, largest);
    free(largest);
}

TEST(ZanReallocInternal, FailedAllocationFreesOldBlock)
{
    void *old = malloc(16);
    rzd::test::AllocationFailure failure(0);
    // Injected confirms that the allocator really failed, so the null result comes from that
    // failure and not from a refused size.
    EXPECT_EQ(nullptr, ZanReallocInternal(old, 16, 32, "t", 1));
    failure.Stop();
    EXPECT_TRUE(failure.Injected());
}

} // namespace
