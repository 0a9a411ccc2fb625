// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/store_fixture.h"

#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarError;
using rzd::test::GvarTest;
using rzd::test::FormatLater;
using rzd::test::InOtherProcess;
using rzd::test::ModuleKey;
using rzd::test::NotExist;
using rzd::test::Pid;
using rzd::test::StdoutCapture;
using rzd::test::VarId;

// A size of 0 with no flags only looks up a segment that already exists under the module's key, so
// this never creates one as a side effect.
bool SegmentExists(unsigned int module)
{
    return shmget(ModuleKey(module), 0, 0) >= 0;
}

TEST_F(GvarTest, InitRefusesModulesAndSizesOutOfRange)
{
    struct Case {
        unsigned int module, size, result;
    };
    // Each case brackets an edge. Module 16 is one past 15. Sizes 1023 and 524289 are one outside
    // 1024..524288. The accepted cases sit exactly on 1024 and 524288. A result of 1 means refused
    // and 0 means made.
    const Case cases[] = {{16, 4096, 1}, {0, 1023, 1}, {0, 524289, 1}, {1, 1024, 0}, {2, 524288, 0}};
    for (const Case &c : cases) {
        StdoutCapture out;
        EXPECT_EQ(ZAN_GVAR_Init(c.module, c.size), c.result) << c.module << " " << c.size;
        // A refused range is rejected silently, with nothing printed.
        EXPECT_EQ(out.Take(), "");
        // Module 16 has no key worth probing. For 0..15, a segment must exist exactly when the
        // call succeeded, so a refusal leaves nothing behind.
        if (c.module <= 15) {
            EXPECT_EQ(SegmentExists(c.module), c.result == 0) << c.module;
        }
    }
}

TEST_F(GvarTest, NewSegmentHasTheHeaderAndAnEmptyPool)
{
    // The flag is preset to 7 so that the test can tell it was actually written.
    int created = 7;
    ASSERT_EQ(ZAN_GVAR_Init2(2, 4096, &created), 0u);
    EXPECT_EQ(created, 1);
    // Module 2's header is read straight from its fixed attach address.
    const auto *words = reinterpret_cast<const uint32_t *>(0x2F300000);
    int semid = -1;
    ASSERT_EQ(ZAN_SEM_Init(ModuleKey(2), 0666, &semid), 0u);
    EXPECT_EQ(words[0], 0x00052047u);
    // The second word is the size minus the 52-byte header: 4096 - 52 = 4044.
    EXPECT_EQ(words[1], 4096u - 52);
    EXPECT_EQ(int(words[2]), semid);
    EXPECT_EQ(int(words[3]), shmget(ModuleKey(2), 0, 0));
    EXPECT_EQ(words[4], 52u); // header length 52, reserved 0
    EXPECT_EQ(words[5], 0u);
    // A fresh module's semaphore starts with 10 units.
    EXPECT_EQ(rzd::test::SemValue(semid), 10);
    // The pool handle sits 0x18 = 24 bytes past the header base, which is right after the six
    // words checked above.
    EXPECT_EQ(ZAN_UTIL_GVarGetMemHandle(2), reinterpret_cast<BgetPool *>(0x2F300018));
    // A new pool already has the journal block allocated, so its total allocation equals exactly
    // that block.
    EXPECT_EQ(ZAN_UTIL_GVarGetMemHandle(2)->totalloc, rzd::test::kJournalBlock);

    ASSERT_EQ(ZAN_GVAR_Init(15, 1024), 0u);
    // Module 15 attaches at 0x30000000, which is 0xD00000 above module 2's 0x2F300000, or 0x100000
    // per module step.
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(0x30000000)[0], 0x00052047u);
}

TEST_F(GvarTest, SecondProcessOpensTheModuleAndSeesItsVariables)
{
    int created = 7;
    // The creator reports created = 1. The child below must see 0 for the same module.
    ASSERT_EQ(ZAN_UTIL_GVarInit(3, 65536, 0, &created), 0u);
    ASSERT_EQ(created, 1);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(3, 7), "hello", 5), 0u);
    const int semid = GvarModuleHeader(3)->semaphoreId;

    EXPECT_EQ(InOtherProcess([&] {
                  int made = 7;
                  char buffer[8] = {};
                  // The child has to open the existing segment rather than create one.
                  if (ZAN_UTIL_GVarInitEx(3, 65536, 0, 1, &made) != 0 || made != 0)
                      return 1;
                  // The semaphore id comes through the shared header, so both processes lock the
                  // same set.
                  if (GvarModuleHeader(3)->semaphoreId != semid)
                      return 2;
                  if (ZAN_GVAR_CopyValue(VarId(3, 7), buffer, sizeof buffer) != 0)
                      return 3;
                  // Writing variable 8 with the 5 bytes read back proves that the parent sees
                  // changes made by the child.
                  return ZAN_GVAR_SetValue(VarId(3, 8), buffer, 5) == 0 ? 0 : 4;
              }),
              0);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(3, 8)), 5u);

    // A second attach in one process finds the window taken.
    StdoutCapture out;
    // This process already has module 3 mapped at its fixed address, so a second attach collides.
    // The failure leaves the segment in place.
    EXPECT_EQ(ZAN_GVAR_Init(3, 65536), 1u);
    EXPECT_EQ(out.Take(), "[zanutil][error][pid " + Pid() + "] attach shm address failed\n" +
                              GvarError("gvar attach shm failed"));
    EXPECT_TRUE(SegmentExists(3));
}

