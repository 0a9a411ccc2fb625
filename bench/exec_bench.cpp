// Running a command that finishes at once: ZAN_UTIL_ExecCmdNoHang("true")
// (parse, lookup, fork, exec, a wait that wakes when the child ends) against
// the floor of a plain posix_spawn and a blocking waitpid of the same program.
// The wait polls in 10 ms slices, so a wait that slept out its slice instead
// of waking with the child would show here as ~10 ms per command.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

static void BM_ExecCmdNoHangTrue(benchmark::State &state)
{
    for (auto _ : state) {
        const int status = ZAN_UTIL_ExecCmdNoHang("true");
        if (status != 0)
            state.SkipWithError("true did not succeed");
    }
}
BENCHMARK(BM_ExecCmdNoHangTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

static void BM_PosixSpawnWaitTrue(benchmark::State &state)
{
    char program[] = "/bin/true";
    char *argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("posix_spawn of /bin/true failed");
    }
}
BENCHMARK(BM_PosixSpawnWaitTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);
