// SPDX-License-Identifier: MIT
// Soak of the variable store: writers and readers in several processes, the
// writers killed at random and replaced. No reader may see a torn value, and
// afterwards the pool must walk clean with nothing leaked, the lock hold its
// 10 units and the namespace hold nothing but the module. Kills land
// anywhere, inside the lock and the pool's updates too. The short form runs
// in CI; the long form for RZD_SOAK_SECONDS (scripts/soak.sh).
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_journal.h"
#include "gvar/store_walk.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarTest;
using rzd::test::FillValue;
using rzd::test::kMaxValue;
using rzd::test::Now;
using rzd::test::ValueChecks;
using rzd::test::VarId;

constexpr unsigned int kModule = 9;
constexpr unsigned int kSize = 65536;
constexpr unsigned int kVariables = 12;
constexpr int kWriters = 3;
constexpr int kReaders = 3;

// Sets and deletes variables until killed.
[[noreturn]] void Writer(uint32_t seed)
{
    unsigned char value[kMaxValue];
    for (;; seed += 13) {
        const unsigned int id = VarId(kModule, seed % kVariables);
        const unsigned int length = seed % 11 == 0 ? 0 : FillValue(value, seed);
        if (ZAN_GVAR_SetValue(id, value, length) != 0)
            _exit(1);
    }
}

// Reads until `until`: 0, or 2 for a torn value, 1 for a failed read.
int Reader(double until, unsigned long &reads)
{
    unsigned char value[kMaxValue];
    for (uint32_t n = 0; Now() < until; ++n, ++reads) {
        memset(value, 0, sizeof value);
        if (ZAN_GVAR_CopyValue(VarId(kModule, n % kVariables), value, sizeof value) != 0)
            return 1;
        uint32_t length;
        memcpy(&length, value, 4);
        if (length != 0 && !ValueChecks(value, length))
            return 2;
    }
    return 0;
}

pid_t Spawn(const std::function<void()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

// Lines of a /proc/sysvipc table after its heading.
int IpcObjects(const char *table)
{
    std::istringstream lines(rzd::test::ReadFile(std::string("/proc/sysvipc/") + table));
    std::string line;
    int n = -1;
    while (std::getline(lines, line))
        ++n;
    return n < 0 ? 0 : n;
}

TEST_F(GvarTest, SoakWithWritersKilledAtRandom)
{
    const int seconds = rzd::test::SoakSeconds() > 0 ? rzd::test::SoakSeconds() : 2;
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    auto *header = GvarModuleHeader(kModule);
    const int semid = header->semaphoreId;
    const double until = Now() + seconds;

    // Readers report their read counts through a pipe as they exit.
    int counts[2];
    ASSERT_EQ(pipe(counts), 0);
    std::vector<pid_t> readers;
    for (int n = 0; n < kReaders; ++n) {
        readers.push_back(Spawn([until, &counts] {
            unsigned long reads = 0;
            const int rc = Reader(until, reads);
            (void)!write(counts[1], &reads, sizeof reads);
            _exit(rc);
        }));
    }
    std::vector<pid_t> writers;
    uint32_t seed = 1;
    for (int n = 0; n < kWriters; ++n, seed += 7919)
        writers.push_back(Spawn([seed] { Writer(seed); }));

    unsigned int random = 12345;
    int kills = 0;
    int writeFailures = 0; // writers that stopped on a failed write
    while (Now() < until) {
        random = random * 1103515245u + 12345u;
        usleep(2000 + (random >> 8) % 20000);
        const size_t victim = (random >> 4) % writers.size();
        kill(writers[victim], SIGKILL);
        int status = 0;
        waitpid(writers[victim], &status, 0);
        writeFailures += WIFSIGNALED(status) ? 0 : 1;
        ++kills;
        seed += 7919;
        writers[victim] = Spawn([seed] { Writer(seed); });
    }
    for (const pid_t pid : writers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unsigned long reads = 0;
    for (const pid_t pid : readers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
        unsigned long n = 0;
        if (read(counts[0], &n, sizeof n) == sizeof n)
            reads += n;
    }
    close(counts[0]);
    close(counts[1]);

    // The walk takes the lock, so the last writer killed is repaired first.
    int torn = 0;
    const auto check = [](const rzd::GvarVariable &v, void *arg) {
        *static_cast<int *>(arg) += ValueChecks(static_cast<const unsigned char *>(v.value), v.length) ? 0 : 1;
        return 0;
    };
    EXPECT_EQ(rzd::GvarWalkModule(kModule, check, &torn), 0u);
    EXPECT_EQ(torn, 0);
    // Nothing a killed writer allocated is left unowned: the allocated blocks
    // are the journal, the id index, the records and their values.
    const auto blockSize = [](uint32_t buffer) { return -rzd::test::At<BgetBlockHead>(buffer - 8)->bsize; };
    const uint32_t index = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule))->index;
    int32_t owned = rzd::test::kJournalBlock + (index != 0 ? blockSize(index) : 0);
    for (uint32_t at = header->firstRecord; at != 0; at = rzd::test::At<GvarRecord>(at)->next)
        owned += blockSize(at) + blockSize(rzd::test::At<GvarRecord>(at)->value);
    EXPECT_EQ(header->poolControl.totalloc, owned);
    const char *poolFault =
        rzd::BgetCheckPool(&header->poolControl, reinterpret_cast<char *>(header) + 52, kSize - 52);
    EXPECT_EQ(nullptr, poolFault) << poolFault;
    EXPECT_EQ(rzd::test::SemValue(semid), 10);
    // The killed writers left nothing of their own in the namespace.
    EXPECT_EQ(IpcObjects("shm"), 1);
    EXPECT_EQ(IpcObjects("sem"), 1);
    EXPECT_EQ(0, writeFailures);
    rzd::GvarModuleFigures figures{};
    EXPECT_EQ(rzd::GvarGetModuleFigures(kModule, &figures), 0u);
    printf("%d s: %d writers killed, %lu reads checked; pool: %d bytes allocated, %u variables\n", seconds,
           kills, reads, figures.allocBytes, figures.variableCount);

    // Removing the module and its semaphore leaves the namespace empty.
    EXPECT_EQ(ZAN_GVAR_DeleteModule(kModule), 0u);
    ZAN_SHM_Dettach(header);
    EXPECT_EQ(ZAN_SemDelById(semid), 0u);
    EXPECT_EQ(IpcObjects("shm"), 0);
    EXPECT_EQ(IpcObjects("sem"), 0);
}

} // namespace