TEST_F(GvarTest, OpeningFailsForASmallerSegment)
{
    // The segment is created at 2048 bytes. Asking shmget for a larger size under the same key
    // fails, which surfaces as "gvar int shm failed".
    ASSERT_EQ(ZAN_GVAR_Init(4, 2048), 0u);
    EXPECT_EQ(InOtherProcess([] {
                  StdoutCapture out;
                  const unsigned int rc = ZAN_GVAR_Init(4, 4096);
                  return rc == 1 && out.Take() == GvarError("gvar int shm failed") ? 0 : 1;
              }),
              0);
}

TEST_F(GvarTest, ModuleWithoutSemaphoreLocksNothing)
{
    // A third argument of 0 makes the module without a semaphore. The header then holds -1, and no
    // semaphore exists under the key.
    ASSERT_EQ(ZAN_GVAR_Init3(5, 4096, 0), 0u);
    EXPECT_EQ(GvarModuleHeader(5)->semaphoreId, -1);
    EXPECT_LT(semget(ModuleKey(5), 1, 0), 0);

    // Made with a semaphore, then switched off by another process: a
    // semaphore with no units left no longer holds anybody up.
    ASSERT_EQ(ZAN_GVAR_Init(6, 4096), 0u);
    const int semid = GvarModuleHeader(6)->semaphoreId;
    // Reopening from another process with 0 clears the shared header's semaphore id for everyone.
    ASSERT_EQ(InOtherProcess([] { return int(ZAN_GVAR_Init3(6, 4096, 0)); }), 0);
    EXPECT_EQ(GvarModuleHeader(6)->semaphoreId, -1);
    // This takes all 10 units. The set below must still succeed without blocking, and the value
    // stays at 0, showing the semaphore is no longer used.
    ASSERT_EQ(ZAN_SEM_Wait(semid, 10), 0);
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(6, 1), "x", 1), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(6, 1)), 1u);
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(rzd::test::SemValue(semid), 0);
}

