// Fixture of the variable-store tests: a private IPC namespace per test, all
// module windows detached afterwards, and small helpers.
#pragma once

#include "ririzodizi.h"

#include "gvar/store_module.h"
#include "support/test_support.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace rzd::test {

class GvarTest : public ::testing::Test {
protected:
    void SetUp() override { RZD_SKIP_UNLESS_PRIVATE_IPC(); }
    // Tests share one process when the program runs without CTest.
    void TearDown() override
    {
        for (unsigned int m = 0; m <= kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
    }
};

inline std::string Pid()
{
    return std::to_string(getpid());
}

inline std::string GvarError(const std::string &what)
{
    return "[gvar][error][pid " + Pid() + "] " + what + "\n";
}

inline std::string NotExist(unsigned int module)
{
    return "[zanutil][warning][pid " + Pid() + "] shm id for key " +
           std::to_string(ftok("/var/", int(103 + module))) + " is not exist\n";
}

inline unsigned int VarId(unsigned int module, unsigned int n)
{
    return module << 16 | n;
}

inline key_t ModuleKey(unsigned int module)
{
    return ftok("/var/", int(103 + module));
}

// Writes a module's header and pool by hand after a delay, as a creator still
// busy formatting would. The segment must exist; the window must be free.
inline int FormatLater(unsigned int module, unsigned int size)
{
    usleep(50000);
    auto *header = GvarModuleHeader(module);
    const int shmid = shmget(ModuleKey(module), 0, 0);
    if (shmat(shmid, header, 0) != header)
        return 1;
    header->poolLength = size - 52;
    header->semaphoreId = -1;
    header->segmentId = shmid;
    header->headerLength = 52;
    ZAN_BGET_Init(&header->poolControl, reinterpret_cast<char *>(header) + 52, size - 52);
    __atomic_store_n(&header->magic, 0x00042047u, __ATOMIC_RELEASE);
    return 0;
}

// Runs body in a forked child that starts as another process would: none of
// the parent's module windows attached. Returns the child's exit status (the
// body's result, or 100 + a signal number).
inline int InOtherProcess(const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (unsigned int m = 0; m <= kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
        const int rc = body();
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace rzd::test
