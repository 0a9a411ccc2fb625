// SPDX-License-Identifier: MIT
// Every case changes the identity of a forked child only: RZD_IN_MOUNT_NAMESPACE
// runs it in its own process with its own /etc.
#include "ririzodizi.h"

#include "support/test_support.h"
#include "sys/sys_fixtures.h"

#include <grp.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using rzd::test::FreshEtc;
using rzd::test::kFixtureGroup;
using rzd::test::kFixturePasswd;
using rzd::test::StdoutCapture;

// CAP_NET_ADMIN is capability 12 and CAP_NET_RAW is 13, so these masks are 4096 and 8192, in the
// same bit layout as the hex Cap* values in /proc/self/status.
constexpr uint64_t kNetAdmin = 1ull << 12;
constexpr uint64_t kNetRaw = 1ull << 13;

// The Cap* lines of /proc/self/status.
std::map<std::string, uint64_t> CapSets()
{
    // Each key is the text before the colon, such as CapEff or CapBnd, and its value is the hex
    // mask after the colon, parsed as base 16.
    std::map<std::string, uint64_t> sets;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cap", 0) == 0)
            sets[line.substr(0, line.find(':'))] = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    }
    return sets;
}

// What a program started afterwards holds: its secure bits (inherited across
// execve) and its effective capabilities.
struct AfterExec {
    // These defaults are left when the probe could not start or did not print a line, so such a
    // run fails the checks for 0 and for the granted mask.
    int secureBits = -1;
    uint64_t effective = UINT64_MAX;
};

// The probe program, copied into the fixture /etc so that the dropped user
// can run it whatever folder the build tree lies in.
constexpr char kProbe[] = "/etc/exec_probe";

// The probe binary is copied byte for byte; the result is true only if both streams are still good
// and chmod makes the copy executable for every user.
bool PlaceExecProbe()
{
    std::ifstream source(RZD_EXEC_PROBE, std::ios::binary);
    std::ofstream target(kProbe, std::ios::binary);
    target << source.rdbuf();
    target.close();
    return source && target && chmod(kProbe, 0755) == 0;
}

AfterExec StateAfterExec()
{
    AfterExec state;
    // popen starts the probe through the shell under the process's current identity, so the values
    // read back are those a program started after the drop would hold.
    FILE *pipe = popen(kProbe, "r");
    if (pipe == nullptr)
        return state;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        // The text is cut at the newline before parsing, so "Securebits: " is followed by the
        // number alone, and the text after "CapEff:" is parsed as hex.
        const std::string text(line, strcspn(line, "\n"));
        if (text.rfind("Securebits: ", 0) == 0)
            state.secureBits = std::stoi(text.substr(12));
        else if (text.rfind("CapEff:", 0) == 0)
            state.effective = std::stoull(text.substr(7), nullptr, 16);
    }
    pclose(pipe);
    return state;
}

std::vector<gid_t> Groups()
{
    // getgroups is called twice: first with size 0 to get the count, then to fill the vector,
    // which is resized to the number actually returned.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    // Sorting makes the comparison independent of the kernel's order, so the expected lists are
    // written in ascending order, such as {4321, 5000}.
    std::sort(groups.begin(), groups.end());
    return groups;
}

