// SPDX-License-Identifier: MIT
// rzd as a subprocess, as scripts use it.
#include "support/test_support.h"

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// A user id other than root; a Case that gives it makes the child drop to this user, as the
// refused removal of module 5 does.
constexpr uid_t kNobody = 65534;

// status is the exit code, or 128 plus the signal number when the process was killed; out and err
// are the whole contents of the child's output files.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A running rzd whose standard streams are files of its own.
class Rzd {
public:
    // Starts rzd with args, input on standard input, as user `uid` when given.
    explicit Rzd(std::vector<std::string> args, const std::string &input = "", uid_t uid = 0)
    {
        // The three files sit in a temporary folder owned by this object, so output can be read
        // after the child ends and also while it still runs, as Out() does.
        const std::string in = dir_.File("in"), out = dir_.File("out"), err = dir_.File("err");
        rzd::test::WriteFile(in, input);
        // argv points into the strings of args, which live until the constructor returns; the
        // child calls execv before then and the parent never uses argv.
        std::vector<char *> argv{const_cast<char *>(RZD_TOOL)};
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Buffered output is flushed before the fork so that parent and child do not both write
        // the same bytes.
        fflush(nullptr);
        pid_ = fork();
        // In the child, setgid has to come before setuid, because once the user is dropped the
        // group can no longer be changed. Any failure ends with 99 so that a broken setup shows a
        // status rzd itself does not use.
        if (pid_ == 0) {
            if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
                !freopen(err.c_str(), "w", stderr) || (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)))
                _exit(99);
#ifdef RZD_COVERAGE
            // Another user cannot add to root's counts, and libgcov would
            // say so on standard error: its counts go to a scratch folder.
            if (uid != 0)
                setenv("GCOV_PREFIX", "/tmp/rzd-coverage-other-user", 1);
#endif
            // execv returns only when it fails.
            execv(RZD_TOOL, argv.data());
            _exit(99);
        }
    }
    pid_t pid() const { return pid_; }
    // Reads the output file as it stands; the watch test polls this while rzd is still running.
    std::string Out() const { return rzd::test::ReadFile(dir_.File("out")); }
    Result Wait()
    {
        int status = 0;
        // The wait is retried when a signal interrupts it.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // 128 plus the signal follows the shell's convention: a child ended by SIGTERM (15) gives
        // 143, the same value as a child that exits with 143.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                rzd::test::ReadFile(dir_.File("out")), rzd::test::ReadFile(dir_.File("err"))};
    }

private:
    rzd::test::TempDir dir_;
    // -1 until fork returns; Wait should be called once per process.
    pid_t pid_ = -1;
};

// Starts rzd, waits for it, and returns what it printed; the temporary Rzd and its folder last
// until Wait has read the files.
Result RunRzd(std::vector<std::string> args, const std::string &input = "", uid_t uid = 0)
{
    return Rzd(std::move(args), input, uid).Wait();
}

// Process ids and times vary from run to run.
std::string Normalise(const std::string &text)
{
    // "[pid 1234]" becomes "[pid N]" and "pid:42" becomes "pid:N"; $1 keeps whichever prefix
    // matched.
    static const std::regex pid(R"((\[pid |pid:)\d+)");
    return std::regex_replace(text, pid, "$1N");
}

// Expected output ending in "..." is a prefix.
void ExpectText(const std::string &expected, const std::string &actual, const std::string &where)
{
    // For an expected "usage: rzd gvar set ..." the check is that actual starts with "usage: rzd
    // gvar set "; rfind with position 0 returns 0 only for a prefix.
    const std::string dots = "...";
    if (expected.size() >= dots.size() && expected.compare(expected.size() - dots.size(), dots.size(), dots) == 0)
        EXPECT_EQ(0u, actual.rfind(expected.substr(0, expected.size() - dots.size()), 0)) << where << actual;
    else
        EXPECT_EQ(expected, actual) << where;
}

std::string Base64Lines()
{
    // base64(1) breaks its lines after 76 characters: 60 bytes make 76 + 4.
    return "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\n"
           "NTY3\n";
}

