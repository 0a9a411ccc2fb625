// SPDX-License-Identifier: MIT
#include "support/test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef RZD_COVERAGE
// Writes out the coverage counters of the running process; this is normally done at exit, which
// _exit skips.
extern "C" void __gcov_dump(void); // libgcov, linked by --coverage
#endif

namespace rzd::test {

StreamCapture::StreamCapture(FILE *stream, int fd) : stream_(stream), fd_(fd)
{
    // Flushes text buffered before the capture so that it goes to the real stream, not into the
    // capture.
    fflush(stream_);
    char name[] = "/tmp/rzd-capture-XXXXXX";
    file_ = mkstemp(name);
    // Unlinked at once: the file lives only through the descriptor and leaves nothing behind in
    // /tmp.
    unlink(name);
    // Keeps the original target of fd_ so that Take can put it back.
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

StreamCapture::~StreamCapture()
{
    Take();
}

std::string StreamCapture::Take()
{
    // Already taken: the destructor's call after an explicit Take returns nothing and touches no
    // descriptor.
    if (saved_ < 0)
        return {};
    // Flushing before the restore lets text still in the stdio buffer land in the capture file.
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    char chunk[4096];
    // Writes through fd_ moved the shared offset to the end, so reading starts over from the
    // beginning.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(file_);
    file_ = -1;
    return text;
}

bool EnterPrivateIpcNamespace()
{
    // False when the kernel refuses the new namespace; the process then stays in the one it had.
    return unshare(CLONE_NEWIPC) == 0;
}

namespace {

// Where a mount-namespace child keeps its fixtures; made and removed by the
// parent, so nothing outlives the check.
std::string g_scratch = "/tmp";

std::string MakeTempDir(const std::string &under = "/tmp")
{
    std::string name = under + "/rzd-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in name itself, so name is then the created path; "" on failure.
    return mkdtemp(name.data()) != nullptr ? name : "";
}

} // namespace

void ExitChild(int status)
{
#ifdef RZD_COVERAGE
    __gcov_dump();
#endif
    _exit(status);
}

ChildOutcome RunInMountNamespace(const std::function<void()> &body)
{
    TempDir scratch;
    // Set before fork so that the child's PlaceFile calls put their fixtures under this directory.
    g_scratch = scratch.path();
    // Empties stdio buffers so that the child does not write text inherited from the parent a
    // second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return ChildOutcome::Skipped;
    if (pid == 0) {
        // Making / private, recursively, keeps the child's mounts from propagating to the host
        // namespace. Exit status 77 means that the namespace could not be had, and it is reported
        // as Skipped.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        body();
        fflush(nullptr);
        // ASSERT failures only return from body, so the child's gtest failure state is turned into
        // its exit status here.
        ExitChild(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // 77 gives Skipped and 0 gives Passed; any other status, including death by a signal, gives
    // Failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return ChildOutcome::Skipped;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildOutcome::Passed : ChildOutcome::Failed;
}

ChildOutcome RunInPidNamespace(const std::function<void()> &body)
{
    return RunInMountNamespace([&body] {
        // The caller stays where it is; its next child is the namespace's 1.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(77);
        const pid_t init = fork();
        if (init == 0) {
            // Mounted inside the child's private mount namespace, so the host's /proc is not
            // changed.
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(77);
            body();
            fflush(nullptr);
            ExitChild(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        while (init > 0 && waitpid(init, &status, 0) < 0) {
        }
        // A fork failure, or init's own 77, is passed up as 77 so that the outer run reports
        // Skipped.
        if (init < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 77))
            _exit(77);
        // ADD_FAILURE here makes this middle child exit with 1, which the outer run reports as
        // Failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "process 1 of the pid namespace ended with status " << status;
    });
}

bool PlaceFile(const std::string &path, const std::string &content)
{
    struct stat st{};
    // A bind mount needs an existing target, so an existing file is covered by a copy written
    // under the scratch directory.
    if (stat(path.c_str(), &st) == 0) {
        const std::string dir = MakeTempDir(g_scratch);
        const std::string fixture = dir + "/fixture";
        return WriteFile(fixture, content) &&
               mount(fixture.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    // Missing: lay a tmpfs-backed overlay over the directory and create it there.
    const std::string parent = path.substr(0, path.rfind('/'));
    const std::string dir = MakeTempDir(g_scratch);
    // Upper and work both sit on this tmpfs, since overlayfs needs them on one filesystem; new
    // files land in upper, and the real directory is untouched. For /etc/routercapinfo the overlay
    // covers /etc.
    if (dir.empty() || mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) != 0)
        return false;
    const std::string upper = dir + "/upper", work = dir + "/work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    const std::string options = "lowerdir=" + parent + ",upperdir=" + upper + ",workdir=" + work;
    return mount("overlay", parent.c_str(), "overlay", 0, options.c_str()) == 0 && WriteFile(path, content);
}

bool BindDirectory(const std::string &source, const std::string &target)
{
    return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir()
{
    // Removal goes through the shell; a failure is only reported.
    if (!path_.empty() && std::system(("rm -rf '" + path_ + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string ReadFile(const std::string &path)
{
    // A missing or unreadable file gives "", just as an empty one does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // False when the file could not be opened or written.
    return static_cast<bool>(out.flush());
}

int SoakSeconds()
{
    const char *text = getenv("RZD_SOAK_SECONDS");
    const int seconds = text != nullptr ? atoi(text) : 0;
    // Unset, non-numeric or negative values all give 0.
    return seconds > 0 ? seconds : 0;
}

} // namespace rzd::test