// Removes one capability from the effective set, keeping uid 0, so that the
// matching identity call fails.
bool DropEffective(unsigned cap)
{
    // Raw capget and capset with header version 3, which uses two 32-bit data entries to cover 64
    // capabilities; pid 0 means the calling thread.
    struct {
        uint32_t version;
        int32_t pid;
    } header{0x20080522, 0};
    struct {
        uint32_t effective, permitted, inheritable;
    } data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // cap / 32 chooses the data entry and cap % 32 the bit; for example, cap 7 clears bit 7 of
    // entry 0, while uid 0 and the permitted set stay the same.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

struct GrantCase {
    const char *what;
    std::string capinfo;
    uint64_t granted; // capabilities 0 to 37 expected to remain
};

TEST(ForceSetPrivileges, KeepsExactlyTheConfiguredCapabilities)
{
    // The capinfo value is a decimal mask: 4096 | 8192 is written as 12288. Bits 38 and 63 are
    // ignored, leaving 8192. The first "wland" line wins over later ones, and "wland=8192", which
    // has no blanks, is not parsed.
    const GrantCase cases[] = {
        {"two capabilities", "wland = " + std::to_string(kNetAdmin | kNetRaw) + "\n", kNetAdmin | kNetRaw},
        {"mask of 0", "wland = 0\n", 0},
        {"bits above 37 ignored", "wland = " + std::to_string((1ull << 38) | (1ull << 63) | kNetRaw) + "\n",
         kNetRaw},
        {"first of two lines", "httpd = 1\nwland = 4096\nwland = 8192\n", kNetAdmin},
        {"line without blanks skipped", "wland=8192\nwland = 4096\n", kNetAdmin},
    };
    for (const GrantCase &c : cases) {
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            // The bounding set is read before the call, because the grant can only keep bits that
            // were already in it.
            const uint64_t bounding = CapSets()["CapBnd"];
            ASSERT_TRUE(FreshEtc({{"passwd", kFixturePasswd},
                                  {"group", kFixtureGroup},
                                  {"routercapinfo", c.capinfo}}));
            ASSERT_TRUE(PlaceExecProbe());
            StdoutCapture out;
            EXPECT_EQ(0u, ZAN_UTIL_ForceSetPrivileges("wland")) << c.what;
            EXPECT_EQ("", out.Take()) << c.what;
            // In the fixture, wland has uid and gid 4321 and is listed as a member of netgrp
            // (5000), so both become its groups.
            EXPECT_EQ(4321u, getuid());
            EXPECT_EQ(4321u, geteuid());
            EXPECT_EQ(4321u, getgid());
            EXPECT_EQ((std::vector<gid_t>{4321, 5000}), Groups());
            std::map<std::string, uint64_t> sets = CapSets();
            // The grant must be the same in all four sets; ambient bits need matching permitted
            // and inheritable bits.
            EXPECT_EQ(c.granted, sets["CapEff"]) << c.what;
            EXPECT_EQ(c.granted, sets["CapPrm"]) << c.what;
            EXPECT_EQ(c.granted, sets["CapInh"]) << c.what;
            EXPECT_EQ(c.granted, sets["CapAmb"]) << c.what;
            // Every capability the kernel knows, also those above 37, leaves
            // the bounding set unless granted.
            EXPECT_EQ(bounding & c.granted, sets["CapBnd"]) << c.what;
            // The ambient set, not the secure bits, carries the grant across execve.
            EXPECT_EQ(0, prctl(PR_GET_SECUREBITS)) << c.what;
            // The probe runs after the change, so it shows that the granted capabilities are still
            // effective after execve and that no secure bits were passed on.
            const AfterExec exec = StateAfterExec();
            EXPECT_EQ(0, exec.secureBits) << c.what;
            EXPECT_EQ(c.granted, exec.effective) << c.what;
        }));
    }
}

struct RefusalCase {
    const char *what;
    const char *app;
    bool withCapinfo;
    const char *message;
};

TEST(ForceSetPrivileges, RefusalsChangeNothing)
{
    // Each message is printed to stdout. rootapp is refused because its passwd entry has uid 0,
    // even though it appears in routercapinfo.
    const RefusalCase cases[] = {
        {"missing file", "wland", false, "appName: wland get configed cap failed\n"},
        {"app not configured", "httpd", true, "appName: httpd get configed cap failed\n"},
        {"unknown user", "ledd", true, "appName: ledd get getpwnam failed\n"},
        {"root user", "rootapp", true, "appName  rootapp is root, no need set cap\n"},
    };
    for (const RefusalCase &c : cases) {
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            // Capability sets and secure bits are saved before the call, so the checks below can
            // compare them for equality after the refusal.
            const std::map<std::string, uint64_t> before = CapSets();
            const int secureBits = prctl(PR_GET_SECUREBITS);
            ASSERT_TRUE(c.withCapinfo
                            ? FreshEtc({{"passwd", kFixturePasswd},
                                        {"group", kFixtureGroup},
                                        {"routercapinfo", "wland = 4096\nledd = 4096\nrootapp = 4096\n"}})
                            : FreshEtc({{"passwd", kFixturePasswd}, {"group", kFixtureGroup}}));
            StdoutCapture out;
            EXPECT_EQ(1u, ZAN_UTIL_ForceSetPrivileges(c.app)) << c.what;
            EXPECT_EQ(c.message, out.Take()) << c.what;
            EXPECT_EQ(0u, getuid());
            EXPECT_EQ(0u, getgid());
            EXPECT_EQ(before, CapSets()) << c.what;
            EXPECT_EQ(secureBits, prctl(PR_GET_SECUREBITS)) << c.what;
        }));
    }
    // A null app name is also refused with 1.
    EXPECT_EQ(1u, ZAN_UTIL_ForceSetPrivileges(nullptr));
}