// How the program lookup names a file in dir: by the first search directory
// that is dir (where /bin is a link to /usr/bin, as /bin).
std::string Searched(const std::string &dir, const std::string &name)
{
    // realpath resolves links, so on a system where /bin links to /usr/bin, Searched("/usr/bin",
    // "x") gives "/bin/x", because /bin is tried first. When dir cannot be resolved, or no search
    // directory matches it, dir is used as given.
    char wanted[PATH_MAX], candidate[PATH_MAX];
    if (realpath(dir.c_str(), wanted) == nullptr)
        return dir + "/" + name;
    for (const char *d : {"/bin", "/sbin", "/usr/bin", "/usr/sbin"}) {
        if (realpath(d, candidate) != nullptr && strcmp(candidate, wanted) == 0)
            return std::string(d) + "/" + name;
    }
    return dir + "/" + name;
}

class RzdGvar : public ::testing::Test {
protected:
    // Each test of this fixture is skipped unless the support code allows private IPC.
    void SetUp() override { RZD_SKIP_UNLESS_PRIVATE_IPC(); }
};

// Command lines in order, each with the standard output, standard error and
// status a script sees. Programs that exist but cannot run are placed in a
// private mount namespace.
TEST_F(RzdGvar, CommandLinesGiveExactOutputAndStatus)
{
    // Root is needed because the child's setuid to kNobody needs it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
        // Most cases have no input and run as root, so input and uid have defaults.
        std::string input = "";
        uid_t uid = 0;
    };
    // The line is one character longer than the 35840 that the expected message allows.
    const std::string longLine(35841, 'a');
    // The cases run in order and share state. The first init creates module 3 and the second opens
    // it. A value set by one case is read back by the next. Module 5 is made with mode 0600, so
    // kNobody cannot remove it but root then can. The init of module 3 with 8192 bytes comes after
    // module 3 was made with 4096. The diff case shows that 2023-02-29 is accepted there and
    // equals 2023-03-01.
    const Case cases[] = {
        // Help only where an option may stand; "--" ends the options.
        {{"gvar", "init", "3", "4096"}, "created\n", "", 0},
        {{"gvar", "init", "3", "4096"}, "opened\n", "", 0},
        {{"gvar", "set", "0x30002", "-h"}, "", "", 0},
        {{"gvar", "get", "0x30002"}, "-h\n", "", 0},
        {{"gvar", "set", "0x30002", "--help"}, "", "", 0},
        {{"gvar", "get", "0x30002"}, "--help\n", "", 0},
        {{"gvar", "set", "0x30002", "--", "--hex"}, "", "", 0},
        {{"gvar", "get", "0x30002"}, "--hex\n", "", 0},
        {{"gvar", "set", "--help"}, "usage: rzd gvar set ...", "", 0},
        {{"gvar", "get", "0x30002", "-h"}, "usage: rzd gvar get ...", "", 0},
        {{"gvar", "get", "--", "-h"}, "", "rzd: gvar: bad id '-h' (a 32-bit number whose upper half is a module 0 to 15)\n", 2},
        // A missing option argument is a command-line error.
        {{"gvar", "set", "0x30002", "--hex"}, "", "rzd: gvar set: option '--hex' needs an argument\n", 2},
        {{"gvar", "set", "0x30002", "--file"}, "", "rzd: gvar set: option '--file' needs an argument\n", 2},
        {{"gvar", "get", "0x30002"}, "--hex\n", "", 0},
        {{"run", "-t"}, "", "rzd: run: option '-t' needs an argument\n", 2},
        {{"gvar", "init", "3", "4096", "--mode"}, "", "rzd: gvar init: option '--mode' needs an argument\n", 2},
        {{"gvar", "get", "0x30002", "--bogus"}, "", "rzd: gvar get: unknown option '--bogus'\n", 2},
        // A refused removal.
        {{"gvar", "init", "5", "4096", "--mode", "0600"}, "created\n", "", 0},
        {{"gvar", "rm", "5"}, "",
         "[gvar][error][pid N] gvar delete mod 5 failed\nrzd: gvar rm: cannot remove module 5: permission denied\n", 1,
         "", kNobody},
        {{"gvar", "rm", "5"}, "", "", 0},
        // An unreadable file is an operation failure.
        {{"gvar", "set", "0x30002", "--file", "/nonexistent"}, "",
         std::string("rzd: gvar set: cannot read '/nonexistent': ") + strerror(ENOENT) + "\n", 1},
        // Equal times, times too far apart.
        {{"time", "diff", "2023-03-01T00:00:00", "2023-02-29T00:00:00"}, "0 equal\n", "\nThe two times are the same.\n", 0},
        {{"time", "diff", "2024-01-01T00:00:00", "1950-01-01T00:00:00"}, "",
         "rzd: time diff: the times are more than 50 years apart\n", 1},
        // The calendar, not only the format.
        {{"time", "check", "2023-02-29T00:00:00"}, "",
         "The day[2023-2-29] of periodictime isn't exit.\n"
         "rzd: time check: '2023-02-29T00:00:00': day 29 is not in 2023-02\n", 1},
        {{"time", "check", "2024-04-31T00:00:00"}, "",
         "The day[2024-4-31] of periodictime isn't exit.\n"
         "rzd: time check: '2024-04-31T00:00:00': day 31 is not in 2024-04\n", 1},
        {{"time", "check", "2024-13-01T00:00:00"}, "",
         "rzd: time check: '2024-13-01T00:00:00': month 13 is not 1 to 12\n", 1},
        {{"time", "check", "2024-01-31T24:00:00"}, "",
         "\nThe hour of periodictime is not in the range.\n"
         "rzd: time check: '2024-01-31T24:00:00': hour 24 is not 0 to 23\n", 1},
        {{"time", "check", "2024-02-30T00:00:00"}, "",
         "The day[2024-2-30] of periodictime isn't exit.\n"
         "rzd: time check: '2024-02-30T00:00:00': day 30 is not in 2024-02\n", 1},
        {{"time", "check", "2024-02-29T12:00:00"}, "2024-02-29 12:00:00\n", "", 0},
        // Strict Base64, with the line breaks of base64(1).
        {{"b64", "decode"}, "", "rzd: b64 decode: not valid Base64 text\n", 1, "QU*D"},
        {{"b64", "decode"}, "", "rzd: b64 decode: not valid Base64 text\n", 1, "QQ=A"},
        {{"b64", "decode"}, "", "rzd: b64 decode: not valid Base64 text\n", 1, "QU J"},
        {{"b64", "decode"}, "", "rzd: b64 decode: not valid Base64 text\n", 1, "QUJD\nQUJD\n"},
        {{"b64", "decode"}, "ABC", "", 0, "QUJD\n"},
        {{"b64", "decode"}, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567", "", 0, Base64Lines()},
        // Library diagnostics on standard error only.
        {{"gvar", "init", "3", "8192"}, "",
         "[gvar][error][pid N] gvar int shm failed\nrzd: gvar init: cannot make or open module 3 with 8192 bytes\n", 1},
        {{"gvar", "init", "4", "1024"}, "created\n", "", 0},
        {{"gvar", "set", "0x40001", "-"}, "",
         "ZAN_BGET_Malloc report: memory expired, pid:N\n[gvar][error][pid N] gvar bget malloc failed\n"
         "rzd: gvar set: value of 2000 bytes does not fit in module 4\n", 1, std::string(2000, 'x')},
        // Programs that cannot run, lines that do not parse.
        {{"run", "echo hello"}, "hello\n", "", 0},
        {{"run", "no-such-program-here"}, "",
         "rzd: run: 'no-such-program-here' not found in /bin, /sbin, /usr/bin or /usr/sbin\n", 127},
        {{"run", "rzd-test-plain"}, "", "rzd: run: cannot run '" + Searched("/usr/sbin", "rzd-test-plain") + "': " + strerror(EACCES) + "\n", 126},
        {{"run", "rzd-test-garbage"}, "", "rzd: run: cannot run '" + Searched("/usr/bin", "rzd-test-garbage") + "': " + strerror(ENOEXEC) + "\n", 126},
        {{"run", "sh -c 'echo open"}, "", "rzd: run: cannot parse the line: a quote is not closed\n", 2},
        {{"run", longLine}, "", "rzd: run: the line is longer than 35840 characters\n", 2},
        {{"run", "  "}, "", "rzd: run: the line is empty\n", 2},
        {{"run", "> /dev/null"}, "", "rzd: run: the line names no program\n", 2},
    };
    // The files placed below exist only in the private mount namespace, so the real /usr is left
    // as it was.
    RZD_IN_MOUNT_NAMESPACE([&] {
        // The script has a valid first line but is not made executable, so running it should fail
        // with EACCES and status 126.
        ASSERT_TRUE(rzd::test::PlaceFile("/usr/sbin/rzd-test-plain", "#!/bin/sh\n"));
        // This file is made executable, but its bytes are in no format the system can run, so the
        // expected error is ENOEXEC.
        ASSERT_TRUE(rzd::test::PlaceFile("/usr/bin/rzd-test-garbage", std::string("\x01\x02\x03\x04", 4)));
        ASSERT_EQ(0, chmod("/usr/bin/rzd-test-garbage", 0755));
        for (const Case &c : cases) {
            std::string where;
            // Arguments longer than 40 characters, such as longLine, are cut short in failure
            // messages.
            for (const std::string &a : c.args)
                where += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
            const Result r = RunRzd(c.args, c.input, c.uid);
            EXPECT_EQ(c.status, r.status) << where;
            ExpectText(c.out, r.out, where);
            // Only standard error is normalised, since the library's diagnostics carry process
            // ids.
            EXPECT_EQ(c.err, Normalise(r.err)) << where;
        }
    });
}

