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
#include <fstream>
#include <string>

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

TEST(SysUpTime, MatchesTheKernelsUptime)
{
    double procUptime = 0;
    std::ifstream("/proc/uptime") >> procUptime;
    const uint32_t uptime = ZAN_UTIL_GetSysUpTime();
    EXPECT_GT(uptime, 0u);
    if (procUptime > 0) {
        EXPECT_GE(uptime + 2.0, procUptime);
        EXPECT_LE(uptime, procUptime + 60.0);
    }
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_ARM;
#endif

// Makes the clock_gettime system call of this process fail with EPERM.
bool DenyClockGettime()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_gettime, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(SysTime, FailureZeroesTheReadingAndReportsOnStderr)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        if (!DenyClockGettime())
            _exit(77);
        UtilSysTime reading{5, 5};
        const uint32_t result = ZAN_UTIL_GetSysTime(&reading);
        rzd::test::ExitChild(result == 1 && reading.sec == 0 && reading.usec == 0 ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("syscall:__NR_clock_gettime: Operation not permitted\n", text);
}

} // namespace
