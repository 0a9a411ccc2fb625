// SPDX-License-Identifier: MIT
// The kernel file is covered by a fixture, so nothing is really dropped.
#include "ririzodizi.h"

#include "support/test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using rzd::test::PlaceFile;
using rzd::test::ReadFile;
using rzd::test::StderrCapture;
using rzd::test::StdoutCapture;

constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";

TEST(DropCaches, WritesTheLevelToTheKernelFile)
{
    RZD_IN_MOUNT_NAMESPACE([] {
        ASSERT_TRUE(PlaceFile(kDropCaches, ""));
        EXPECT_EQ(0u, ZAN_UTIL_DropPageCaches());
        EXPECT_EQ("1\n", ReadFile(kDropCaches));
        EXPECT_EQ(0u, ZAN_UTIL_DropSlabCaches());
        EXPECT_EQ("2\n", ReadFile(kDropCaches));
        EXPECT_EQ(0u, ZAN_UTIL_DropAllCaches());
        EXPECT_EQ("3\n", ReadFile(kDropCaches));
    });
}

TEST(DropCaches, PassesTheCommandResultOn)
{
    RZD_IN_MOUNT_NAMESPACE([] {
        ASSERT_TRUE(PlaceFile(kDropCaches, ""));
        ASSERT_TRUE(PlaceFile("/bin/echo", "#!/bin/sh\nexit 3\n"));
        ASSERT_EQ(0, chmod("/bin/echo", 0755));
        EXPECT_EQ(3u * 256, ZAN_UTIL_DropAllCaches()); // the raw wait status
    });
}

// A kernel file that cannot be opened for writing (as for an ordinary user):
// the drop fails, and echo never writes its level elsewhere.
TEST(DropCaches, ReportsAKernelFileThatCannotBeOpened)
{
    RZD_IN_MOUNT_NAMESPACE([] {
        ASSERT_TRUE(PlaceFile(kDropCaches, "0\n"));
        ASSERT_EQ(0, mount(nullptr, kDropCaches, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
        StdoutCapture out;
        StderrCapture err;
        EXPECT_EQ(0xFFFFFFFFu, ZAN_UTIL_DropAllCaches());
        EXPECT_EQ(std::string(kDropCaches) + ": " + strerror(EROFS) + "\n", err.Take());
        EXPECT_EQ("", out.Take());
        EXPECT_EQ("0\n", ReadFile(kDropCaches));
    });
}

} // namespace