TEST_F(RzdGvar, ValuesTravelBetweenProcesses)
{
    // Each RunRzd is a separate process, so every read below proves that the value outlived the
    // process that set it.
    EXPECT_EQ("created\n", RunRzd({"gvar", "init", "3", "4096"}).out);
    EXPECT_EQ(0, RunRzd({"gvar", "set", "0x00030001", "eth0"}).status);
    // 196610 is 3 × 65536 + 2, the decimal form of 0x30002.
    EXPECT_EQ(0, RunRzd({"gvar", "set", "196610", "--hex", "00ff41"}).status);
    // "-" takes the value from standard input.
    EXPECT_EQ(0, RunRzd({"gvar", "set", "0x30003", "-"}, "from\nstdin").status);

    EXPECT_EQ("eth0\n", RunRzd({"gvar", "get", "0x30001"}).out);
    EXPECT_EQ("00ff41\n", RunRzd({"gvar", "get", "0x30002", "--hex"}).out);
    EXPECT_EQ(std::string("\0\xff" "A", 3), RunRzd({"gvar", "get", "0x30002", "--raw"}).out);
    // Non-printable bytes are listed as '.': "from\nstdin" shows as "from.stdin" with length 10,
    // and 00 ff 41 as "..A". The newest variable comes first.
    EXPECT_EQ("0x00030003 10 from.stdin\n0x00030002 3 ..A\n0x00030001 4 eth0\n", RunRzd({"gvar", "ls", "3"}).out);

    Result stat = RunRzd({"gvar", "stat", "3"});
    EXPECT_EQ(0, stat.status);
    EXPECT_NE(std::string::npos, stat.out.find("segment_size 4096\n"));
    EXPECT_NE(std::string::npos, stat.out.find("variables 3\n"));

    // Deleting one variable leaves the module, so the get below reports the variable and not the
    // module.
    EXPECT_EQ(0, RunRzd({"gvar", "del", "0x30001"}).status);
    Result gone = RunRzd({"gvar", "get", "0x30001"});
    EXPECT_EQ(1, gone.status);
    EXPECT_EQ("rzd: gvar get: no variable 0x00030001\n", gone.err);

    // After the module is removed, the message names the module and tells how to make it.
    EXPECT_EQ(0, RunRzd({"gvar", "rm", "3"}).status);
    Result missing = RunRzd({"gvar", "get", "0x30002"});
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ("rzd: gvar: no module 3 (make it with 'rzd gvar init 3 SIZE')\n", missing.err);
}

