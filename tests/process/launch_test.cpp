// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "support/process_driver.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::TempDir;
using rzd::test::WriteFile;

// An argument vector built from string literals.
class Argv {
public:
    Argv(std::initializer_list<const char *> args)
    {
        for (const char *a : args)
            storage_.emplace_back(a);
        for (auto &s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char *const *get() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

// Redirections naming two separate strings, as the parser leaves them.
struct Redirect {
    std::string out, err;
    UtilSymbols symbols{};
    Redirect(const std::string &outFile, int outAppend, const std::string &errFile, int errAppend)
        : out(outFile), err(errFile)
    {
        symbols.outFile = out.empty() ? nullptr : out.data();
        symbols.errFile = err.empty() ? nullptr : err.data();
        symbols.outAppend = outAppend;
        symbols.errAppend = errAppend;
    }
};

class LaunchTest : public rzd::test::ChildGuardTest {
protected:
    void TearDown() override
    {
        ZAN_UTIL_ForkRegSigchldHandle(nullptr);
        ZAN_UTIL_SetForkChildDelayExec(0);
        ChildGuardTest::TearDown();
    }
    // A child that ends by itself ends within the first slice of the wait:
    // no time-out races it. The time-out tests drive their own slices.
    rzd::test::SliceDriver untilEnd_;
    // Runs sh -c script with symbols and a five-second limit; the status.
    static int RunShell(const char *script, const UtilSymbols *symbols)
    {
        Argv argv{"sh", "-c", script};
        int status = -1, timedOut = -1;
        const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, &timedOut, symbols);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(0, timedOut);
        return status;
    }
};

TEST_F(LaunchTest, ReportsTheChildsStatus)
{
    Argv argv{"sh", "-c", "exit 3"};
    int status = -1, timedOut = -1;
    const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, &timedOut, nullptr);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(0x300, status);
    EXPECT_EQ(0, timedOut);
    EXPECT_EQ(SIGKILL, RunShell("kill -9 $$", nullptr));
}

TEST_F(LaunchTest, NothingStartsForAnUnknownProgramOrNullVector)
{
    struct sigaction mine{}, seen{};
    mine.sa_handler = [](int) {};
    sigaction(SIGCHLD, &mine, nullptr);
    Argv unknown{"no-such-program-rzd"};
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessFullFuncEx(unknown.get(), 100, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessFullFuncEx(nullptr, 100, nullptr, nullptr, nullptr));
    Argv escaping{"../../tmp/x"};
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessFullFuncEx(escaping.get(), 100, nullptr, nullptr, nullptr));
    sigaction(SIGCHLD, nullptr, &seen);
    EXPECT_EQ(mine.sa_handler, seen.sa_handler);

    // A launch puts its own action in place only for the wait.
    RunShell("exit 0", nullptr);
    sigaction(SIGCHLD, nullptr, &seen);
    EXPECT_EQ(mine.sa_handler, seen.sa_handler);
    signal(SIGCHLD, SIG_DFL);
}

TEST_F(LaunchTest, TimeOutLeavesTheChildRunning)
{
    Argv argv{"sleep", "1000"};
    for (int timeoutMs : {0, 25}) {
        rzd::test::SliceDriver slices(timeoutMs, 0);
        int status = -1, timedOut = 0;
        const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), timeoutMs, &status, &timedOut, nullptr);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(1, timedOut);
        EXPECT_EQ(-1, status);
        EXPECT_EQ(timeoutMs == 0 ? "" : "25 ms", slices.Log());
        EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG)) << "still running";
        KillAndReap(pid);
    }
}

TEST_F(LaunchTest, RedirectsToOneSharedOrTwoFiles)
{
    TempDir dir;
    const std::string both = dir.File("both"), out = dir.File("out"), err = dir.File("err");
    const char *script = "echo out; echo err >&2";

    // Equal names share one descriptor: the two streams interleave in order.
    WriteFile(both, "old contents that are longer\n");
    Redirect shared(both, 0, both, 1);
    EXPECT_EQ(0, RunShell(script, &shared.symbols));
    EXPECT_EQ("out\nerr\n", ReadFile(both));
    Redirect sharedAppend(both, 1, both, 0);
    EXPECT_EQ(0, RunShell(script, &sharedAppend.symbols));
    EXPECT_EQ("out\nerr\nout\nerr\n", ReadFile(both));

    WriteFile(out, "old\n");
    WriteFile(err, "old\n");
    Redirect appendOut(out, 1, err, 0);
    EXPECT_EQ(0, RunShell(script, &appendOut.symbols));
    EXPECT_EQ("old\nout\n", ReadFile(out));
    EXPECT_EQ("err\n", ReadFile(err));
    Redirect appendErr(out, 0, err, 1);
    EXPECT_EQ(0, RunShell(script, &appendErr.symbols));
    EXPECT_EQ("out\n", ReadFile(out));
    EXPECT_EQ("err\nerr\n", ReadFile(err));

    Redirect errOnly("", 0, err, 0);
    StdoutCapture captured;
    EXPECT_EQ(0, RunShell(script, &errOnly.symbols));
    EXPECT_EQ("out\n", captured.Take());
    EXPECT_EQ("err\n", ReadFile(err));
}

