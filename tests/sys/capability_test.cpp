// SPDX-License-Identifier: MIT
#include "ririzodizi.h"
#include "sys/capability.h"

#include "support/test_support.h"

#include <cstdint>
#include <string>

namespace {

using rzd::test::PlaceFile;
using namespace std::string_literals;

// Only the exact table spelling matches: another case, a prefix, a trailing blank, "" and null all
// give 0.
TEST(CheckCapability, MatchesTableNamesExactly)
{
    EXPECT_EQ(1u, ZAN_UTIL_CheckCapability("dhcpd"));
    EXPECT_EQ(1u, ZAN_UTIL_CheckCapability("monitord"));
    EXPECT_EQ(0u, ZAN_UTIL_CheckCapability("DHCPD"));
    EXPECT_EQ(0u, ZAN_UTIL_CheckCapability("dhcp"));
    EXPECT_EQ(0u, ZAN_UTIL_CheckCapability("dhcpd "));
    EXPECT_EQ(0u, ZAN_UTIL_CheckCapability(""));
    EXPECT_EQ(0u, ZAN_UTIL_CheckCapability(nullptr));
}

// result is 0 when a line for app was found and 1 otherwise; mask is what the out-parameter must
// then hold, which is 0 on a miss.
struct MaskCase {
    const char *what;
    std::string file;
    const char *app;
    unsigned result;
    uint64_t mask;
};

// By these cases, an entry needs blanks around "=" and a name of at most 15 characters, and the
// first matching line wins. The NUL case uses a std::string literal so that the bytes after the
// NUL stay in the file.
const MaskCase kMaskCases[] = {
    {"first of two lines wins", "wland = 5\nwland = 9\n", "wland", 0, 5},
    {"later line for another app", "httpd = 1\n\nwland = 12288\n", "wland", 0, 12288},
    {"no blank before the equals sign", "wland=5\nwland = 6\n", "wland", 0, 6},
    {"no blanks at all is skipped", "wland=5\n", "wland", 1, 0},
    {"name of 15 characters", "abcdefghijklmno = 3\n", "abcdefghijklmno", 0, 3},
    {"name of 16 characters is skipped", "abcdefghijklmnop = 3\n", "abcdefghijklmnop", 1, 0},
    {"prefix of a name is no match", "wlan = 5\n", "wland", 1, 0},
    {"whole 64-bit mask kept", "wland = 18446744073709551615\n", "wland", 0, UINT64_MAX},
    {"last line without line feed", "x = 1\nwland = 4", "wland", 0, 4},
    {"tail of an over-long line is no entry", "pad" + std::string(1100, 'x') + " qosd = 7\n", "qosd", 1, 0},
    {"NUL byte in the line before", "httpd = 1\0junk\nwland = 5\n"s, "wland", 0, 5},
};

TEST(ConfiguredCapMask, ReadsFirstMatchingLine)
{
    for (const MaskCase &c : kMaskCases) {
        // Each case runs in its own mount-namespace child, so the placed /etc/routercapinfo never
        // reaches the host and no case sees another's file. The extra parentheses keep the commas
        // in the lambda from splitting the macro argument.
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            ASSERT_TRUE(PlaceFile("/etc/routercapinfo", c.file));
            // 77 is no expected value, so a mask that was never written shows up.
            uint64_t mask = 77;
            EXPECT_EQ(c.result, rzd::GetConfiguredCapMask(c.app, &mask)) << c.what;
            EXPECT_EQ(c.mask, mask) << c.what;
        }));
    }
}

TEST(ConfiguredCapMask, RefusesNullArguments)
{
    uint64_t mask = 77;
    // The mask stays 77: a null app is refused before the mask is written.
    EXPECT_EQ(1u, rzd::GetConfiguredCapMask(nullptr, &mask));
    EXPECT_EQ(77u, mask);
    EXPECT_EQ(1u, rzd::GetConfiguredCapMask("wland", nullptr));
}

} // namespace
