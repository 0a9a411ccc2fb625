// SPDX-License-Identifier: MIT
// rzd run: a command line through the library's parser and program lookup,
// run as timeout(1) runs its command: in a process group of its own that the
// time-out kills whole, with the signals that end rzd passed on to it.
#include "commands.h"
#include "ririzodizi.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace rzd::cli {

namespace {

constexpr int kDefaultTimeoutMs = 40000;
constexpr int kDefaultKillAfterMs = 1000; // the daemons' grace between TERM and KILL
constexpr int kTimedOutStatus = 124;      // as timeout(1)
constexpr int kOwnFailureStatus = 125;
constexpr int kNotExecutableStatus = 126;
constexpr int kNotFoundStatus = 127;
constexpr size_t kMaxLineLength = 35840; // the parser's limit
constexpr int kRedirectMode = 0750;      // as the library's launcher makes them
constexpr const char *kSearchDirs[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin"};
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP};

// The parsed line: arguments and redirections, released together.
struct Line {
    char **argv = nullptr;
    int argc = 0;
    UtilSymbols symbols{};

    ~Line()
    {
        ZAN_UTIL_FreeArgs(argv);
        UtilFreeSymbols(&symbols);
    }
};

// Why the library's parser refused a line; it does not say itself.
const char *ParseFault(const char *line)
{
    if (strlen(line) > kMaxLineLength)
        return "the line is longer than 35840 characters";
    if (line[strspn(line, " \t\n\v\f\r")] == '\0')
        return "the line is empty";
    return "cannot parse the line: a quote is not closed";
}

// The library's lookup takes only files with an execute bit; a file that is
// there without one is a program that cannot run, not a missing one.
bool FindNonExecutable(const char *name, char *path, size_t size)
{
    for (const char *dir : kSearchDirs) {
        struct stat st{};
        const int n = snprintf(path, size, "%s%s%s", dir, name[0] == '/' ? "" : "/", name);
        if (n < 0 || size_t(n) >= size)
            continue; // cut short, the path would name another file
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

int OpenRedirection(const char *path, bool append)
{
    return open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), kRedirectMode);
}

// The child's side: its own process group, the caller's standard output
// (rzd's own points at standard error), the line's redirections, the signal
// mask rzd started with. An exec failure goes back through report as errno.
[[noreturn]] void RunChild(const char *path, char **argv, int outFd, int errFd, bool detach,
                           const sigset_t &mask, int report)
{
    if (detach) {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
    } else {
        setpgid(0, 0);
    }
    dup2(fileno(Out()), STDOUT_FILENO);
    if (outFd >= 0)
        dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0)
        dup2(errFd, STDERR_FILENO);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execv(path, argv);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(kNotFoundStatus);
}

long long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Signals the whole group; a stopped member is woken to receive it.
void SignalGroup(pid_t group, int signal)
{
    kill(-group, signal);
    if (signal != SIGKILL)
        kill(-group, SIGCONT);
}

struct Limits {
    int timeoutMs; // 0 or negative: none
    int killAfterMs;
};

