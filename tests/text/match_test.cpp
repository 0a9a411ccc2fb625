// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

namespace {

// Names compare without regard to case. An unknown name gives 4, even one that begins with a known
// name, like "Exactly". Empty and null names give 0.
TEST(MatchType, NamesIgnoreCase)
{
    struct Case {
        const char *name;
        int type;
    } const cases[] = {
        {"Exact", 0},     {"prefix", 1},   {"PREFIX", 1}, {"Suffix", 2}, {"substring", 3},
        {"Contains", 4},  {"Exactly", 4},  {"", 0},       {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.type, ZAN_UTIL_GetMatchType(c.name)) << (c.name ? c.name : "(null)");
}

// Rules 0 to 3 are exact, prefix, suffix and substring, all case-sensitive, and any other rule
// number matches nothing. An empty pattern is a substring of any text but matches exactly only the
// empty text.
TEST(CstrMatch, RulesFromTable)
{
    struct Case {
        const char *text;
        const char *pattern;
        unsigned int rule;
        unsigned int matched;
    } const cases[] = {
        {"abc", "", 3, 1},      {"abc", "", 0, 0},      {"", "", 0, 1},
        {"ab", "abc", 3, 0},    {"ab", "abc", 1, 0},    {"abcabc", "bc", 2, 1},
        {"Abc", "abc", 0, 0},   {"abc", "abc", 0, 1},   {"abcd", "abc", 0, 0},
        {"abcd", "abc", 1, 1},  {"xabc", "abc", 1, 0},  {"xabc", "abc", 2, 1},
        {"abcx", "abc", 2, 0},  {"xabcx", "abc", 3, 1}, {"xabx", "abc", 3, 0},
        {"abc", "abc", 4, 0},   {"abc", "abc", 99, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.matched, ZAN_UTIL_CstrMatch(c.text, c.pattern, c.rule))
            << c.text << " / " << c.pattern << " rule " << c.rule;
    }
    EXPECT_EQ(0u, ZAN_UTIL_CstrMatch(nullptr, "a", 3));
    EXPECT_EQ(0u, ZAN_UTIL_CstrMatch("a", nullptr, 3));
}

// The table ends at the pair with a null name; its value 7 lets the checks show that this end pair
// is never returned. Value 1 occurs twice, so lookups must stop at the first pair.
const UtilStrIdxPair kSwitch[] = {{"on", 1}, {"off", 0}, {"enable", 1}, {nullptr, 7}};

TEST(StrIdxPairs, FirstPairWinsBothWays)
{
    // Both index lookups behave alike: an index maps to the first pair holding it, so 1 gives "on"
    // and never "enable".
    for (auto byIndex : {ZAN_UTIL_StrIdxArrayGetStrByIdx, ZAN_UTIL_GetStrByIdx}) {
        EXPECT_STREQ("on", byIndex(1, kSwitch));
        EXPECT_STREQ("off", byIndex(0, kSwitch));
        EXPECT_EQ(nullptr, byIndex(7, kSwitch)); // the end pair is not a pair
        EXPECT_EQ(nullptr, byIndex(-1, kSwitch));
        EXPECT_EQ(nullptr, byIndex(1, nullptr));
    }
    for (auto byName : {ZAN_UTIL_StrIdxArrayGetIdxByStr, ZAN_UTIL_GetIdxByStr}) {
        EXPECT_EQ(1, byName("enable", kSwitch));
        EXPECT_EQ(0, byName("off", kSwitch));
        // Name lookup compares case-sensitively, and a miss or a null argument gives -1.
        EXPECT_EQ(-1, byName("ON", kSwitch));
        EXPECT_EQ(-1, byName(nullptr, kSwitch));
        EXPECT_EQ(-1, byName("on", nullptr));
    }
}

// The first part is a counted array and the second ends with null. Indexes run on from the count
// into the second part, so 2 is "c". An index outside both parts gives "" rather than null.
TEST(TwoPartTable, IndexesSpanBothParts)
{
    const char *const first[] = {"a", "b"};
    const char *const second[] = {"c", "d", nullptr};
    struct Case {
        int index;
        const char *name;
    } const byIndex[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, ""}, {-1, ""}};
    for (const auto &c : byIndex)
        EXPECT_STREQ(c.name, ZAN_UTIL_GetStrFromIdx(c.index, first, 2, second)) << c.index;
    EXPECT_STREQ("", ZAN_UTIL_GetStrFromIdx(2, first, 2, nullptr));
    EXPECT_STREQ("", ZAN_UTIL_GetStrFromIdx(0, nullptr, 2, second));

    // This name lookup ignores case. The Ex form with a last argument of 1 compares
    // case-sensitively, as "D" and "d" show.
    EXPECT_EQ(3, ZAN_UTIL_GetIdxFromStr("D", first, 2, second));
    EXPECT_EQ(1, ZAN_UTIL_GetIdxFromStr("B", first, 2, second));
    EXPECT_EQ(-1, ZAN_UTIL_GetIdxFromStr("e", first, 2, second));
    EXPECT_EQ(-1, ZAN_UTIL_GetIdxFromStrEx("D", first, 2, second, 1));
    EXPECT_EQ(3, ZAN_UTIL_GetIdxFromStrEx("d", first, 2, second, 1));
    // With the first part null, second-part indexes still start at the count, so "c" is 2 while
    // index 0 gives "".
    EXPECT_EQ(2, ZAN_UTIL_GetIdxFromStr("c", nullptr, 2, second)); // first part absent
    EXPECT_EQ(-1, ZAN_UTIL_GetIdxFromStr(nullptr, first, 2, second));
}

TEST(TwoPartTable, NullEntryEndsNameSearchOfFirstPart)
{
    const char *const first[] = {"a", nullptr, "c"};
    // A null entry stops the name search of the first part, while index lookup returns that null
    // entry itself.
    EXPECT_EQ(-1, ZAN_UTIL_GetIdxFromStr("c", first, 3, nullptr));
    EXPECT_STREQ("c", ZAN_UTIL_GetStrFromIdx(2, first, 3, nullptr));
    EXPECT_EQ(nullptr, ZAN_UTIL_GetStrFromIdx(1, first, 3, nullptr));
    const char *const second[] = {"x", nullptr};
    // The second part starts at index 3, the count, past the null entry.
    EXPECT_EQ(3, ZAN_UTIL_GetIdxFromStr("x", first, 3, second)); // second part still searched
}

TEST(TwoPartTable, NegativeCountHasNoFirstEntries)
{
    const char *const first[] = {"a"};
    const char *const second[] = {"c", nullptr};
    // A negative count is treated as no first entries, so the second part starts at index 0 and
    // "a" is never found.
    EXPECT_STREQ("c", ZAN_UTIL_GetStrFromIdx(0, first, -5, second));
    EXPECT_EQ(0, ZAN_UTIL_GetIdxFromStr("c", first, -5, second));
    EXPECT_EQ(-1, ZAN_UTIL_GetIdxFromStr("a", first, -5, second));
}

} // namespace
