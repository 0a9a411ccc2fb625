// SPDX-License-Identifier: MIT
// The module lock callers hold across calls: it keeps every other process's
// readers and writers out while the holder changes a value in place, and it
// belongs to the process that took it.
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/store_fixture.h"
#include "gvar/store_journal.h"
#include "gvar/store_read.h"

#include <cstring>
#include <string>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarTest;
using rzd::test::InOtherProcess;
using rzd::test::SemValue;
using rzd::test::VarId;

constexpr unsigned int kModule = 6;
const unsigned int kId = VarId(kModule, 1);

// In another process, with short waits: 0 when it reads `expected`, 1 when
// the read fails, 2 when it reads anything else; plus 4 when its write of
// another variable succeeds.
int ReadAndWriteElsewhere(unsigned int module, const std::string &expected)
{
    return InOtherProcess([&] {
        rzd::GvarLockWaitMs = 20;
        if (ZAN_GVAR_Attach(module) != 0)
            return 8;
        char buffer[8] = {};
        const int read = ZAN_GVAR_CopyValue(VarId(module, 1), buffer, sizeof buffer) != 0 ? 1
                         : std::string(buffer, sizeof buffer) == expected               ? 0
                                                                                         : 2;
        return read + (ZAN_GVAR_SetValue(VarId(module, 2), "w", 1) == 0 ? 4 : 0);
    });
}

uint32_t Sequence(unsigned int module = kModule)
{
    return rzd::GvarJournalOf(rzd::test::WindowSegment(module))->sequence;
}

TEST_F(GvarTest, LockedModuleKeepsOthersOutWhileAValueChangesInPlace)
{
    for (const int withSemaphore : {1, 0}) {
        SCOPED_TRACE(withSemaphore ? "with semaphore" : "without semaphore");
        const unsigned int module = withSemaphore ? kModule : kModule + 1;
        const unsigned int id = VarId(module, 1);
        ASSERT_EQ(ZAN_GVAR_Init3(module, 4096, withSemaphore), 0u);
        ASSERT_EQ(ZAN_GVAR_SetValue(id, "aaaaaaaa", 8), 0u);
        const std::string longValue(rzd::kGvarStageBytes + 1, 'L'); // copied under the lock
        ASSERT_EQ(ZAN_GVAR_SetValue(VarId(module, 3), longValue.data(), unsigned(longValue.size())), 0u);
        ASSERT_EQ(ReadAndWriteElsewhere(module, "aaaaaaaa"), 0 + 4);

        ASSERT_EQ(ZAN_GVAR_LockModule(module), 0u);
        EXPECT_EQ(ZAN_GVAR_LockModule(module), 1u); // held by this process already
        auto *value = static_cast<char *>(ZAN_GVAR_GetValue(id));
        ASSERT_NE(value, nullptr);
        memcpy(value, "bbbb", 4); // half of the change
        // The holder reads what it holds, through either read path.
        char buffer[8] = {};
        EXPECT_EQ(ZAN_GVAR_CopyValue(id, buffer, sizeof buffer), 0u);
        EXPECT_EQ(std::string(buffer, sizeof buffer), "bbbbaaaa");
        std::string copy(longValue.size(), '-');
        EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(module, 3), copy.data(), unsigned(copy.size())), 0u);
        EXPECT_EQ(copy, longValue);
        // Readers and writers wait for the holder and give up.
        EXPECT_EQ(ReadAndWriteElsewhere(module, "bbbbbbbb"), 1);
        memcpy(value + 4, "bbbb", 4);
        void *own = ZAN_GVAR_Malloc(module, 16); // the holder's pool calls go on
        EXPECT_NE(own, nullptr);
        ZAN_GVAR_Free(module, own);
        EXPECT_EQ(ZAN_GVAR_UnlockModule(module), 0u);
        EXPECT_EQ(ZAN_GVAR_UnlockModule(module), 1u);
        EXPECT_EQ(ReadAndWriteElsewhere(module, "bbbbbbbb"), 0 + 4);
        EXPECT_EQ(Sequence(module) % 2, 0u);
        if (withSemaphore) {
            EXPECT_EQ(SemValue(GvarModuleHeader(module)->semaphoreId), 10);
        }
    }
}

// The units are the holder process's: a child it forks holds nothing and
// cannot give them back, and a holder that dies gives them back itself
// (SEM_UNDO). The next call repairs after it as after a writer.
TEST_F(GvarTest, ModuleLockBelongsToTheProcessThatTookIt)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(kId, "aaaaaaaa", 8), 0u);
    const int semid = GvarModuleHeader(kModule)->semaphoreId;
    ASSERT_EQ(ZAN_GVAR_LockModule(kModule), 0u);
    EXPECT_EQ(InOtherProcess([] { return int(ZAN_GVAR_UnlockModule(kModule)); }), 1);
    EXPECT_EQ(SemValue(semid), 0);
    EXPECT_EQ(ZAN_GVAR_UnlockModule(kModule), 0u);
    EXPECT_EQ(SemValue(semid), 10);

    ASSERT_EQ(InOtherProcess([] {
                  if (ZAN_GVAR_Attach(kModule) != 0 || ZAN_GVAR_LockModule(kModule) != 0)
                      return 1;
                  memcpy(ZAN_GVAR_GetValue(kId), "cccccccc", 8);
                  return 0; // ends holding the lock
              }),
              0);
    EXPECT_EQ(SemValue(semid), 10);
    EXPECT_EQ(Sequence() % 2, 1u);
    char buffer[8] = {};
    EXPECT_EQ(ZAN_GVAR_CopyValue(kId, buffer, sizeof buffer), 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "cccccccc");
    EXPECT_EQ(Sequence() % 2, 0u);
    EXPECT_EQ(*rzd::GvarJournalOwner(rzd::GvarJournalOf(rzd::test::WindowSegment(kModule))), 0u);
    EXPECT_EQ(ZAN_GVAR_LockModule(16), 1u);
    EXPECT_EQ(ZAN_GVAR_UnlockModule(16), 1u);
}

} // namespace
