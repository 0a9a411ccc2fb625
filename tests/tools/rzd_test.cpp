// rzd run as a subprocess, as scripts use it.
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs rzd with args, feeding input on standard input.
Result Rzd(std::vector<std::string> args, const std::string &input = "")
{
    rzd::test::TempDir dir;
    const std::string in = dir.File("in"), out = dir.File("out"), err = dir.File("err");
    rzd::test::WriteFile(in, input);
    std::vector<char *> argv{const_cast<char *>(RZD_TOOL)};
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(in.c_str(), "r", stdin);
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        execv(RZD_TOOL, argv.data());
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), rzd::test::ReadFile(out),
            rzd::test::ReadFile(err)};
}

TEST(RzdCli, HelpOnEveryLevelAndUnknownCommands)
{
    Result top = Rzd({"--help"});
    EXPECT_EQ(0, top.status);
    for (const char *name : {"gvar", "run", "b64", "hex", "time", "mem", "cpu"})
        EXPECT_NE(std::string::npos, top.out.find(std::string("  ") + name)) << name;

    Result set = Rzd({"gvar", "set", "--help"});
    EXPECT_EQ(0, set.status);
    EXPECT_NE(std::string::npos, set.out.find("usage: rzd gvar set ID VALUE"));
    EXPECT_NE(std::string::npos, set.out.find("example: "));

    Result bogus = Rzd({"gvar", "frobnicate"});
    EXPECT_EQ(2, bogus.status);
    EXPECT_EQ("rzd: unknown command 'rzd gvar frobnicate' (try 'rzd gvar --help')\n", bogus.err);
    EXPECT_EQ(2, Rzd({}).status);
}

class RzdGvar : public ::testing::Test {
protected:
    void SetUp() override { RZD_SKIP_UNLESS_PRIVATE_IPC(); }
};

TEST_F(RzdGvar, ValuesTravelBetweenProcesses)
{
    EXPECT_EQ("created\n", Rzd({"gvar", "init", "3", "4096"}).out);
    EXPECT_EQ("opened\n", Rzd({"gvar", "init", "3", "4096"}).out);
    EXPECT_EQ(0, Rzd({"gvar", "set", "0x00030001", "eth0"}).status);
    EXPECT_EQ(0, Rzd({"gvar", "set", "196610", "--hex", "00ff41"}).status);
    EXPECT_EQ(0, Rzd({"gvar", "set", "0x30003", "-"}, "from\nstdin").status);

    EXPECT_EQ("eth0\n", Rzd({"gvar", "get", "0x30001"}).out);
    EXPECT_EQ("00ff41\n", Rzd({"gvar", "get", "0x30002", "--hex"}).out);
    EXPECT_EQ(std::string("\0\xff" "A", 3), Rzd({"gvar", "get", "0x30002", "--raw"}).out);
    EXPECT_EQ("0x00030003 10 from.stdin\n0x00030002 3 ..A\n0x00030001 4 eth0\n",
              Rzd({"gvar", "ls", "3"}).out);

    Result stat = Rzd({"gvar", "stat", "3"});
    EXPECT_EQ(0, stat.status);
    EXPECT_NE(std::string::npos, stat.out.find("segment_size 4096\n"));
    EXPECT_NE(std::string::npos, stat.out.find("variables 3\n"));

    EXPECT_EQ(0, Rzd({"gvar", "del", "0x30001"}).status);
    Result gone = Rzd({"gvar", "get", "0x30001"});
    EXPECT_EQ(1, gone.status);
    EXPECT_EQ("rzd: gvar get: no variable 0x00030001\n", gone.err);

    EXPECT_EQ(0, Rzd({"gvar", "rm", "3"}).status);
    Result missing = Rzd({"gvar", "get", "0x30002"});
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ("rzd: gvar: no module 3 (make it with 'rzd gvar init 3 SIZE')\n", missing.err);
}

TEST_F(RzdGvar, RefusesBadInput)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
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
    };
    for (const Case &c : cases) {
        Result r = Rzd(c.args);
        EXPECT_EQ(c.status, r.status) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(0u, r.err.rfind("rzd: ", 0)) << r.err;
    }
}

TEST_F(RzdGvar, ValueLargerThanThePoolFails)
{
    ASSERT_EQ(0, Rzd({"gvar", "init", "4", "1024"}).status);
    Result r = Rzd({"gvar", "set", "0x40001", "-"}, std::string(2000, 'x'));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("rzd: gvar set: value of 2000 bytes does not fit in module 4\n", r.err);
    EXPECT_EQ(0, Rzd({"gvar", "rm", "4"}).status);
}

TEST(RzdRun, ExitCodesFollowTheCommand)
{
    EXPECT_EQ(0, Rzd({"run", "true"}).status);
    EXPECT_EQ(3, Rzd({"run", "sh -c 'exit 3'"}).status);
    EXPECT_EQ(128 + 9, Rzd({"run", "sh -c 'kill -9 $$'"}).status);
    EXPECT_EQ(127, Rzd({"run", "no-such-program-here"}).status);
    Result slow = Rzd({"run", "-t", "50", "sleep 5"});
    EXPECT_EQ(124, slow.status);
    EXPECT_EQ("rzd: run: 'sleep 5' ran past 50 ms and was killed\n", slow.err);
    EXPECT_EQ(2, Rzd({"run", "-t", "x", "true"}).status);
}

TEST(RzdCodecs, Base64AndHex)
{
    EXPECT_EQ("QUJD\n", Rzd({"b64", "encode"}, "ABC").out);
    EXPECT_EQ("ABC", Rzd({"b64", "decode"}, "QUJD\n").out);
    Result bad = Rzd({"b64", "decode"}, "Q===");
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("rzd: b64 decode: not valid Base64 text\n", bad.err);
    EXPECT_EQ("4142ff\n", Rzd({"hex"}, "AB\xff").out);
}

TEST(RzdTime, CheckAndDiff)
{
    EXPECT_EQ("2024-02-29 12:00:00\n", Rzd({"time", "check", "2024-02-29T12:00:00"}).out);
    EXPECT_EQ(1, Rzd({"time", "check", "2024-02-29T12:00:00Z"}).status);
    EXPECT_EQ("172800 first\n", Rzd({"time", "diff", "2024-03-01T00:00:00", "2024-02-28T00:00:00"}).out);
    EXPECT_EQ("172800 second\n", Rzd({"time", "diff", "2024-02-28T00:00:00", "2024-03-01T00:00:00"}).out);
    EXPECT_EQ("0 equal\n", Rzd({"time", "diff", "2024-02-28T00:00:00", "2024-02-28T00:00:00"}).out);
    EXPECT_EQ(1, Rzd({"time", "diff", "2024-01-01T00:00:00", "1950-01-01T00:00:00"}).status);
}

TEST(RzdSys, MemoryFigures)
{
    Result r = Rzd({"mem", "--kb"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("total "));
    EXPECT_NE(std::string::npos, r.out.find("\nbuffers "));
    EXPECT_EQ(2, Rzd({"mem", "--gb"}).status);
}

} // namespace
