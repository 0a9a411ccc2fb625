// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

using rzd::test::TempDir;

std::string Resolve(const char *name, int *result)
{
    char path[256];
    memset(path, 'x', sizeof path);
    *result = ZAN_UTIL_GetExeFullPath(name, path, sizeof path);
    return std::string(path, strnlen(path, sizeof path));
}

TEST(GetExeFullPath, FindsProgramsBelowTheSearchDirectories)
{
    int result = -1;
    EXPECT_EQ("/bin/sh", Resolve("sh", &result));
    EXPECT_EQ(0, result);
    // A leading slash is joined without a second one, still below /bin.
    EXPECT_EQ("/bin/sh", Resolve("/sh", &result));
    EXPECT_EQ(0, result);
}

TEST(GetExeFullPath, RefusesBadArgumentsLeavingTheBufferUntouched)
{
    char path[8];
    const struct {
        const char *name;
        char *out;
        unsigned int size;
    } cases[] = {
        {nullptr, path, sizeof path}, {"", path, sizeof path},   {"sh", nullptr, sizeof path},
        {"sh", path, 0},              {"sh", path, 1},           {"../tmp/x", path, sizeof path},
        {"a/../../x", path, sizeof path}, {"..", path, sizeof path}, {"/bin/..", path, sizeof path},
    };
    for (const auto &c : cases) {
        memset(path, 'x', sizeof path);
        EXPECT_EQ(-1, ZAN_UTIL_GetExeFullPath(c.name, c.out, c.size)) << (c.name ? c.name : "(null)");
        EXPECT_EQ(std::string(sizeof path, 'x'), std::string(path, sizeof path));
    }
}

TEST(GetExeFullPath, NotFoundOrTooLongZeroesTheBuffer)
{
    char path[6];
    memset(path, 'x', sizeof path);
    EXPECT_EQ(-1, ZAN_UTIL_GetExeFullPath("sh", path, sizeof path)); // "/bin/sh" needs 8 bytes
    EXPECT_EQ(std::string(sizeof path, '\0'), std::string(path, sizeof path));

    char big[256];
    memset(big, 'x', sizeof big);
    EXPECT_EQ(-1, ZAN_UTIL_GetExeFullPath("no-such-program-rzd", big, sizeof big));
    EXPECT_EQ(std::string(sizeof big, '\0'), std::string(big, sizeof big));
    // A name with dots that is not a ".." component is an ordinary name.
    EXPECT_EQ(-1, ZAN_UTIL_GetExeFullPath("..rzd", big, sizeof big));
}

// Over /usr/sbin (and so /sbin where it is a link to it) a directory of
// fixtures: the first directory holding a name wins; only regular files with
// the owner-execute bit count.
TEST(GetExeFullPath, OrderAndFileTypeInAPrivateMountNamespace)
{
    RZD_IN_MOUNT_NAMESPACE([] {
        TempDir dir;
        const auto place = [&](const char *name, mode_t mode) {
            ASSERT_TRUE(rzd::test::WriteFile(dir.File(name), "#!/bin/sh\n"));
            ASSERT_EQ(0, chmod(dir.File(name).c_str(), mode));
        };
        place("rzd-owner-exec", 0100);
        place("rzd-plain", 0644);
        place("rzd-group-exec", 0654);
        place("sh", 0755);
        ASSERT_EQ(0, mkdir(dir.File("rzd-dir").c_str(), 0755));
        ASSERT_TRUE(rzd::test::BindDirectory(dir.path(), "/usr/sbin"));

        struct stat sbin{};
        const bool sbinIsLink = lstat("/sbin", &sbin) == 0 && S_ISLNK(sbin.st_mode);
        int result = -1;
        EXPECT_EQ(sbinIsLink ? "/sbin/rzd-owner-exec" : "/usr/sbin/rzd-owner-exec",
                  Resolve("rzd-owner-exec", &result));
        EXPECT_EQ(0, result);
        EXPECT_EQ("/bin/sh", Resolve("sh", &result)); // /bin comes first
        for (const char *refused : {"rzd-plain", "rzd-group-exec", "rzd-dir"}) {
            EXPECT_EQ("", Resolve(refused, &result)) << refused;
            EXPECT_EQ(-1, result) << refused;
        }
    });
}

} // namespace