TEST_F(RzdGvar, RefusesBadInput)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Module 2 is never made in this test. Malformed arguments end with 2, and operations on the
    // missing module end with 1.
    const Case cases[] = {
        {{"gvar", "init", "16", "4096"}, 2},          // module out of range
        {{"gvar", "init", "2", "1023"}, 2},           // size too small
        {{"gvar", "init", "2", "524289"}, 2},         // size too large
        {{"gvar", "init", "2", "4096", "--mode", "9"}, 2},
        {{"gvar", "set", "0x110000", "x"}, 2},        // module 17 in the id
        {{"gvar", "set", "abc", "x"}, 2},
        {{"gvar", "set", "0x20001", "--hex", "0g"}, 2},
        {{"gvar", "set", "0x20001", ""}, 2},          // empty value would delete
        {{"gvar", "get", "0x20001"}, 1},              // no module 2
        {{"gvar", "ls", "2"}, 1},
        {{"gvar", "rm", "2"}, 1},
        {{"gvar", "restore", "2"}, 1},
    };
    for (const Case &c : cases) {
        Result r = RunRzd(c.args);
        EXPECT_EQ(c.status, r.status) << c.args[1] << " " << c.args[2];
        // Every refusal, of either kind, starts its message with "rzd: ".
        EXPECT_EQ(0u, r.err.rfind("rzd: ", 0)) << r.err;
    }
}