// Waits for the child with every signal of interest blocked and taken with
// sigtimedwait: no handler runs, nothing is missed between checks. Returns the
// exit status rzd gives.
int Supervise(pid_t child, const sigset_t &waited, const Limits &limits, const char *line)
{
    // The one pending deadline: the time-out, then the KILL that follows a
    // TERM (the time-out's or one passed on).
    enum class Next { Nothing, TimeOut, Kill } next = Next::Nothing;
    long long deadline = 0;
    if (limits.timeoutMs > 0) {
        next = Next::TimeOut;
        deadline = NowMs() + limits.timeoutMs;
    }
    const auto armKill = [&] {
        next = Next::Kill;
        deadline = NowMs() + limits.killAfterMs;
    };
    bool timedOut = false;
    // The child is left unreaped until the end: while it is a zombie its id
    // cannot be reused, so the group it names is still its own.
    for (;;) {
        siginfo_t ended{};
        if (waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == child)
            break;
        siginfo_t info{};
        int signal;
        if (next == Next::Nothing) {
            signal = sigwaitinfo(&waited, &info);
        } else {
            const long long left = deadline > NowMs() ? deadline - NowMs() : 0;
            const timespec wait{time_t(left / 1000), long(left % 1000) * 1000000};
            signal = sigtimedwait(&waited, &info, &wait);
        }
        if (signal > 0 && signal != SIGCHLD) { // TERM, INT or HUP for rzd: the child's too
            SignalGroup(child, signal);
            if (next != Next::Kill)
                armKill();
        } else if (signal < 0 && errno == EAGAIN && next == Next::TimeOut) {
            timedOut = true;
            SignalGroup(child, SIGTERM);
            armKill();
        } else if (signal < 0 && errno == EAGAIN && next == Next::Kill) {
            SignalGroup(child, SIGKILL);
            next = Next::Nothing;
        }
    }
    if (timedOut)
        kill(-child, SIGKILL); // what the child left of its group goes too
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return Fail(kTimedOutStatus, "run: '%s' ran past %d ms and was killed", line, limits.timeoutMs);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

constexpr size_t kTimeoutOption = 0, kKillAfterOption = 1;
const Option kRunOptions[] = {{"-t", nullptr, true}, {"-k", nullptr, true}, {nullptr, nullptr, false}};

int Run(const Args &args)
{
    Limits limits{kDefaultTimeoutMs, kDefaultKillAfterMs};
    if (args.Has(kTimeoutOption) && !ParseInt(args.values[kTimeoutOption], limits.timeoutMs))
        return Fail(kUsage, "run: -t needs a time-out in milliseconds");
    if (args.Has(kKillAfterOption) &&
        (!ParseInt(args.values[kKillAfterOption], limits.killAfterMs) || limits.killAfterMs < 0))
        return Fail(kUsage, "run: -k needs a grace in milliseconds, 0 or more");
    const char *text = args.positional[0];

    Line line;
    if (ZAN_UTIL_ParseArgsEx(text, &line.argv, &line.argc, &line.symbols) != 0)
        return Fail(kUsage, "run: %s", ParseFault(text));
    if (line.argc == 0)
        return Fail(kUsage, "run: the line names no program");
    char path[256];
    if (ZAN_UTIL_GetExeFullPath(line.argv[0], path, sizeof path) != 0) {
        if (FindNonExecutable(line.argv[0], path, sizeof path))
            return Fail(kNotExecutableStatus, "run: cannot run '%s': %s", path, strerror(EACCES));
        return Fail(kNotFoundStatus, "run: '%s' not found in /bin, /sbin, /usr/bin or /usr/sbin", line.argv[0]);
    }
    const UtilSymbols &sym = line.symbols;
    const int outFd = sym.outFile != nullptr ? OpenRedirection(sym.outFile, sym.outAppend == 1) : -1;
    const bool shared = sym.outFile != nullptr && sym.errFile != nullptr && strcmp(sym.outFile, sym.errFile) == 0;
    const int errFd = shared ? outFd : sym.errFile != nullptr ? OpenRedirection(sym.errFile, sym.errAppend == 1) : -1;
    if ((sym.outFile != nullptr && outFd < 0) || (sym.errFile != nullptr && errFd < 0))
        return Fail(kOwnFailureStatus, "run: cannot open '%s': %s", outFd < 0 ? sym.outFile : sym.errFile,
                    strerror(errno));

    int report[2];
    sigset_t waited, saved;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (int signal : kPassedOn)
        sigaddset(&waited, signal);
    // An inherited SIG_IGN would reap the child behind our back.
    if (signal(SIGCHLD, SIG_DFL) == SIG_ERR || pipe2(report, O_CLOEXEC) != 0 ||
        sigprocmask(SIG_BLOCK, &waited, &saved) != 0)
        return Fail(kOwnFailureStatus, "run: %s", strerror(errno));
    (void)fflush(nullptr); // the child must not write our buffers again; errors show at the end
    const pid_t child = fork();
    if (child == 0)
        RunChild(path, line.argv, outFd, errFd, sym.background == 1, saved, report[1]);
    if (child > 0 && sym.background != 1)
        setpgid(child, child); // also here, so no signal can miss the group
    close(report[1]);
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0 && errFd != outFd)
        close(errFd);
    if (child < 0) {
        close(report[0]);
        return Fail(kOwnFailureStatus, "run: cannot fork: %s", strerror(errno));
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == sizeof error) {
        waitpid(child, nullptr, 0);
        return Fail(error == ENOENT ? kNotFoundStatus : kNotExecutableStatus, "run: cannot run '%s': %s", path,
                    strerror(error));
    }
    // A line ending in '&' leaves its program running on its own.
    if (sym.background == 1)
        return 0;
    return Supervise(child, waited, limits, text);
}

} // namespace

const Command kRunCommand = {
    "run", "[-t MS] [-k MS] COMMAND-LINE",
    "run a command line as the daemons do: no shell, a time-out, a hung child killed",
    "The line is parsed by the library: quotes, backslashes, a trailing '&', and\n"
    "trailing '> FILE', '>> FILE', '2> FILE', '2>&1'. Programs are looked up in\n"
    "/bin, /sbin, /usr/bin and /usr/sbin only. The program runs in a process group\n"
    "of its own; TERM, INT and HUP sent to rzd are passed on to that group.\n"
    "  -t MS   time-out in milliseconds (default 40000; 0 or negative: no limit);\n"
    "          at the time-out the group gets TERM\n"
    "  -k MS   kill after: MS milliseconds after the TERM (of the time-out or one\n"
    "          passed on) the group gets KILL (default 1000)\n"
    "Exit status: the command's own; 128 + N when signal N ended it; 124 when it\n"
    "ran past the time-out and was killed; 125 when rzd itself failed; 126 when the\n"
    "program is there but cannot run; 127 when it is not found; 2 when the line\n"
    "does not parse.\n"
    "example: rzd run -t 500 'sleep 5'        (exits with 124)\n"
    "example: rzd run 'echo hello > /tmp/greeting'",
    Run, nullptr, kRunOptions, 1, 1};

} // namespace rzd::cli
