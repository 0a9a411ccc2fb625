// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// isNull stays true unless the split returns an array. count starts at 99 so that a call which
// never writes it shows up.
struct SplitResult {
    bool isNull = true;
    std::vector<std::string> fields;
    unsigned int count = 99;
    std::string textAfter;
};

// Splits a copy of text and collects the fields; checks that the slots after
// the fields are null and frees everything.
SplitResult Split(const std::string &text, const char *delimiters, unsigned int maxFields,
                  char escape = 0)
{
    SplitResult r;
    // MSplit writes into the text it is given and cuts trailing white space, so it works on a
    // NUL-terminated copy, and textAfter records what is left.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char **array = ZAN_UTIL_MSplit(buffer.data(), delimiters, maxFields, &r.count, escape);
    r.textAfter = buffer.data();
    if (array == nullptr)
        return r;
    r.isNull = false;
    // Each of the maxFields slots is visited: slots below count hold fields, and every later slot
    // must be null.
    for (unsigned int i = 0; i < maxFields; ++i) {
        if (i < r.count)
            r.fields.emplace_back(array[i] != nullptr ? array[i] : "<null>");
        else
            EXPECT_EQ(nullptr, array[i]) << "slot " << i;
    }
    // Freeing with maxFields covers the null slots too, and must reset the caller's pointer.
    ZAN_UTIL_MSplitFree(&array, static_cast<int>(maxFields));
    EXPECT_EQ(nullptr, array);
    return r;
}

using Fields = std::vector<std::string>;

// Empty fields between, before and after delimiters are skipped, and each character in delimiters
// separates fields. The last allowed slot takes the rest of the text, so "a,b,c" with two slots
// gives "a" and "b,c".
TEST(MSplit, FieldsFromTable)
{
    struct Case {
        const char *text;
        const char *delimiters;
        unsigned int maxFields;
        char escape;
        Fields fields;
    } const cases[] = {
        {"a,b,,c", ",", 10, 0, {"a", "b", "c"}},
        {",,a,,", ",", 10, 0, {"a"}},
        {"  a b  ", " ", 10, 0, {"a", "b"}},
        {"a ;b", "; ", 10, 0, {"a", "b"}},
        {"a,b,c", ",", 2, 0, {"a", "b,c"}},
        {"a, b", ",", 2, 0, {"a", "b"}},
        {"a, b", ",", 3, 0, {"a", " b"}},
        {"a,", ",", 2, 0, {"a", ""}},
        {"a,", ",", 3, 0, {"a"}},
        {"a,  b c, d  ", ",", 2, 0, {"a", "b c, d"}},
        {"a#,b,c", ",", 10, '#', {"a#,b", "c"}},
        {"a##,b", ",", 10, '#', {"a##,b"}}, // protects only the next byte
        {"#,a", ",", 10, '#', {"#,a"}},
        {"a,b", ",", 10, 0, {"a", "b"}},
        {"", ",", 10, 0, {}},
        {" \t\r\n", ",", 10, 0, {}},
        {"a, b ,c \n", "", 10, 0, {"a, b ,c"}},
        {"x\xff,y", ",", 10, 0, {"x\xff", "y"}},
        // High bytes as delimiters and as the escape byte.
        {"a\xac" "b\xff" "c", "\xff", 10, 0, {"a\xac" "b", "c"}},
        {"a\xff,b,c", ",", 10, '\xff', {"a\xff,b", "c"}},
        // A single slot holds the whole text from the first field on.
        {"a,b,c", ",", 1, 0, {"a,b,c"}},
        {",, a,b", ",", 1, 0, {"a,b"}},
        {",,", ",", 1, 0, {}},
    };
    // The rest taken by the last slot loses its leading white space, while ordinary fields keep
    // it: "a, b" gives "b" with two slots but " b" with three. A delimiter right after the escape
    // byte does not split, and both bytes stay in the field, so a doubled escape still protects
    // it.
    for (const auto &c : cases) {
        const SplitResult r = Split(c.text, c.delimiters, c.maxFields, c.escape);
        SCOPED_TRACE(std::string("text \"") + c.text + "\" max " + std::to_string(c.maxFields));
        ASSERT_FALSE(r.isNull);
        EXPECT_EQ(c.fields.size(), r.count);
        EXPECT_EQ(c.fields, r.fields);
    }
}

