// SPDX-License-Identifier: MIT
// A fixture `top` (a script placed over the real one) prints the line the
// usage is read from; /var is a private temporary directory.
#include "ririzodizi.h"

#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using rzd::test::PlaceFile;
using rzd::test::TempDir;

// The results ZAN_UTIL_GetCpuUsage is expected to give for a failing top, for an output file that
// cannot be read, and for output with no usable figure.
constexpr unsigned int kTopFailed = 0x026F0005;
constexpr unsigned int kOutputUnreadable = 0x026F0006;
constexpr unsigned int kNoFigure = 0x026F0007;

struct TopCase {
    const char *what;
    const char *script; // body of the fixture top
    unsigned int result;
    unsigned int usage; // when result is 0
};

// Usage is 100 minus the figure after the first "nice": "nice 40%" gives 60, and the second line's
// 10 is ignored; "0% nice 0% idle" gives 100. A figure above 100, or a figure with no number or no
// percent sign, gives kNoFigure.
const TopCase kTopCases[] = {
    {"busybox sample line",
     "echo 'Mem: 20000K used, 100K free'\n"
     "echo 'CPU:  1.2% usr  0.3% sys  0.0% nice 98.4% idle  0.0% io'\n",
     0, 2},
    {"fully busy", "echo 'CPU: 99% usr 1% sys 0% nice 0% idle'\n", 0, 100},
    {"first line with nice", "echo 'nice 40%'\necho 'nice 10%'\n", 0, 60},
    {"idle", "echo 'CPU: 0.0% nice 100.0% idle'\n", 0, 0},
    {"no nice", "echo 'CPU: 1.2% usr 98.8% idle'\n", kNoFigure, 0},
    {"no percent sign after nice", "echo 'CPU: 0.0% nice 98 idle'\n", kNoFigure, 0},
    {"no number after nice", "echo 'CPU: 0.0% nice idle%'\n", kNoFigure, 0},
    {"idle above 100", "echo 'CPU: 0.0% nice 101.0% idle'\n", kNoFigure, 0},
    {"empty output", "true\n", kNoFigure, 0},
    {"top fails", "echo 'CPU: 0.0% nice 98.4% idle'\nexit 1\n", kTopFailed, 0},
    {"output file gone", "rm -f /var/cpuinfo\n", kOutputUnreadable, 0},
};

TEST(GetCpuUsage, ReadsTheIdleShareAndRemovesTheFile)
{
    // One directory serves all cases; it is bound over /var in each child, so /var/cpuinfo is
    // created there and the real /var stays untouched.
    TempDir var;
    for (const TopCase &c : kTopCases) {
        RZD_IN_MOUNT_NAMESPACE(([&c, &var] {
            ASSERT_TRUE(rzd::test::BindDirectory(var.path(), "/var"));
            ASSERT_TRUE(PlaceFile("/bin/top", std::string("#!/bin/sh\n") + c.script));
            // The fixture file is written without execute permission, so top could not run without
            // this.
            ASSERT_EQ(0, chmod("/bin/top", 0755));
            unsigned int usage = 12345;
            EXPECT_EQ(c.result, ZAN_UTIL_GetCpuUsage(&usage)) << c.what;
            // On failure the 12345 sentinel must survive, so usage is written only on success.
            EXPECT_EQ(c.result == 0 ? c.usage : 12345u, usage) << c.what;
            // /var/cpuinfo must be gone after every case, whether it failed or not.
            EXPECT_NE(0, access("/var/cpuinfo", F_OK)) << c.what;
        }));
    }
    // A null out-pointer is refused with its own result, checked outside any namespace.
    EXPECT_EQ(0x026F0000u, ZAN_UTIL_GetCpuUsage(nullptr));
}

} // namespace
