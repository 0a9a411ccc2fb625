// SPDX-License-Identifier: MIT
// When the next process repairs a module after a writer left its journal
// marked, and what it does when the pool is past repair. The marks are set by
// hand here; store_crash_test kills real writers.
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_journal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarError;
using rzd::test::GvarTest;
using rzd::test::StdoutCapture;
using rzd::test::VarId;

constexpr unsigned int kModule = 6;
constexpr unsigned int kSize = 4096;

const char *CheckPool()
{
    GvarSegmentHeader *header = GvarModuleHeader(kModule);
    return rzd::BgetCheckPool(&header->poolControl, reinterpret_cast<char *>(header) + 52, kSize - 52);
}

// Marks the journal as a writer pid would that stopped before allocating,
// and empties the free list as a half-done pool call could leave it.
void LeaveHalfWritten(pid_t writer)
{
    GvarSegmentHeader *header = GvarModuleHeader(kModule);
    rzd::GvarJournal *journal = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule));
    ASSERT_NE(journal, nullptr);
    journal->record = journal->value = journal->old = 0;
    *rzd::GvarJournalState(journal) = uint32_t(rzd::GvarChange::Create);
    *rzd::GvarJournalOwner(journal) = rzd::GvarMarkOfProcess(writer, rzd::GvarRole::Change);
    header->poolControl.flink = header->poolControl.blink = rzd::GvarAddress(&header->poolControl);
    ASSERT_NE(CheckPool(), nullptr);
}

pid_t SleepingChild()
{
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

void Reap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// With or without the module's semaphore: holding the lock proves nothing
// of a marked writer, since any user may add units to a 0666 semaphore.
TEST_F(GvarTest, ModuleWaitsForALiveWriterAndRepairsADeadOne)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "module with semaphore" : "module without semaphore");
        ASSERT_EQ(locked ? ZAN_GVAR_Init(kModule, kSize) : ZAN_GVAR_Init3(kModule, kSize, 0), 0u);
        ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "abc", 3), 0u);
        const long saved = rzd::GvarLockWaitMs;
        rzd::GvarLockWaitMs = 20;
        for (const bool throughMemHandle : {false, true}) {
            SCOPED_TRACE(throughMemHandle ? "memory handle" : "value call");
            const pid_t writer = SleepingChild();
            LeaveHalfWritten(writer);
            const auto touch = [throughMemHandle] {
                if (throughMemHandle)
                    return ZAN_UTIL_GVarGetMemHandle(kModule) != nullptr;
                return ZAN_GVAR_GetValueLength(VarId(kModule, 1)) == 3;
            };
            // A marked writer that still runs may be inside: the call waits
            // for it, then gives up without touching the module.
            StdoutCapture out;
            EXPECT_FALSE(touch());
            EXPECT_EQ(out.Take(), GvarError("gvar journal busy"));
            EXPECT_NE(CheckPool(), nullptr);
            Reap(writer);
            EXPECT_TRUE(touch());
            EXPECT_EQ(CheckPool(), nullptr);
            EXPECT_EQ(*rzd::GvarJournalOwner(rzd::GvarJournalOf(rzd::test::WindowSegment(kModule))), 0u);
        }
        rzd::GvarLockWaitMs = saved;
        EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 2), "defg", 4), 0u);
        EXPECT_EQ(CheckPool(), nullptr);
        if (locked) {
            EXPECT_EQ(rzd::test::SemValue(GvarModuleHeader(kModule)->semaphoreId), 10);
        }
        ASSERT_EQ(ZAN_GVAR_DeleteModule(kModule), 0u);
    }
}

TEST_F(GvarTest, PoolPastRepairFailsEveryCallWithItsMessage)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "abc", 3), 0u);
    const pid_t writer = SleepingChild();
    LeaveHalfWritten(writer);
    Reap(writer);
    // A block size that no longer tiles the pool.
    reinterpret_cast<BgetBlockHead *>(reinterpret_cast<char *>(GvarModuleHeader(kModule)) + 52)->bsize = 6;
    StdoutCapture out;
    char buffer[3];
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 2), "x", 1), 1u);
    EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(kModule, 1), buffer, 3), 1u);
    const std::string damaged = GvarError("gvar pool damaged");
    EXPECT_EQ(out.Take(), damaged + damaged);
    EXPECT_EQ(rzd::test::SemValue(GvarModuleHeader(kModule)->semaphoreId), 10);
}