// Every init that races for a fresh module hears from the library whether it
// made the module: exactly one says so.
TEST_F(RzdGvar, SimultaneousInitsAgreeOnWhoCreated)
{
    // Four processes are started before any is waited on, so their inits run at the same time.
    // Each round removes module 6 so the next round races for a fresh module.
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<Rzd>> inits;
        for (int i = 0; i < 4; ++i)
            inits.push_back(std::make_unique<Rzd>(std::vector<std::string>{"gvar", "init", "6", "4096"}));
        int created = 0;
        for (auto &init : inits) {
            const Result r = init->Wait();
            EXPECT_EQ(0, r.status) << r.err;
            created += r.out == "created\n";
        }
        EXPECT_EQ(1, created) << "round " << round;
        ASSERT_EQ(0, RunRzd({"gvar", "rm", "6"}).status);
    }
}

TEST_F(RzdGvar, DumpAndRestoreRoundTrip)
{
    ASSERT_EQ(0, RunRzd({"gvar", "init", "7", "8192"}).status);
    // 3000 bytes of 0x5a give a variable that appears first in the dump as a long run of "5a".
    const std::string big(3000, '\x5a');
    ASSERT_EQ(0, RunRzd({"gvar", "set", "0x70001", "eth0"}).status);
    ASSERT_EQ(0, RunRzd({"gvar", "set", "0x70002", "--hex", "00ff0a"}).status);
    ASSERT_EQ(0, RunRzd({"gvar", "set", "0x70003", "-"}, big).status);
    const Result dump = RunRzd({"gvar", "dump", "7"});
    ASSERT_EQ(0, dump.status) << dump.err;
    // A dump line is the id followed by the value in hex, newest first; "eth0" appears as
    // 65746830.
    EXPECT_EQ(0u, dump.out.find("0x00070003 5a5a"));
    EXPECT_NE(std::string::npos, dump.out.find("\n0x00070002 00ff0a\n0x00070001 65746830\n"));

    ASSERT_EQ(0, RunRzd({"gvar", "rm", "7"}).status);
    ASSERT_EQ(0, RunRzd({"gvar", "init", "7", "8192"}).status);
    // With no file named, restore reads the dump from standard input.
    const Result restore = RunRzd({"gvar", "restore", "7"}, dump.out);
    EXPECT_EQ(0, restore.status) << restore.err;
    EXPECT_EQ(dump.out, RunRzd({"gvar", "dump", "7"}).out);
    EXPECT_EQ(big, RunRzd({"gvar", "get", "0x70003", "--raw"}).out);

    // A bad line sets nothing; a variable of another module is refused.
    const Result bad = RunRzd({"gvar", "restore", "7", "-"}, "0x00070009 41\n0x00070001 4\n");
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("rzd: gvar restore: line 2 is not 'ID HEX'\n", bad.err);
    EXPECT_EQ(1, RunRzd({"gvar", "get", "0x70009"}).status);
    EXPECT_EQ("rzd: gvar restore: line 1: 0x00080001 is not in module 7\n",
              RunRzd({"gvar", "restore", "7"}, "0x00080001 41\n").err);
}

