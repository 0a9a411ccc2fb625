// SPDX-License-Identifier: MIT
// Shared helpers of the test programs: stdout capture, private IPC and mount
// namespaces, fixture files placed over fixed system paths.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace rzd::test {

// Captures what the process writes to one standard stream (stdio and the
// descriptor) between construction and Take().
class StreamCapture {
public:
    StreamCapture(FILE *stream, int fd);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;
    std::string Take(); // stops capturing and returns the text
private:
    FILE *stream_;
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture() : StreamCapture(stdout, 1) {}
};

// perror's messages go here.
class StderrCapture : public StreamCapture {
public:
    StderrCapture() : StreamCapture(stderr, 2) {}
};

// Moves the calling process into a new, empty System V IPC namespace.
bool EnterPrivateIpcNamespace();

enum class ChildOutcome { Passed, Failed, Skipped };

// Ends a forked test child with status, as _exit does, after writing out its
// coverage counts in a coverage build (a child that leaves with _exit would
// lose them).
[[noreturn]] void ExitChild(int status);

// Runs body in a forked child that has its own mount namespace (all mounts
// private), so fixtures placed there never reach the real machine. The child
// reports gtest failures through its exit status.
ChildOutcome RunInMountNamespace(const std::function<void()> &body);

// Runs body as process 1 of a new pid namespace, with its own mount
// namespace and /proc mounted for that pid namespace, so that pids in /proc
// and /proc/sys/kernel/ns_last_pid are the namespace's own. Reports as
// RunInMountNamespace does; Skipped when either namespace is not permitted.
ChildOutcome RunInPidNamespace(const std::function<void()> &body);

// Inside RunInMountNamespace: makes `path` read as `content`. An existing file
// is covered by a bind mount; a missing one is created in an overlay over its
// directory.
bool PlaceFile(const std::string &path, const std::string &content);
// Inside RunInMountNamespace: covers directory `target` with directory `source`.
bool BindDirectory(const std::string &source, const std::string &target);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// The long form of the soak tests runs for RZD_SOAK_SECONDS seconds (see
// scripts/soak.sh); 0 when unset: the short form that CI runs.
int SoakSeconds();

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &content);

} // namespace rzd::test

#define RZD_SKIP_UNLESS_PRIVATE_IPC()                                                    \
    do {                                                                                 \
        if (!::rzd::test::EnterPrivateIpcNamespace())                                    \
            GTEST_SKIP() << "cannot enter a private IPC namespace here";                 \
    } while (0)

// Runs the body in a private mount namespace; skips when that is not permitted.
#define RZD_IN_MOUNT_NAMESPACE(body) RZD_IN_NAMESPACE_(::rzd::test::RunInMountNamespace, body, "mount")

// Runs the body as process 1 of a private pid namespace; skips when that is
// not permitted.
#define RZD_IN_PID_NAMESPACE(body) RZD_IN_NAMESPACE_(::rzd::test::RunInPidNamespace, body, "pid")

#define RZD_IN_NAMESPACE_(run, body, kind)                                               \
    do {                                                                                 \
        switch (run(body)) {                                                             \
        case ::rzd::test::ChildOutcome::Skipped:                                         \
            GTEST_SKIP() << "cannot enter a private " kind " namespace here";            \
        case ::rzd::test::ChildOutcome::Failed:                                          \
            ADD_FAILURE() << "check in the " kind " namespace failed (see its output)";  \
            break;                                                                       \
        case ::rzd::test::ChildOutcome::Passed:                                          \
            break;                                                                       \
        }                                                                                \
    } while (0)