// Damage a reader finds while no change is under way lasts: each read fails
// at once with the damage message, from the locked path, rather than wait
// for the sequence word to move until its deadline ("journal busy"). With
// and without semaphore, in a module of 10 variables (looked up through its
// id index) or with the index gone (the list is walked).
TEST_F(GvarTest, ReadersReportLastingDamageAtOnce)
{
    const auto recordOf = [](unsigned int n) {
        GvarRecord *record = rzd::test::At<GvarRecord>(GvarModuleHeader(kModule)->firstRecord);
        while (record->id != VarId(kModule, n))
            record = rzd::test::At<GvarRecord>(record->next);
        return record;
    };
    struct Row {
        const char *damage;
        void (*forge)(rzd::GvarJournal *journal, GvarRecord *read);
    };
    const Row rows[] = {
        {"index capacity not a power of two",
         [](rzd::GvarJournal *journal, GvarRecord *) { *rzd::test::At<uint32_t>(journal->index) = 24; }},
        {"index slot naming the header",
         [](rzd::GvarJournal *journal, GvarRecord *read) {
             auto *slot = rzd::test::At<uint32_t>(journal->index) + 2;
             while (*slot != rzd::GvarAddress(read))
                 ++slot;
             *slot = rzd::GvarAddress(GvarModuleHeader(kModule));
         }},
        {"value word outside the pool", [](rzd::GvarJournal *, GvarRecord *read) { read->value = 4; }},
        {"record list outside the pool, no index",
         [](rzd::GvarJournal *journal, GvarRecord *) {
             journal->index = 0;
             GvarModuleHeader(kModule)->firstRecord = 4;
         }},
    };
    const long saved = rzd::GvarLockWaitMs;
    rzd::GvarLockWaitMs = 20;
    for (const bool locked : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.damage) + (locked ? ", with semaphore" : ", without semaphore"));
            ASSERT_EQ(locked ? ZAN_GVAR_Init(kModule, kSize) : ZAN_GVAR_Init3(kModule, kSize, 0), 0u);
            for (unsigned int n = 1; n <= 10; ++n)
                ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, n), "value", 5), 0u);
            rzd::GvarJournal *journal = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule));
            ASSERT_NE(journal, nullptr);
            ASSERT_NE(journal->index, 0u);
            row.forge(journal, recordOf(3));
            StdoutCapture out;
            char buffer[5];
            EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(kModule, 3), buffer, sizeof buffer), 1u);
            EXPECT_EQ(ZAN_GVAR_GetValue(VarId(kModule, 3)), nullptr);
            EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(kModule, 3)), 0u);
            const std::string damaged = GvarError("gvar pool damaged");
            EXPECT_EQ(out.Take(), damaged + damaged + damaged);
            ASSERT_EQ(ZAN_GVAR_DeleteModule(kModule), 0u);
        }
    }
    rzd::GvarLockWaitMs = saved;
}

} // namespace

namespace {

char StateOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return 0;
    char text[512] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    const char *end = strrchr(text, ')');
    return n > 0 && end != nullptr ? end[2] : 0;
}

void *Sleep(void *)
{
    pause();
    return nullptr;
}

} // namespace

// A process whose main thread has ended shows its leader as a zombie while
// its other threads run: its marks stay those of a living process.
TEST(GvarMarkTest, ProcessWhoseMainThreadEndedIsAlive)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Sleep, nullptr) != 0)
            _exit(1);
        // The main thread ends alone, as pthread_exit would, without
        // unwinding through the test framework.
        syscall(SYS_exit, 0);
    }
    const uint64_t mark = rzd::GvarMarkOfProcess(pid, rzd::GvarRole::Change);
    while (StateOf(pid) != 'Z') // the leader's end, seen as /proc shows it
        usleep(1000);
    EXPECT_TRUE(rzd::GvarMarkAlive(mark));
    Reap(pid);
    EXPECT_FALSE(rzd::GvarMarkAlive(mark));
}

// A mark made while every descriptor was taken carries no start time; the
// process's later marks must still carry its own, and both count as alive.
TEST_F(GvarTest, MarkMadeWithoutADescriptorIsNotKept)
{
    EXPECT_EQ(rzd::test::InOtherProcess([] {
                  const rlimit few{64, 64};
                  if (setrlimit(RLIMIT_NOFILE, &few) != 0)
                      return 4;
                  std::vector<int> taken;
                  for (int fd; (fd = dup(0)) >= 0;)
                      taken.push_back(fd);
                  const uint64_t blind = rzd::GvarOwnMark(rzd::GvarRole::Change);
                  for (const int fd : taken)
                      close(fd);
                  const uint64_t seen = rzd::GvarOwnMark(rzd::GvarRole::Change);
                  if (blind >> 32 != 0)
                      return 1; // the descriptors were not all taken
                  if (seen >> 32 == 0)
                      return 2;
                  return rzd::GvarMarkAlive(blind) && rzd::GvarMarkAlive(seen) ? 0 : 3;
              }),
              0);
}

TEST_F(GvarTest, ClearingLeavesAnotherOwnersMark)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    rzd::GvarJournal *journal = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule));
    ASSERT_NE(journal, nullptr);
    const uint64_t mine = rzd::GvarOwnMark(rzd::GvarRole::Change);
    const uint64_t other = rzd::GvarMarkOf(1, 7, rzd::GvarRole::Change);
    *rzd::GvarJournalOwner(journal) = other;
    *rzd::GvarJournalState(journal) = uint32_t(rzd::GvarChange::Create);
    rzd::GvarClearMark(journal, mine);
    EXPECT_EQ(*rzd::GvarJournalOwner(journal), other);
    EXPECT_EQ(*rzd::GvarJournalState(journal), uint32_t(rzd::GvarChange::Create));
    *rzd::GvarJournalOwner(journal) = mine;
    rzd::GvarClearMark(journal, mine);
    EXPECT_EQ(*rzd::GvarJournalOwner(journal), 0u);
    EXPECT_EQ(*rzd::GvarJournalState(journal), 0u);
}

// A journal this process has seen, then forged away (its magic or its block's
// size): every call fails as on damage rather than writing unjournalled.
TEST_F(GvarTest, JournalThatVanishesIsDamage)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "abc", 3), 0u);
    rzd::GvarJournal *journal = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule));
    ASSERT_NE(journal, nullptr);
    auto *block = reinterpret_cast<BgetBlockHead *>(journal) - 1;
    const std::string damaged = GvarError("gvar pool damaged");
    for (uint32_t *word : {&journal->magic, reinterpret_cast<uint32_t *>(&block->bsize)}) {
        const uint32_t saved = *word;
        *word = 0;
        StdoutCapture out;
        char buffer[3];
        EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 2), "x", 1), 1u);
        EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(kModule, 1), buffer, 3), 1u);
        EXPECT_EQ(ZAN_GVAR_Malloc(kModule, 8), nullptr);
        EXPECT_EQ(out.Take(), damaged + damaged + damaged);
        *word = saved;
        EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 2), "x", 1), 0u);
    }
}
