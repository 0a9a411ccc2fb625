// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"
#include "sys/sys_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using rzd::test::StatOf;
using rzd::test::FreshEtc;
using rzd::test::kFixtureGroup;
using rzd::test::kFixturePasswd;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;

TEST(Mkdir, MakesDirectoryOwnedByCallerAndGroup)
{
    TempDir dir;
    // The lambda is wrapped in parentheses so that the commas in its body do not split it into
    // several macro arguments.
    RZD_IN_MOUNT_NAMESPACE(([&dir] {
        ASSERT_TRUE(FreshEtc({{"passwd", kFixturePasswd}, {"group", kFixtureGroup}}));
        // With umask 0 the mode passed to ZAN_UTIL_Mkdir reaches the directory unmasked, so the
        // exact check S_IFDIR | 0750 holds.
        umask(0);
        const std::string known = dir.File("known"), unknown = dir.File("unknown"), none = dir.File("none");
        EXPECT_EQ(0u, ZAN_UTIL_Mkdir(known.c_str(), 0750, "netgrp"));
        // In the fixture group file, netgrp has gid 5000.
        EXPECT_EQ(5000u, StatOf(known).st_gid);
        EXPECT_EQ(getuid(), StatOf(known).st_uid);
        EXPECT_EQ(static_cast<mode_t>(S_IFDIR | 0750), StatOf(known).st_mode);
        // A group name that cannot be found, or no name at all, still gives success, and the
        // directory keeps gid 0.
        EXPECT_EQ(0u, ZAN_UTIL_Mkdir(unknown.c_str(), 0700, "nosuchgroup"));
        EXPECT_EQ(0u, StatOf(unknown).st_gid);
        EXPECT_EQ(0u, ZAN_UTIL_Mkdir(none.c_str(), 0700, nullptr));
        EXPECT_EQ(0u, StatOf(none).st_gid);
    }));
}

TEST(Mkdir, ReportsFailures)
{
    TempDir dir;
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_Mkdir(nullptr, 0700, nullptr));
    // An existing directory is an error, and so is a missing parent "a": parent directories are
    // not created.
    EXPECT_EQ(UTIL_ERR_MKDIR, ZAN_UTIL_Mkdir(dir.path().c_str(), 0700, nullptr)); // exists
    EXPECT_EQ(UTIL_ERR_MKDIR, ZAN_UTIL_Mkdir(dir.File("a/b").c_str(), 0700, nullptr));
}

TEST(ChangeFileUGid, ChangesNamedIdsOnly)
{
    TempDir dir;
    RZD_IN_MOUNT_NAMESPACE(([&dir] {
        ASSERT_TRUE(FreshEtc({{"passwd", kFixturePasswd}, {"group", kFixtureGroup}}));
        const std::string file = dir.File("f");
        ASSERT_TRUE(rzd::test::WriteFile(file, "x"));
        // A null group leaves the gid as it was; in the next call the unknown user name leaves the
        // uid at 4321, and netgrp is still applied.
        EXPECT_EQ(0u, ZAN_UTIL_ChangeFileUGid(file.c_str(), "wland", nullptr));
        EXPECT_EQ(4321u, StatOf(file).st_uid);
        EXPECT_EQ(0u, StatOf(file).st_gid);
        EXPECT_EQ(0u, ZAN_UTIL_ChangeFileUGid(file.c_str(), "nosuchuser", "netgrp"));
        EXPECT_EQ(4321u, StatOf(file).st_uid);
        EXPECT_EQ(5000u, StatOf(file).st_gid);
        EXPECT_EQ(0u, ZAN_UTIL_ChangeFileUGid(file.c_str(), nullptr, nullptr));
        EXPECT_EQ(4321u, StatOf(file).st_uid);
        EXPECT_EQ(5000u, StatOf(file).st_gid);
    }));
}

TEST(ChangeFileUGid, ReportsFailures)
{
    TempDir dir;
    const std::string missing = dir.File("missing");
    EXPECT_EQ(UTIL_ERR_PARA_INVALID, ZAN_UTIL_ChangeFileUGid(nullptr, "root", "root"));
    StdoutCapture out;
    // The chown failure is reported both as UTIL_ERR_CHOWN and as a line printed to stdout.
    EXPECT_EQ(UTIL_ERR_CHOWN, ZAN_UTIL_ChangeFileUGid(missing.c_str(), nullptr, nullptr));
    EXPECT_EQ("chown for " + missing + " error\n", out.Take());
}

} // namespace