// A failing identity call leaves the process root, with the secure bits it
// had, and is reported as such.
TEST(ForceSetPrivileges, FailedIdentityChangeIsAFailure)
{
    const struct {
        unsigned cap; // removed from the effective set beforehand
        std::string message;
    } cases[] = {
        {6, std::string("appName: wland initgroups failed : ") + strerror(EPERM) + "\n"}, // CAP_SETGID
        {7, "uid set for wland error.\n"},                                                 // CAP_SETUID
    };
    for (const auto &c : cases) {
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            ASSERT_TRUE(FreshEtc({{"passwd", kFixturePasswd},
                                  {"group", kFixtureGroup},
                                  {"routercapinfo", "wland = 4096\n"}}));
            // SECBIT_NOROOT is set before the call, so the check after the failure shows that the
            // secure bits were left as they were.
            ASSERT_EQ(0, prctl(PR_SET_SECUREBITS, SECBIT_NOROOT));
            // Without that one effective capability, initgroups or setuid fails with EPERM while
            // the process still has uid 0.
            ASSERT_TRUE(DropEffective(c.cap));
            StdoutCapture out;
            EXPECT_EQ(1u, ZAN_UTIL_ForceSetPrivileges("wland"));
            EXPECT_EQ(c.message, out.Take());
            EXPECT_EQ(0u, getuid());
            EXPECT_EQ(SECBIT_NOROOT, prctl(PR_GET_SECUREBITS));
        }));
    }
}

struct DropCase {
    const char *what;
    const char *user;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

TEST(DropRootPrivileges, BecomesAnOrdinaryUser)
{
    // nosuchuser has no passwd entry, so the anonymous entry (4400, 4401) is used; netgrp lists
    // nosuchuser, which adds 5000 to the groups.
    const DropCase cases[] = {
        {"known user", "wland", 4321, 4321, {4321, 5000}},
        // The fallback's ids, with the requested name's supplementary groups.
        {"anonymous fallback", "nosuchuser", 4400, 4401, {4401, 5000}},
    };
    for (const DropCase &c : cases) {
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            ASSERT_TRUE(FreshEtc({{"passwd", kFixturePasswd}, {"group", kFixtureGroup}}));
            ASSERT_TRUE(PlaceExecProbe());
            StdoutCapture out;
            EXPECT_EQ(0u, ZAN_UTIL_DropRootPrivileges(c.user)) << c.what;
            EXPECT_EQ("", out.Take());
            EXPECT_EQ(c.uid, getuid()) << c.what;
            EXPECT_EQ(c.gid, getgid()) << c.what;
            EXPECT_EQ(c.groups, Groups()) << c.what;
            std::map<std::string, uint64_t> sets = CapSets();
            EXPECT_EQ(0u, sets["CapEff"]) << c.what;
            EXPECT_EQ(0u, sets["CapPrm"]) << c.what;
            EXPECT_EQ(0u, sets["CapAmb"]) << c.what;
            // No-setuid-fixup would survive execve: a setuid-root program
            // started later would keep root's capabilities after dropping to
            // its real user.
            EXPECT_EQ(0, prctl(PR_GET_SECUREBITS)) << c.what;
            // The probe runs after the drop, so it confirms that no secure bits reach a program
            // started later.
            EXPECT_EQ(0, StateAfterExec().secureBits) << c.what;
        }));
    }
}

TEST(DropRootPrivileges, ReportsEachFailure)
{
    // A null user name is reported as user not found.
    EXPECT_EQ(UTIL_ERR_USER_NOT_FOUND, ZAN_UTIL_DropRootPrivileges(nullptr));
    // Each failure leaves the process root with the secure bits it had.
    const struct {
        const char *passwd;
        int removedCap; // from the effective set beforehand; -1 none
        unsigned result;
        const char *message;
    } cases[] = {
        {"root:x:0:0::/:/bin/sh\n", -1, UTIL_ERR_USER_NOT_FOUND, ""},
        {kFixturePasswd, 6, UTIL_ERR_INIT_GROUPS, ""},                              // CAP_SETGID
        {kFixturePasswd, 7, UTIL_ERR_SET_ID, "setuid for drop root error.\n"}, // CAP_SETUID
    };
    // With only root in passwd, neither the named user nor the anonymous fallback can be found,
    // and nothing is printed; an initgroups failure is likewise silent, while a setuid failure
    // prints a line.
    for (const auto &c : cases) {
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            ASSERT_TRUE(FreshEtc({{"passwd", c.passwd}, {"group", kFixtureGroup}}));
            ASSERT_EQ(0, prctl(PR_SET_SECUREBITS, SECBIT_NOROOT));
            // -1 means no capability is removed, so only the failed user lookup is tested.
            if (c.removedCap >= 0) {
                ASSERT_TRUE(DropEffective(static_cast<unsigned>(c.removedCap)));
            }
            StdoutCapture out;
            EXPECT_EQ(c.result, ZAN_UTIL_DropRootPrivileges("wland"));
            EXPECT_EQ(c.message, out.Take());
            EXPECT_EQ(0u, getuid());
            EXPECT_EQ(SECBIT_NOROOT, prctl(PR_GET_SECUREBITS));
        }));
    }
}

} // namespace