TEST_F(RzdGvar, ModulesListsEveryModule)
{
    ASSERT_EQ(0, RunRzd({"gvar", "init", "2", "4096"}).status);
    // --no-sem makes the semid column show '-', and the mode is given here; module 2 shows 0666
    // without --mode.
    ASSERT_EQ(0, RunRzd({"gvar", "init", "9", "2048", "--no-sem", "--mode", "0640"}).status);
    const Result r = RunRzd({"gvar", "modules"});
    ASSERT_EQ(0, r.status) << r.err;
    // regex_match needs the whole output to be these three lines, so no other module may be
    // listed.
    const std::regex lines("module key shmid semid size mode attached pool_used\n"
                           "2 0x[0-9a-f]{8} [0-9]+ [0-9]+ 4096 0666 0 [0-9]+\n"
                           "9 0x[0-9a-f]{8} [0-9]+ - 2048 0640 0 [0-9]+\n");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

TEST_F(RzdGvar, WatchPrintsEachChange)
{
    ASSERT_EQ(0, RunRzd({"gvar", "init", "8", "4096"}).status);
    ASSERT_EQ(0, RunRzd({"gvar", "set", "0x80001", "up"}).status);
    // -i and -n are given 10 and 3; the watcher prints three lines and then ends.
    Rzd watch({"gvar", "watch", "0x80001", "-i", "10", "-n", "3"});
    // Each change waits until the watcher has reported the value before it.
    const auto awaitLines = [&watch](size_t n) {
        // Polls for up to 1000 × 10 ms, that is ten seconds.
        for (int i = 0; i < 1000; ++i) {
            const std::string out = watch.Out();
            if (size_t(std::count(out.begin(), out.end(), '\n')) >= n)
                return true;
            usleep(10000);
        }
        return false;
    };
    // Before "down" is set the watcher must have printed its first line ("up"), and before "up"
    // its second line; otherwise a change could be missed between two reads.
    size_t seen = 1;
    for (const char *value : {"down", "up"}) {
        ASSERT_TRUE(awaitLines(seen++));
        ASSERT_EQ(0, RunRzd({"gvar", "set", "0x80001", value}).status);
    }
    const Result r = watch.Wait();
    EXPECT_EQ(0, r.status) << r.err;
    // Each line is a timestamp with milliseconds, then the value.
    const std::regex lines("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (up|down)\n){3}");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
    const std::regex order(".* up\n.* down\n.* up\n");
    EXPECT_TRUE(std::regex_match(r.out, order)) << r.out;
}

// Orphans of rzd's child come to this process, which checks that each of
// them was killed rather than left to finish.
class RzdRunGroup : public ::testing::Test {
protected:
    // As a subreaper this process inherits the descendants of rzd whose parents have died, so
    // waitpid(-1) can collect them.
    void SetUp() override { ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1)); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // The line of a child that starts a grandchild and records its id.
    std::string Line(const std::string &shell)
    {
        // For "sleep 1000" the line is sh -c 'sleep 1000 & echo $! > FILE; wait', where FILE is
        // pidFile_.
        return "sh -c '" + shell + " & echo $! > " + pidFile_ + "; wait'";
    }
    bool AwaitGrandchild()
    {
        // Waits up to ten seconds for the shell to write the grandchild's id.
        for (int i = 0; i < 1000 && rzd::test::ReadFile(pidFile_).empty(); ++i)
            usleep(10000);
        return !rzd::test::ReadFile(pidFile_).empty();
    }
    void ExpectOrphansKilled()
    {
        int status = 0;
        pid_t pid;
        // Loops until no child is left; rzd itself was already reaped by Wait, so each process
        // still found here is an orphan.
        while ((pid = waitpid(-1, &status, 0)) > 0)
            EXPECT_TRUE(WIFSIGNALED(status)) << "process " << pid << " ran to its end";
    }

    rzd::test::TempDir dir_;
    // This member is set up after dir_ because it is declared after it; the call to dir_.File
    // depends on that order.
    std::string pidFile_ = dir_.File("grandchild");
};

TEST_F(RzdRunGroup, TimeOutKillsTheChildsGroup)
{
    // 124 is the status for a command that ran past its time limit.
    const Result r = RunRzd({"run", "-t", "200", Line("sleep 1000")});
    EXPECT_EQ(124, r.status);
    EXPECT_NE(std::string::npos, r.err.find("ran past 200 ms and was killed")) << r.err;
    ExpectOrphansKilled();
}

TEST_F(RzdRunGroup, KillAfterEndsAChildThatIgnoresTerm)
{
    // The child ignores TERM, so only the kill that -k 50 sends after TERM can end it within the
    // test.
    const Result r = RunRzd({"run", "-t", "200", "-k", "50", "sh -c 'trap \"\" TERM; sleep 1000; true'"});
    EXPECT_EQ(124, r.status);
    ExpectOrphansKilled();
}