// A redirection that cannot be opened would send the output wherever the
// daemon's own descriptor points: the launch fails instead, and nothing runs.
TEST_F(LaunchTest, UnopenableFileFailsTheLaunch)
{
    TempDir dir;
    const std::string ran = dir.File("ran"), out = dir.File("out");
    const std::string script = "touch " + ran;
    const char *missing = "/nonexistent-rzd/file";
    const struct {
        std::string out, err;
    } cases[] = {{missing, ""}, {out, missing}, {"", missing}};
    for (const auto &c : cases) {
        Redirect redirect(c.out, 0, c.err, 0);
        Argv argv{"sh", "-c", script.c_str()};
        rzd::test::StderrCapture captured;
        EXPECT_EQ(-1, ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, nullptr, nullptr, &redirect.symbols));
        EXPECT_EQ(std::string(missing) + ": " + strerror(ENOENT) + "\n", captured.Take());
        EXPECT_NE(0, access(ran.c_str(), F_OK)) << "the command ran";
    }
}

// A daemon that closed its standard streams gets 1 and 2 for its
// redirection files; each must still reach the stream it was meant for.
TEST_F(LaunchTest, RedirectsWhenTheStandardStreamsAreClosed)
{
    TempDir dir;
    const std::string out = dir.File("out"), err = dir.File("err");
    const pid_t daemon = fork();
    if (daemon == 0) {
        close(0);
        close(1);
        close(2);
        Redirect two(out, 0, err, 0);
        Argv argv{"sh", "-c", "echo out; echo err >&2"};
        int status = -1;
        const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, nullptr, &two.symbols);
        rzd::test::ExitChild(pid > 0 && status == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(daemon, waitpid(daemon, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_EQ("out\n", ReadFile(out));
    EXPECT_EQ("err\n", ReadFile(err));
}

// Descriptors the daemon left open without close-on-exec, low and high,
// never reach the command; its redirections do.
void CheckInheritedDescriptorsClosed()
{
    TempDir dir;
    const int low = open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    const int fds[] = {low, fcntl(low, F_DUPFD, 50), fcntl(low, F_DUPFD, 1000)};
    std::string script = "echo out";
    for (int fd : fds) {
        ASSERT_GE(fd, 3);
        script += "; test -e /proc/self/fd/" + std::to_string(fd) + " && exit 1";
    }
    script += "; exit 0";
    Redirect redirect(dir.File("out"), 0, "", 0);
    Argv argv{"sh", "-c", script.c_str()};
    int status = -1;
    EXPECT_GT(ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, nullptr, &redirect.symbols), 0);
    EXPECT_EQ(0, status);
    EXPECT_EQ("out\n", ReadFile(dir.File("out")));
    for (int fd : fds)
        close(fd);
}

// Makes close_range fail with ENOSYS in this process and its children, as
// on a kernel without it.
bool RefuseCloseRange()
{
    constexpr unsigned int kCloseRange = 436; // the same number on every architecture
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCloseRange, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(LaunchTest, ChildClosesInheritedDescriptors)
{
    CheckInheritedDescriptorsClosed();
    // In a child of its own, so that the filter goes with it.
    RZD_IN_MOUNT_NAMESPACE([] {
        ASSERT_TRUE(RefuseCloseRange());
        ASSERT_NE(0, syscall(436, 3, 3, 0));
        CheckInheritedDescriptorsClosed();
    });
}

// A program that exists but cannot be executed: the child reports it and
// leaves with 255 through _exit, so neither the daemon's pending stdio output
// nor its atexit handlers run a second time in the child.
void CheckExecFailure()
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("rzd-broken"), "not a program\n"));
    ASSERT_EQ(0, chmod(dir.File("rzd-broken").c_str(), 0755));
    ASSERT_TRUE(rzd::test::BindDirectory(dir.path(), "/usr/sbin"));
    char path[256];
    ASSERT_EQ(0, ZAN_UTIL_GetExeFullPath("rzd-broken", path, sizeof path));

    static std::string marker;
    marker = dir.File("atexit-ran");
    atexit([] { WriteFile(marker, "ran"); });
    StdoutCapture captured;
    printf("pending"); // buffered in the daemon when it forks
    Argv argv{"rzd-broken"};
    int status = -1, timedOut = -1;
    EXPECT_GT(ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, &timedOut, nullptr), 0);
    EXPECT_EQ(0xFF00, status);
    EXPECT_EQ(std::string("execv fail, ret[-1] errstr[") + strerror(ENOEXEC) + "] path[" + path + "]\npending",
              captured.Take());
    struct stat st{};
    EXPECT_NE(0, stat(marker.c_str(), &st)) << "atexit handler ran in the child";
}

