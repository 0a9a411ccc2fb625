// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "process/child_guard.h"
#include "process/kill.h"
#include "support/process_driver.h"
#include "support/test_support.h"

#include <signal.h>

#include <string>

namespace {

using rzd::test::StdoutCapture;

TEST(StatusLineMasksSigterm, ReadsTheFourthDigitFromTheEnd)
{
    const struct {
        const char *line;
        bool masked;
    } cases[] = {
        {"SigBlk:\t0000000000004000\n", true},
        {"SigIgn:\t0000000000004000\n", true},
        {"SigIgn:\t000000000000c000", true},
        {"SigIgn:\t000000000000F000\n", true},
        {"SigIgn:\t0000000000000400\n", false}, // SIGSEGV only
        {"SigIgn:\t000000000000b000\n", false},
        {"SigCgt:\t0000000000004000\n", false}, // caught is not masked
        {"SigQ:\t0/63413\n", false},
        {"SigBlk:\t4000\n", true},
        {"SigBlk:\t400\n", false}, // 11 characters: too short
        {"SigBlk:\t000000000000x000\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.masked, rzd::StatusLineMasksSigterm(c.line)) << c.line;
}

enum class TermReaction { Default, Ignore, Block, Survive };

void Survive(int) {}

class KillTest : public rzd::test::ChildGuardTest {
protected:
    // Forks a child that reacts to SIGTERM as asked and then idles until a
    // signal ends it; returns once the reaction is in place.
    static pid_t ForkIdler(TermReaction reaction)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            if (reaction == TermReaction::Ignore)
                signal(SIGTERM, SIG_IGN);
            if (reaction == TermReaction::Block)
                sigprocmask(SIG_BLOCK, &term, nullptr);
            if (reaction == TermReaction::Survive)
                signal(SIGTERM, Survive);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        close(ready[1]);
        return pid;
    }
};

// The grace second is 100 slices of the wait. A child that dies of the
// first signal ends the first slice; no slice may pass before that signal.
TEST_F(KillTest, PoliteSigtermReapsTheChildQuietly)
{
    const pid_t pid = ForkIdler(TermReaction::Default);
    rzd::test::SliceDriver slices(0, 0);
    StdoutCapture out;
    EXPECT_EQ(0u, rzd::UtilKillProcess(pid));
    EXPECT_EQ("", out.Take());
    EXPECT_EQ("SIGTERM", slices.Log());
    EXPECT_NE(0, kill(pid, 0)) << "reaped";
}

TEST_F(KillTest, MaskedSigtermGetsSigkillFirst)
{
    for (TermReaction reaction : {TermReaction::Ignore, TermReaction::Block}) {
        const pid_t pid = ForkIdler(reaction);
        rzd::test::SliceDriver slices(0, 0);
        StdoutCapture out;
        EXPECT_EQ(0u, rzd::UtilKillProcess(pid));
        EXPECT_EQ("[pid:" + std::to_string(pid) +
                      "] has registered SIGTERM IGN or BLK. need to modify the sig register\n",
                  out.Take());
        EXPECT_EQ("SIGKILL", slices.Log());
        EXPECT_NE(0, kill(pid, 0)) << "reaped";
    }
}

// The survivor outlives the whole grace second (passed at once), then dies
// of SIGKILL.
TEST_F(KillTest, SurvivorOfSigtermIsKilledAgain)
{
    const pid_t pid = ForkIdler(TermReaction::Survive);
    rzd::test::SliceDriver slices(1000, SIGKILL);
    StdoutCapture out;
    EXPECT_EQ(0u, rzd::UtilKillProcess(pid));
    EXPECT_EQ("proc pid " + std::to_string(pid) + " is not die, need to kill again.\n", out.Take());
    EXPECT_EQ("SIGTERM, 1000 ms, SIGKILL", slices.Log());
    EXPECT_NE(0, kill(pid, 0)) << "reaped";
}

TEST_F(KillTest, NothingToKill)
{
    EXPECT_EQ(rzd::kKillNoProcessId, rzd::UtilKillProcess(0));
    EXPECT_EQ(rzd::kKillNoProcessId, rzd::UtilKillProcess(-5));
    const pid_t pid = StartShell("exit 0");
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(rzd::kKillAlreadyGone, rzd::UtilKillProcess(pid));
}

} // namespace
