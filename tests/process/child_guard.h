// SPDX-License-Identifier: MIT
// Test fixture of the process tests: every test must leave no child of the
// test process running or unreaped. A leftover fails the test and is killed.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace rzd::test {

// The children of the test process, from /proc (empty where not offered).
inline std::vector<pid_t> ChildrenOfThisProcess()
{
    const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    std::ifstream in(path);
    std::vector<pid_t> children;
    for (pid_t pid; in >> pid;)
        children.push_back(pid);
    return children;
}

class ChildGuardTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (pid_t pid : ChildrenOfThisProcess()) {
            ADD_FAILURE() << "child " << pid << " left running or unreaped";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        int status = 0;
        EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG)) << "a child is left";
    }

    // Starts /bin/sh -c script directly (not through the library).
    static pid_t StartShell(const char *script)
    {
        char sh[] = "/bin/sh", dashC[] = "-c";
        std::string body = script;
        char *argv[] = {sh, dashC, body.data(), nullptr};
        pid_t pid = -1;
        return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
    }

    // Kills and reaps a child that a test left running on purpose.
    static void KillAndReap(pid_t pid)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A time-out message with the killed child's id (after "kill ") replaced by
// "<pid>": the kill reaps the child, so its id is known only from the text.
inline std::string WithoutPid(std::string line)
{
    const size_t at = line.find("kill ");
    if (at == std::string::npos)
        return line;
    const size_t begin = at + 5;
    size_t end = begin;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    return line.replace(begin, end - begin, "<pid>");
}

// Makes the test process the reaper of its orphaned descendants for its
// lifetime, so that a detached grandchild can be waited for and reaped.
class Subreaper {
public:
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Subreaper(const Subreaper &) = delete;
    Subreaper &operator=(const Subreaper &) = delete;
    // Waits for the next descendant to end; its id, or -1.
    static pid_t ReapOne() { return waitpid(-1, nullptr, 0); }
};

} // namespace rzd::test
