// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(SysTime, NeverGoesBackwards)
{
    EXPECT_EQ(1u, ZAN_UTIL_GetSysTime(nullptr));
    UtilSysTime previous{};
    ASSERT_EQ(0u, ZAN_UTIL_GetSysTime(&previous));
    for (int i = 0; i < 1000; ++i) {
        UtilSysTime now{-1, -1};
        ASSERT_EQ(0u, ZAN_UTIL_GetSysTime(&now));
        ASSERT_GE(now.usec, 0);
        ASSERT_LT(now.usec, 1000000);
        ASSERT_TRUE(now.sec > previous.sec ||
                    (now.sec == previous.sec && now.usec >= previous.usec))
            << previous.sec << "." << previous.usec << " then " << now.sec << "." << now.usec;
        previous = now;
    }
}

// Between the kernel's readings before and after it, however long the call
// takes (whole seconds, rounded up).
TEST(SysUpTime, MatchesTheKernelsUptime)
{
    double before = 0, after = 0;
    std::ifstream("/proc/uptime") >> before;
    const uint32_t uptime = ZAN_UTIL_GetSysUpTime();
    std::ifstream("/proc/uptime") >> after;
    EXPECT_GT(uptime, 0u);
    if (before > 0) {
        EXPECT_GE(uptime + 2.0, before);
        EXPECT_LE(uptime, after + 2.0);
    }
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_ARM;
#endif

// Every clock_gettime system call of this ABI: the original one (musl names
// it clock_gettime32 on 32-bit ABIs) and the time64 one of 32-bit ABIs.
const std::vector<long> kClockCalls = {
#ifdef SYS_clock_gettime
    SYS_clock_gettime,
#endif
#ifdef SYS_clock_gettime32
    SYS_clock_gettime32,
#endif
#ifdef SYS_clock_gettime64
    SYS_clock_gettime64,
#endif
};

// Makes the given system calls of this process fail with error.
bool DenyCalls(const std::vector<long> &calls, int error)
{
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // Each match jumps over the matches after it and the allow, to the denial.
    for (size_t i = 0; i < calls.size(); ++i)
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]),
                                  static_cast<uint8_t>(calls.size() - i), 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)));
    sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct ChildResult {
    int status; // the child's exit status; 77 when the filter could not be installed
    std::string err;
};

// Reads the clock in a child whose given calls fail with error: exit status
// 0 when the reading meets expectSuccess (a sane reading on success; 1 and a
// zeroed reading on failure), with what the child wrote to stderr.
ChildResult ReadClockWithCallsDenied(const std::vector<long> &calls, int error, bool expectSuccess)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {-1, "pipe failed"};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        if (!DenyCalls(calls, error))
            _exit(77);
        UtilSysTime reading{5, -5};
        const uint32_t result = ZAN_UTIL_GetSysTime(&reading);
        const bool met = expectSuccess ? result == 0 && reading.usec >= 0 && reading.usec < 1000000
                                       : result == 1 && reading.sec == 0 && reading.usec == 0;
        rzd::test::ExitChild(met ? 0 : 1);
    }
    close(pipeFds[1]);
    ChildResult child{-1, ""};
    char chunk[256];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        child.err.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        child.status = WEXITSTATUS(status);
    return child;
}

TEST(SysTime, FailureZeroesTheReadingAndReportsOnStderr)
{
    const ChildResult child = ReadClockWithCallsDenied(kClockCalls, EPERM, false);
    if (child.status == 77)
        GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(0, child.status);
    EXPECT_EQ(std::string("syscall:__NR_clock_gettime: ") + strerror(EPERM) + "\n", child.err);
}

#ifdef SYS_clock_gettime64
// 32-bit ABIs: a kernel older than the time64 calls (before 5.1) answers the
// original call, and one built without the 32-bit time calls the time64 one.
TEST(SysTime, EitherCallAloneAnswers)
{
    const struct {
        const char *kernel;
        long missing;
    } cases[] = {
        {"without time64 calls", SYS_clock_gettime64},
        {"without 32-bit time calls", kClockCalls.front()},
    };
    for (const auto &c : cases) {
        const ChildResult child = ReadClockWithCallsDenied({c.missing}, ENOSYS, true);
        if (child.status == 77)
            GTEST_SKIP() << "cannot install a seccomp filter here";
        EXPECT_EQ(0, child.status) << c.kernel;
        EXPECT_EQ("", child.err) << c.kernel;
    }
}
#endif

} // namespace