TEST_F(LaunchTest, ExecFailureIsReportedByTheChildAlone)
{
    RZD_IN_MOUNT_NAMESPACE(CheckExecFailure);
}

// A /proc signal mask without the C library's internal signals (glibc's 32
// and 33): no program can set or query them, so a launched one keeps them as
// the test inherited them (GNU make, which runs ctest in a package build,
// leaves them ignored).
uint64_t WithoutInternalSignals(uint64_t mask)
{
    for (int signal = 1; signal <= 64; ++signal) {
        struct sigaction current{};
        if (signal >= NSIG || sigaction(signal, nullptr, &current) != 0)
            mask &= ~(uint64_t{1} << (signal - 1));
    }
    return mask;
}

TEST_F(LaunchTest, BackgroundLaunchDetachesTheGrandchild)
{
    TempDir dir;
    const std::string report = dir.File("report");
    // The grandchild reports its id, process group, session, standard input
    // and ignored signals, then ends. The signals are read after exec, as a
    // shell may ignore some for itself (busybox sh ignores SIGQUIT).
    const std::string script = "set -- $(cut -d' ' -f5,6 /proc/$$/stat); "
                               "{ echo $$ $1 $2; readlink /proc/$$/fd/0; exec grep SigIgn /proc/$$/status; } > " +
                               report;
    const struct {
        int timeoutMs;
        uint64_t sigIgn; // SIGINT and SIGQUIT when detached without a wait
    } cases[] = {{0, 0x6}, {50, 0x0}};
    for (const auto &c : cases) {
        rzd::test::Subreaper reaper;
        Redirect background("", 0, "", 0);
        background.symbols.background = 1;
        Argv argv{"sh", "-c", script.c_str()};
        int status = -1, timedOut = -1;
        const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), c.timeoutMs, &status, &timedOut, &background.symbols);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(0, status) << "the intermediate process";
        EXPECT_EQ(0, timedOut);
        const pid_t grandchild = reaper.ReapOne();
        ASSERT_GT(grandchild, 0);
        EXPECT_NE(pid, grandchild);
        const std::string id = std::to_string(grandchild);
        const std::string text = ReadFile(report);
        const std::string::size_type mask = text.rfind("SigIgn:\t");
        ASSERT_NE(std::string::npos, mask) << text;
        EXPECT_EQ(id + " " + id + " " + id + "\n/dev/null\n", text.substr(0, mask));
        EXPECT_EQ(c.sigIgn, WithoutInternalSignals(std::strtoull(text.c_str() + mask + 8, nullptr, 16))) << text;
    }
}

void LeaveWith77(int)
{
    _exit(77);
}

// Handlers the daemon installed, for any signal, never run in the child: a
// signal that arrives during the exec delay takes its default action. The
// child is held in its delay while the signal is sent.
TEST_F(LaunchTest, DaemonHandlersDoNotRunInTheChild)
{
    ZAN_UTIL_SetForkChildDelayExec(1);
    for (int signal : {SIGSTKFLT, SIGRTMIN + 1}) {
        struct sigaction mine{}, saved{};
        mine.sa_handler = LeaveWith77;
        sigaction(signal, &mine, &saved);
        rzd::test::ExecDelayHold hold;
        Argv argv{"true"};
        const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 0, nullptr, nullptr, nullptr);
        sigaction(signal, &saved, nullptr);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(hold.AwaitHeld(pid)) << "signal " << signal;
        kill(pid, signal);
        kill(pid, SIGCONT);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal << ", status " << status;
    }
}

// The child sleeps 100 ms before exec: held there, it is still this test
// program; let go, it runs the command.
TEST_F(LaunchTest, ExecDelayHoldsTheChildBeforeExec)
{
    ZAN_UTIL_SetForkChildDelayExec(1);
    rzd::test::ExecDelayHold hold;
    Argv argv{"sh", "-c", "exit 7"};
    int timedOut = 0;
    const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 0, nullptr, &timedOut, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hold.AwaitHeld(pid)) << "no 100 ms sleep before exec";
    EXPECT_EQ(ReadFile("/proc/self/comm"), ReadFile("/proc/" + std::to_string(pid) + "/comm"));
    kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
}