TEST(MSplit, TrailingWhiteSpaceIsCutFromCallerText)
{
    // Two trailing spaces and the line feed are cut from the caller's buffer while the leading
    // spaces stay. The cut happens even when zero slots make the call return null.
    EXPECT_EQ("  a b", Split("  a b  \n", " ", 10).textAfter);
    const SplitResult refused = Split("a b \t", " ", 0);
    EXPECT_TRUE(refused.isNull);
    EXPECT_EQ(0u, refused.count);
    EXPECT_EQ("a b", refused.textAfter);
}

TEST(MSplit, NullArgumentsAreRefused)
{
    char text[] = "a b ";
    unsigned int count = 7;
    // Without a count pointer nothing is done at all. With one, a null text or a null delimiter
    // set still sets the count to 0.
    EXPECT_EQ(nullptr, ZAN_UTIL_MSplit(text, " ", 4, nullptr, 0));
    EXPECT_STREQ("a b ", text); // nothing touched without a count
    EXPECT_EQ(nullptr, ZAN_UTIL_MSplit(nullptr, " ", 4, &count, 0));
    EXPECT_EQ(0u, count);
    count = 7;
    EXPECT_EQ(nullptr, ZAN_UTIL_MSplit(text, nullptr, 4, &count, 0));
    EXPECT_EQ(0u, count);
}

TEST(MSplit, OversizedArrayIsRefusedWithMessage)
{
    // Sizes computed without wrapping: both are above 8 MiB on every target.
    struct Case {
        unsigned int maxFields;
        unsigned long long bytes;
    } const cases[] = {
        {0x200001u, 0x200001ull * sizeof(char *)},
        {0xFFFFFFFFu, 0xFFFFFFFFull}, // too big for 32 bits: reported as the cap
    };
    for (const auto &c : cases) {
        char text[] = "a b";
        unsigned int count = 7;
        rzd::test::StdoutCapture out;
        EXPECT_EQ(nullptr, ZAN_UTIL_MSplit(text, " ", c.maxFields, &count, 0));
        EXPECT_EQ("error: not host tool, but malloc 8M, return NULL, malloc len=" +
                      std::to_string(c.bytes) + "\n",
                  out.Take());
        // A refused array also resets the count to 0.
        EXPECT_EQ(0u, count);
    }
}

TEST(MSplit, FieldThatCannotBeAllocatedEndsTheSplit)
{
    const std::string big(0x800000, 'x'); // field + NUL is one byte over 8 MiB
    // The field alone, or as the last field the rest of the text with ",b".
    const struct {
        unsigned int maxFields;
        const char *bytes;
    } cases[] = {{10, "8388609"}, {2, "8388611"}};
    for (const auto &c : cases) {
        rzd::test::StdoutCapture out;
        const SplitResult r = Split("a," + big + ",b", ",", c.maxFields);
        EXPECT_EQ(std::string("error: not host tool, but malloc 8M, return NULL, malloc len=") +
                      c.bytes + "\n",
                  out.Take());
        // The split still returns an array holding the fields made before the one that failed.
        ASSERT_FALSE(r.isNull);
        EXPECT_EQ(Fields{"a"}, r.fields);
    }
}

TEST(MSplitFree, SecondCallAndShortCountsAreSafe)
{
    char text[] = "a b c";
    unsigned int count = 0;
    char **array = ZAN_UTIL_MSplit(text, " ", 5, &count, 0);
    ASSERT_NE(nullptr, array);
    // Freeing with count 3 out of 5 slots is enough because the remaining slots are null. The
    // later calls, with a null array and with a null address, must do nothing.
    ZAN_UTIL_MSplitFree(&array, static_cast<int>(count));
    EXPECT_EQ(nullptr, array);
    ZAN_UTIL_MSplitFree(&array, 5);
    ZAN_UTIL_MSplitFree(nullptr, 5);
}

} // namespace
