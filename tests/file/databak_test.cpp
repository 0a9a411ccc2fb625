// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rzd::test::PlaceFile;
using rzd::test::StdoutCapture;

// The table a device normally shows: the root filesystem only, with no databak mount.
const std::string kRootfs = "/dev/root / squashfs ro,relatime 0 0\n";
const std::string kDatabak = "/dev/mtdblock7 /mnt/databak jffs2 rw,relatime 0 0\n";
// Printed once, with a "\r\n" ending, only when the databak mount is found; the absent cases print
// nothing.
const std::string kFound = "FirstCheckDatabak There is databak mount area \r\n";

// Each case needs its own process: the first answer is kept for its life.
void ExpectAnswer(const std::string &mounts, unsigned int answer, const std::string &message)
{
    // PlaceFile puts the given text at /proc/mounts for code run inside the macro, so the function
    // reads the table each case sets.
    RZD_IN_MOUNT_NAMESPACE(([&] {
        ASSERT_TRUE(PlaceFile("/proc/mounts", mounts));
        StdoutCapture out;
        EXPECT_EQ(answer, ZAN_UTIL_CheckDatabakExist());
        EXPECT_EQ(message, out.Take());
    }));
}

// A listed databak mount answers 1; no such line, or an empty table, answers 2.
TEST(DatabakTest, Present) { ExpectAnswer(kRootfs + kDatabak, 1u, kFound); }

TEST(DatabakTest, Absent) { ExpectAnswer(kRootfs, 2u, ""); }

TEST(DatabakTest, EmptyTable) { ExpectAnswer("", 2u, ""); }

TEST(DatabakTest, FoundAfterALongTable)
{
    // The filler lines grow the table past 4096 bytes, so the databak line is found only if
    // reading goes on beyond that point.
    std::string mounts;
    while (mounts.size() < 4096)
        mounts += "tmpfs /var/run/daemon" + std::to_string(mounts.size()) + " tmpfs rw,nosuid 0 0\n";
    ExpectAnswer(mounts + kDatabak, 1u, kFound);
}

// Within one process the answer 2 from the first call is returned again after the mount appears,
// and the found message is not printed.
TEST(DatabakTest, FirstAnswerIsKept)
{
    RZD_IN_MOUNT_NAMESPACE(([] {
        ASSERT_TRUE(PlaceFile("/proc/mounts", kRootfs));
        EXPECT_EQ(2u, ZAN_UTIL_CheckDatabakExist());
        ASSERT_TRUE(PlaceFile("/proc/mounts", kRootfs + kDatabak));
        StdoutCapture out;
        EXPECT_EQ(2u, ZAN_UTIL_CheckDatabakExist());
        EXPECT_EQ("", out.Take());
    }));
}

} // namespace