// The daemon's handler reaps every child; the wait reports the status it
// recorded for the launched one. Repeated, as the child may end before the
// parent is back from fork.
void ReapAll(UtilForkChild *child)
{
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid == child->pid)
            child->status = status;
    }
}

TEST_F(LaunchTest, RegisteredHandlerReapsAndRecords)
{
    ZAN_UTIL_ForkRegSigchldHandle(ReapAll);
    for (int timeoutMs : {5000, -1}) {
        for (int i = 0; i < 10; ++i) {
            Argv argv{"false"};
            int status = -1, timedOut = -1;
            const int pid = ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), timeoutMs, &status, &timedOut, nullptr);
            EXPECT_GT(pid, 0);
            EXPECT_EQ(0x100, status);
            EXPECT_EQ(0, timedOut);
        }
    }
    struct sigaction seen{};
    sigaction(SIGCHLD, nullptr, &seen);
    EXPECT_EQ(SIG_DFL, seen.sa_handler) << "restored after the wait";
}

// A daemon's own SIGCHLD handler, installed with sigaction and not
// registered, reaps its workers.
volatile sig_atomic_t g_workerReaped = 0;
volatile sig_atomic_t g_handlerCalls = 0;

void ReapWorkers(int)
{
    ++g_handlerCalls;
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;)
        g_workerReaped = pid;
}

// A worker that ends while the library waits is heard of once the daemon's
// handler is back; the library's own child, reaped by the wait, is not.
TEST_F(LaunchTest, DaemonHandlerHearsOfWorkersEndedDuringTheWait)
{
    struct sigaction mine{};
    mine.sa_handler = ReapWorkers;
    mine.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &mine, nullptr);

    const pid_t worker = StartShell("exec sleep 100");
    ASSERT_GT(worker, 0);
    // The command kills the worker and ends once the worker is a zombie.
    const std::string status = "/proc/" + std::to_string(worker) + "/status";
    const std::string script = "kill -9 " + std::to_string(worker) + "; until grep -q '^State:.Z' " + status +
                               "; do sleep 0.01; done";
    g_workerReaped = 0;
    EXPECT_EQ(0, RunShell(script.c_str(), nullptr));
    EXPECT_EQ(worker, g_workerReaped);

    g_handlerCalls = 0;
    EXPECT_EQ(0, RunShell("exit 0", nullptr));
    EXPECT_EQ(0, g_handlerCalls);
    signal(SIGCHLD, SIG_DFL);
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The child shares the daemon's memory until exec instead of copying it: the
// daemon's next writes to its own pages cost no copy-on-write faults. (A copy
// would write-protect all of them: one fault per page.)
TEST_F(LaunchTest, LaunchDoesNotCopyTheDaemon)
{
    constexpr size_t kPages = 1024;
    const size_t bytes = kPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    char *heap = static_cast<char *>(mapped);
    madvise(heap, bytes, MADV_NOHUGEPAGE);
    memset(heap, 1, bytes);
    for (int background : {0, 1}) {
        rzd::test::Subreaper reaper;
        Redirect redirect("", 0, "", 0);
        redirect.symbols.background = background;
        Argv argv{"true"};
        int status = -1;
        EXPECT_GT(ZAN_UTIL_ForkProcessFullFuncEx(argv.get(), 5000, &status, nullptr, &redirect.symbols), 0);
        EXPECT_EQ(0, status);
        if (background == 1) {
            EXPECT_GT(reaper.ReapOne(), 0) << "the detached program";
        }
        const long before = MinorFaults();
        memset(heap, 2, bytes);
        EXPECT_LT(MinorFaults() - before, static_cast<long>(kPages / 4)) << "background " << background;
    }
    munmap(heap, bytes);
}

TEST_F(LaunchTest, ForkProcessSysParsesTheLine)
{
    TempDir dir;
    const std::string log = dir.File("log");
    int status = -1, timedOut = -1;
    const std::string line = "sh -c 'echo out; echo err >&2; exit 4' >> " + log + " 2>&1";
    WriteFile(log, "old\n");
    EXPECT_GT(ZAN_UTIL_ForkProcessSys(line.c_str(), 5000, &status, &timedOut), 0);
    EXPECT_EQ(0x400, status);
    EXPECT_EQ(0, timedOut);
    EXPECT_EQ("old\nout\nerr\n", ReadFile(log));

    for (const char *bad : {"", "   ", "> only-a-redirection", "&", "sh -c 'unclosed", "no-such-program-rzd"})
        EXPECT_EQ(-1, ZAN_UTIL_ForkProcessSys(bad, 100, &status, &timedOut)) << bad;
    EXPECT_EQ(-1, ZAN_UTIL_ForkProcessSys(nullptr, 100, &status, &timedOut));
}

} // namespace
