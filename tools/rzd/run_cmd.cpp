// rzd run: a command line through the library's parser and launcher.
#include "commands.h"
#include "process/kill.h"
#include "ririzodizi.h"

#include <sys/wait.h>

#include <cstring>

namespace rzd::cli {

namespace {

constexpr int kDefaultTimeoutMs = 40000;
constexpr int kTimedOutStatus = 124; // as timeout(1)
constexpr int kNotStartedStatus = 127;

int Run(int argc, char **argv)
{
    int timeoutMs = kDefaultTimeoutMs;
    int a = 0;
    if (a < argc && strcmp(argv[a], "-t") == 0) {
        if (a + 1 >= argc || !ParseInt(argv[a + 1], timeoutMs))
            return Fail(kUsage, "run: -t needs a time-out in milliseconds");
        a += 2;
    }
    if (a < argc && strcmp(argv[a], "--") == 0)
        ++a;
    if (a + 1 != argc)
        return Fail(kUsage, "run: give the command line as one argument (see 'rzd run --help')");
    const char *line = argv[a];

    int status = 0, timedOut = 0;
    const int pid = ZAN_UTIL_ForkProcessSys(line, timeoutMs, &status, &timedOut);
    if (pid <= 0)
        return Fail(kNotStartedStatus, "run: cannot run '%s'", line);
    if (timedOut) {
        UtilKillProcess(pid);
        return Fail(kTimedOutStatus, "run: '%s' ran past %d ms and was killed", line, timeoutMs);
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

const Command kRunCommand = {
    "run", "[-t MS] COMMAND-LINE",
    "run a command line as the daemons do: no shell, a time-out, a hung child killed",
    "The line is parsed by the library: quotes, backslashes, a trailing '&', and\n"
    "trailing '> FILE', '>> FILE', '2> FILE', '2>&1'. Programs are looked up in\n"
    "/bin, /sbin, /usr/bin and /usr/sbin only.\n"
    "  -t MS   time-out in milliseconds (default 40000; negative: no limit)\n"
    "Exit status: the command's own; 128 + N when signal N ended it; 124 when it\n"
    "ran past the time-out and was killed; 127 when it could not be started.\n"
    "example: rzd run -t 500 'sleep 5'        (exits with 124)\n"
    "example: rzd run 'echo hello > /tmp/greeting'",
    Run};

} // namespace rzd::cli
