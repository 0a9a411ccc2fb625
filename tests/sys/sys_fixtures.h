// SPDX-License-Identifier: MIT
// Shared fixtures of the system administration tests.
#pragma once

#include "support/test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace rzd::test {

inline constexpr const char *kFixturePasswd = "root:x:0:0:root:/root:/bin/sh\n"
                                              "wland:x:4321:4321::/nonexistent:/bin/false\n"
                                              "rootapp:x:0:4321::/nonexistent:/bin/false\n"
                                              "anonymous:x:4400:4401::/nonexistent:/bin/false\n";
inline constexpr const char *kFixtureGroup = "root:x:0:\n"
                                             "wland:x:4321:\n"
                                             "netgrp:x:5000:wland,nosuchuser\n"
                                             "anongrp:x:4401:\n";

// Inside RZD_IN_MOUNT_NAMESPACE: replaces /etc with an empty tmpfs holding
// only the given files, so that the password and group databases and
// /etc/routercapinfo are exactly these. false when /etc could not be covered
// or a file not written.
inline bool FreshEtc(std::initializer_list<std::pair<const char *, std::string>> files)
{
    if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0)
        return false;
    if (!WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n"))
        return false;
    for (const auto &[name, content] : files) {
        if (!WriteFile(std::string("/etc/") + name, content))
            return false;
    }
    return true;
}

inline struct stat StatOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st;
}

} // namespace rzd::test