TEST_F(RzdRunGroup, TermToRzdReachesTheChild)
{
    Rzd run({"run", Line("sleep 1000")});
    ASSERT_TRUE(AwaitGrandchild());
    kill(run.pid(), SIGTERM);
    // 143 results whether rzd died from SIGTERM or exited with 128 plus the signal, since Wait
    // maps both to the same value.
    EXPECT_EQ(128 + SIGTERM, run.Wait().status);
    ExpectOrphansKilled();
}

TEST(RzdRun, ExitCodesFollowTheCommand)
{
    EXPECT_EQ(0, RunRzd({"run", "true"}).status);
    EXPECT_EQ(3, RunRzd({"run", "sh -c 'exit 3'"}).status);
    // 137 is a child killed by signal 9.
    EXPECT_EQ(128 + 9, RunRzd({"run", "sh -c 'kill -9 $$'"}).status);
    Result slow = RunRzd({"run", "-t", "50", "sleep 1000"});
    EXPECT_EQ(124, slow.status);
    EXPECT_EQ("rzd: run: 'sleep 1000' ran past 50 ms and was killed\n", slow.err);
    EXPECT_EQ(3, RunRzd({"run", "-t", "0", "sh -c 'sleep 1; exit 3'"}).status); // no limit
    // A time limit that is not a number is a usage error.
    EXPECT_EQ(2, RunRzd({"run", "-t", "x", "true"}).status);
}

TEST(RzdCli, HelpVersionAndUnknownCommands)
{
    Result top = RunRzd({"--help"});
    EXPECT_EQ(0, top.status);
    for (const char *name : {"gvar", "run", "b64", "hex", "time", "mem", "cpu"})
        EXPECT_NE(std::string::npos, top.out.find(std::string("  ") + name)) << name;
    EXPECT_TRUE(std::regex_match(RunRzd({"--version"}).out, std::regex("rzd [0-9]+\\.[0-9]+\\.[0-9]+\n")));

    Result set = RunRzd({"gvar", "set", "--help"});
    EXPECT_EQ(0, set.status);
    EXPECT_NE(std::string::npos, set.out.find("usage: rzd gvar set ID VALUE"));
    EXPECT_NE(std::string::npos, set.out.find("example: "));

    Result bogus = RunRzd({"gvar", "frobnicate"});
    EXPECT_EQ(2, bogus.status);
    EXPECT_EQ("rzd: unknown command 'rzd gvar frobnicate' (try 'rzd gvar --help')\n", bogus.err);
    // Without a command the usage goes to standard error, as a mistake.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"gvar"}}) {
        Result none = RunRzd(args);
        EXPECT_EQ(2, none.status);
        EXPECT_EQ("", none.out);
        EXPECT_EQ(0u, none.err.find("usage: rzd")) << none.err;
    }
}

