// SPDX-License-Identifier: MIT
#include "base/bounded_alloc.h"
#include "base/safe.h"
#include "support/test_support.h"

#include <cstdlib>
#include <cstring>

namespace {

// A refused call must leave the destination exactly as it was. Both calls with count 5 into the
// 4-byte buffer fail, and the check that follows still finds "abcd". A count equal to the
// destination size is accepted.
TEST(SafeMemory, RefusesCountsLargerThanDestination)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_NE(0, rzd::memset_s(buf, sizeof buf, 0, 5));
    EXPECT_NE(0, rzd::memcpy_s(buf, sizeof buf, "12345", 5));
    EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    EXPECT_EQ(0, rzd::memcpy_s(buf, sizeof buf, "1234", 4));
    EXPECT_EQ(0, memcmp(buf, "1234", 4));
    EXPECT_EQ(0, rzd::memset_s(buf, sizeof buf, 0, 4));
    EXPECT_EQ(0, memcmp(buf, "\0\0\0\0", 4));
    // A null destination is refused even though count 1 would fit in the stated size of 4.
    EXPECT_NE(0, rzd::memcpy_s(nullptr, 4, "a", 1));
}

TEST(SafeFormat, TerminatesAndReportsCuts)
{
    char buf[8];
    // "hello" has 5 characters and fits in the 7 usable bytes, so the call returns the 5
    // characters written.
    EXPECT_EQ(5, rzd::snprintf_s(buf, sizeof buf, sizeof buf - 1, "%s", "hello"));
    EXPECT_STREQ("hello", buf);
    // "too long text" has 13 characters. Only sizeof buf - 1 = 7 are kept, giving "too lon" with
    // its terminator, and the result is -1 because text was cut.
    EXPECT_EQ(-1, rzd::snprintf_s(buf, sizeof buf, sizeof buf - 1, "%s", "too long text"));
    EXPECT_STREQ("too lon", buf);
    // The count argument cuts output below the buffer size: with count 3, "12345" becomes "123".
    EXPECT_EQ(-1, rzd::snprintf_s(buf, sizeof buf, 3, "%d", 12345)); // count limits further
    EXPECT_STREQ("123", buf);
    // A destination of size zero is refused outright with -1.
    EXPECT_EQ(-1, rzd::snprintf_s(buf, 0, 0, "x"));
}

TEST(SafeScan, BoundsStringConversions)
{
    char name[6];
    unsigned long long mask = 0;
    // scan_buf passes name together with its 6-byte size. "dhcpd" takes 5 bytes plus the NUL, so
    // both conversions succeed.
    EXPECT_EQ(2, rzd::sscanf_s("dhcpd = 12", "%s = %llu", rzd::scan_buf(name), &mask));
    EXPECT_STREQ("dhcpd", name);
    EXPECT_EQ(12u, mask);
    // Six characters do not fit in six bytes with the NUL: the scan stops there.
    EXPECT_EQ(0, rzd::sscanf_s("dhcpd6 = 12", "%s = %llu", rzd::scan_buf(name), &mask));
    // After the refused conversion, name holds an empty string rather than a partial word.
    EXPECT_STREQ("", name);
}

TEST(SafeScan, SetsCharsCountsAndSuppression)
{
    char word[4], two[2];
    int a = 0, b = 0, pos = 0;
    // %n records a position but is not counted as a conversion. The result is 2, and pos is 5, the
    // full length of "12-34".
    EXPECT_EQ(2, rzd::sscanf_s("12-34", "%d-%d%n", &a, &b, &pos));
    EXPECT_EQ(12, a);
    EXPECT_EQ(34, b);
    EXPECT_EQ(5, pos);
    EXPECT_EQ(1, rzd::sscanf_s("abc:def", "%[a-z]", rzd::scan_buf(word)));
    EXPECT_STREQ("abc", word);
    // "abcd" needs 5 bytes with its NUL and word has 4, so the set conversion fails and 0 is
    // returned.
    EXPECT_EQ(0, rzd::sscanf_s("abcd:", "%[a-z]", rzd::scan_buf(word)));
    // %*c skips 'x' without counting it. %2c then fills both bytes of two with no NUL, which is
    // why memcmp is used.
    EXPECT_EQ(1, rzd::sscanf_s("xyz", "%*c%2c", rzd::scan_buf(two)));
    EXPECT_EQ(0, memcmp(two, "yz", 2));
    EXPECT_EQ(0, rzd::sscanf_s("xyz", "%3c", rzd::scan_buf(two)));
    // Empty input ends before any conversion and gives EOF. Input that does not match, as in the
    // next line, gives 0.
    EXPECT_EQ(EOF, rzd::sscanf_s("", "%d", &a));
    EXPECT_EQ(0, rzd::sscanf_s("x", "%d", &a));
}

TEST(BoundedMalloc, RefusesZeroAndOversize)
{
    // A zero-byte request gets no memory.
    EXPECT_EQ(nullptr, rzd::UtilBoundedMalloc(0));
    rzd::test::StdoutCapture out;
    // The second argument is the limit. 101 bytes against a limit of 100 is refused, and a message
    // goes to stdout, where the capture made just before collects it.
    EXPECT_EQ(nullptr, rzd::UtilBoundedMalloc(101, 100));
    EXPECT_EQ("error: not host tool, but malloc 8M, return NULL, malloc len=101\n", out.Take());
    // A request exactly at the limit is allowed.
    void *p = rzd::UtilBoundedMalloc(100, 100);
    EXPECT_NE(nullptr, p);
    free(p);
}

} // namespace