TEST_F(GvarTest, SemaphoreDisagreeingWithTheHeaderRemovesTheSegment)
{
    ASSERT_EQ(ZAN_GVAR_Init(7, 4096), 0u);
    const int old = GvarModuleHeader(7)->semaphoreId;
    // The semaphore is replaced under the same key, so the header's stored id no longer matches
    // what the key resolves to.
    ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    int replacement = -1;
    ASSERT_EQ(ZAN_SemInit(ModuleKey(7), &replacement, 10), 0u);
    ASSERT_NE(replacement, old);

    EXPECT_EQ(InOtherProcess([] {
                  StdoutCapture out;
                  // The opener detects the mismatch, fails with "gvar int sem failed", and removes
                  // the segment.
                  const unsigned int rc = ZAN_GVAR_Init(7, 4096);
                  return rc == 1 && out.Take() == GvarError("gvar int sem failed") ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(SegmentExists(7));
}

TEST_F(GvarTest, CustomModeAndFlagsSetThePermissions)
{
    // Only the low nine bits of the mode, 0640, end up as the segment's permissions.
    ASSERT_EQ(ZAN_UTIL_GVarCustInitEx(8, 4096, 0, 1, 0100640), 0u);
    shmid_ds ds{};
    ASSERT_GE(shmctl(shmget(ModuleKey(8), 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0640u);

    // IPC_CREAT among the flags must not leave a new segment unformatted.
    ASSERT_EQ(ZAN_GVAR_Init4(9, 4096, IPC_CREAT | 0600), 0u);
    ASSERT_GE(shmctl(shmget(ModuleKey(9), 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    // The magic shows the header was still written even though the caller passed IPC_CREAT itself.
    EXPECT_EQ(GvarModuleHeader(9)->magic, 0x00052047u);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(9, 1), "abc", 3), 0u);
}

TEST_F(GvarTest, OpenerWaitsForTheCreatorToPublish)
{
    // The segment is created raw and unformatted. The forked child formats it later.
    ASSERT_GE(shmget(ModuleKey(10), 4096, IPC_CREAT | IPC_EXCL | 0666), 0);
    // Flushing before fork keeps buffered output from being printed twice.
    fflush(nullptr);
    const pid_t creator = fork();
    if (creator == 0)
        _exit(FormatLater(10, 4096));
    int created = 7;
    // The opener waits until the creator publishes the header. It then counts as an opener, with
    // created = 0.
    EXPECT_EQ(ZAN_GVAR_Init2(10, 4096, &created), 0u);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(10, 1), "abc", 3), 0u);
    int status = 0;
    waitpid(creator, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(GvarTest, NeverPublishedSegmentFailsLikeAnUnopenableOne)
{
    ASSERT_GE(shmget(ModuleKey(11), 4096, IPC_CREAT | IPC_EXCL | 0666), 0);
    StdoutCapture out;
    // A segment that is never formatted fails the same way as one that cannot be opened at all.
    EXPECT_EQ(ZAN_GVAR_Init(11, 4096), 1u);
    EXPECT_EQ(out.Take(), GvarError("gvar int shm failed"));
    // Nothing stays attached: the window is free again.
    EXPECT_EQ(shmat(shmget(ModuleKey(11), 0, 0), GvarModuleHeader(11), 0),
              static_cast<void *>(GvarModuleHeader(11)));
}

TEST_F(GvarTest, AttachFindsAnExistingModule)
{
    StdoutCapture none;
    // Out-of-range module 16 fails silently. Only the missing module 12 prints its not-exist
    // message.
    EXPECT_EQ(ZAN_GVAR_Attach(16), 1u);
    EXPECT_EQ(ZAN_UTIL_GVarAttach(12), 1u);
    EXPECT_EQ(none.Take(), NotExist(12));

    ASSERT_EQ(ZAN_GVAR_Init(12, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(12, 3), "abc", 3), 0u);
    EXPECT_EQ(InOtherProcess([] {
                  char buffer[3] = {};
                  if (ZAN_GVAR_Attach(12) != 0 || ZAN_GVAR_CopyValue(VarId(12, 3), buffer, 3) != 0)
                      return 1;
                  // Attaching a second time in the same process must fail with this exact code.
                  return memcmp(buffer, "abc", 3) == 0 && ZAN_GVAR_Attach(12) == 0x026F0002u ? 0 : 2;
              }),
              0);
}

TEST_F(GvarTest, DeleteModuleRemovesTheSegmentButNotTheSemaphore)
{
    StdoutCapture refused;
    // Module 16 is refused silently. Missing module 13 prints the not-exist message followed by
    // the delete failure.
    EXPECT_EQ(ZAN_GVAR_DeleteModule(16), 1u);
    EXPECT_EQ(ZAN_UTIL_GVarDelModule(13), 1u);
    EXPECT_EQ(refused.Take(), NotExist(13) + GvarError("gvar delete mod 13 failed"));

    ASSERT_EQ(ZAN_GVAR_Init(13, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(13, 1), "abc", 3), 0u);
    EXPECT_EQ(ZAN_GVAR_DeleteModule(13), 0u);
    EXPECT_FALSE(SegmentExists(13));
    // The semaphore outlives the deleted segment.
    EXPECT_GE(semget(ModuleKey(13), 1, 0), 0);

    StdoutCapture gone;
    EXPECT_EQ(ZAN_GVAR_GetValue(VarId(13, 1)), nullptr);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(13, 1), "abc", 3), 1u);
    EXPECT_EQ(ZAN_UTIL_GVarGetMemHandle(13), nullptr);
    // Each of the three calls reports the missing module once.
    EXPECT_EQ(gone.Take(), NotExist(13) + NotExist(13) + NotExist(13));
}

TEST_F(GvarTest, DeleteModuleReportsARefusedRemoval)
{
    // Only root can create a segment that another user may not remove.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a module another user may not remove";
    ASSERT_EQ(ZAN_GVAR_Init4(13, 4096, 0600), 0u);
    // An ordinary user may look the segment up but not remove root's segment.
    EXPECT_EQ(InOtherProcess([] {
                  // The group is changed before the user, because once the uid is unprivileged,
                  // setgid would be refused.
                  if (setgid(65534) != 0 || setuid(65534) != 0)
                      return 1;
                  StdoutCapture out;
                  const unsigned int rc = ZAN_GVAR_DeleteModule(13);
                  return rc == 1 && out.Take() == GvarError("gvar delete mod 13 failed") ? 0 : 2;
              }),
              0);
    // The refused removal leaves the segment in place.
    EXPECT_TRUE(SegmentExists(13));
}

} // namespace
