// SPDX-License-Identifier: MIT
// When the next process repairs a module after a writer left its journal
// marked, and what it does when the pool is past repair. The marks are set by
// hand here; store_crash_test kills real writers.
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_journal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