// Puts dir in place of /var, in a private mount namespace, keeping the real
// /var/cache inside it: a build's own run time (the musl sysroot) may live
// there, and the tool must still load.
bool ReplaceVar(const std::string &dir)
{
    // /var/cache is bound into dir before dir is bound over /var; in the other order the real
    // /var/cache would already be hidden. EEXIST is tolerated because the same dir is used for
    // each case.
    struct stat cache {};
    if (stat("/var/cache", &cache) == 0) {
        const std::string keep = dir + "/cache";
        if ((mkdir(keep.c_str(), 0755) != 0 && errno != EEXIST) ||
            mount("/var/cache", keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return false;
    }
    return mount(dir.c_str(), "/var", nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// A top that is not the device's is named as such, not given as a code.
TEST(RzdSys, CpuNamesAForeignTop)
{
    struct Case {
        const char *script;
        std::string err;
    };
    // Each fake top fails in its own way. The last one deletes /var/cpuinfo, the file the expected
    // message names as holding top's output.
    const Case cases[] = {
        {"echo 'top: failed tty get' >&2\nexit 1\n",
         "top: failed tty get\n"
         "rzd: cpu: top did not run to the end: it is missing, or it is not the device's top and needs a "
         "terminal\n"},
        {"echo '%Cpu(s):  1.0 us,  0.5 sy,  0.0 ni, 98.5 id,  0.0 wa'\n",
         "rzd: cpu: top printed no idle share after 'nice' (busybox's format): it is not the device's top\n"},
        {"rm -f /var/cpuinfo\n", "rzd: cpu: cannot read top's output in /var/cpuinfo\n"},
    };
    rzd::test::TempDir var;
    for (const Case &c : cases) {
        // Each case gets its own namespace, so a fake /bin/top never reaches the real system.
        RZD_IN_MOUNT_NAMESPACE(([&c, &var] {
            ASSERT_TRUE(ReplaceVar(var.path()));
            ASSERT_TRUE(rzd::test::PlaceFile("/bin/top", std::string("#!/bin/sh\n") + c.script));
            ASSERT_EQ(0, chmod("/bin/top", 0755));
            const Result r = RunRzd({"cpu"});
            EXPECT_EQ(1, r.status) << c.script;
            EXPECT_EQ("", r.out) << c.script;
            EXPECT_EQ(c.err, r.err) << c.script;
        }));
    }
    RZD_IN_MOUNT_NAMESPACE(([&var] {
        ASSERT_TRUE(ReplaceVar(var.path()));
        ASSERT_TRUE(rzd::test::PlaceFile("/bin/top", "#!/bin/sh\necho 'CPU: 0.0% nice 97.0% idle'\n"));
        ASSERT_EQ(0, chmod("/bin/top", 0755));
        // An idle share of 97.0% gives a busy share of 100 − 97 = 3.
        EXPECT_EQ("3\n", RunRzd({"cpu"}).out);
    }));
}

TEST(RzdCodecs, Base64AndHex)
{
    EXPECT_EQ("QUJD\n", RunRzd({"b64", "encode"}, "ABC").out);
    EXPECT_EQ("ABC", RunRzd({"b64", "decode"}, "QUJD\n").out);
    Result bad = RunRzd({"b64", "decode"}, "Q===");
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("rzd: b64 decode: not valid Base64 text\n", bad.err);
    EXPECT_EQ("4142ff\n", RunRzd({"hex"}, "AB\xff").out);

    EXPECT_EQ("AB\xff", RunRzd({"hex", "-d"}, "4142FF\n").out);
    // Colons may separate the bytes, so a MAC address decodes to six bytes.
    EXPECT_EQ(std::string("\x00\x1b\x21\xaa\xbb\xcc", 6), RunRzd({"hex", "-d"}, "00:1b:21:aa:bb:cc").out);
    // In order: odd digit count, bad digit, trailing colon, leading colon, double colon, and a
    // space.
    for (const char *text : {"414", "4g", "41:", ":41", "41::42", "41 42"}) {
        Result r = RunRzd({"hex", "-d"}, text);
        EXPECT_EQ(1, r.status) << text;
        EXPECT_EQ("rzd: hex: not hexadecimal bytes\n", r.err) << text;
    }
    // Larger than the library's buffers allow in one piece.
    const std::string data(7 << 20, '\xa5');
    const Result encoded = RunRzd({"b64", "encode"}, data);
    ASSERT_EQ(0, encoded.status) << encoded.err;
    EXPECT_EQ(data, RunRzd({"b64", "decode"}, encoded.out).out);
}

TEST(RzdTime, CheckAndDiff)
{
    EXPECT_EQ("2024-02-29 12:00:00\n", RunRzd({"time", "check", "2024-02-29T12:00:00"}).out);
    // A trailing zone letter is refused.
    EXPECT_EQ(1, RunRzd({"time", "check", "2024-02-29T12:00:00Z"}).status);
    // 2024 is a leap year, so 28 February to 1 March is two days, 172800 seconds; "first" says the
    // first time is the later one.
    EXPECT_EQ("172800 first\n", RunRzd({"time", "diff", "2024-03-01T00:00:00", "2024-02-28T00:00:00"}).out);
    EXPECT_EQ("172800 second\n", RunRzd({"time", "diff", "2024-02-28T00:00:00", "2024-03-01T00:00:00"}).out);
    EXPECT_EQ("0 equal\n", RunRzd({"time", "diff", "2024-02-28T00:00:00", "2024-02-28T00:00:00"}).out);
}

TEST(RzdSys, MemoryFigures)
{
    Result r = RunRzd({"mem", "--kb"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("total "));
    EXPECT_NE(std::string::npos, r.out.find("\nbuffers "));
    // --gb is not an accepted unit, so it is a usage error.
    EXPECT_EQ(2, RunRzd({"mem", "--gb"}).status);
}

} // namespace
