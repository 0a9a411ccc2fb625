// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_read.h"
#include "gvar/store_walk.h"

#include <sys/sem.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarError;
using rzd::test::GvarTest;
using rzd::test::kJournalBlock;
using rzd::test::NotExist;
using rzd::test::Pid;
using rzd::test::StdoutCapture;
using rzd::test::VarId;

// Fixture for the value tests: module 3 gets a 4096-byte segment before each test, and the helpers
// below read that module's pool straight out of its header.
class GvarValueTest : public GvarTest {
protected:
    void SetUp() override
    {
        GvarTest::SetUp();
        if (!IsSkipped()) {
            // Runs only when the base fixture did not skip. A failed Init ends SetUp, so no test
            // body runs against a missing module.
            ASSERT_EQ(ZAN_GVAR_Init(kModule, 4096), 0u);
        }
    }
    static BgetPool *Pool() { return &GvarModuleHeader(kModule)->poolControl; }
    static const char *CheckPool()
    {
        // Checks the pool over the bytes from offset 52 of the segment to its end, 4096 - 52 in
        // all. Every caller expects null back after its changes.
        return rzd::BgetCheckPool(Pool(), reinterpret_cast<char *>(GvarModuleHeader(kModule)) + 52,
                                  4096 - 52);
    }
    static constexpr unsigned int kModule = 3;
    // Variable 7 of module 3; the tests use other ids of this module only as neighbours of this
    // one.
    const unsigned int id_ = VarId(kModule, 7);
};

TEST_F(GvarValueTest, CopiesAtMostTheBufferOrTheValue)
{
    // A six-byte value is the base for the copy cases below: one buffer shorter than the value,
    // one longer.
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, "abcdef", 6), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), 6u);
    EXPECT_EQ(memcmp(ZAN_GVAR_GetValue(id_), "abcdef", 6), 0);
    // The UTIL name gives back the same pointer into the segment, not a second copy.
    EXPECT_EQ(ZAN_UTIL_GVarGetValue(id_), ZAN_GVAR_GetValue(id_));

    char small[4] = {'-', '-', '-', '-'};
    // The buffer of 3 is shorter than the value of 6, so only "abc" lands. The fourth '-' shows
    // nothing is written past the given length.
    EXPECT_EQ(ZAN_GVAR_CopyValue(id_, small, 3), 0u);
    EXPECT_EQ(std::string(small, 4), "abc-");
    char large[10];
    memset(large, '-', sizeof large);
    // With 10 bytes offered, only the value's 6 are copied and the last four '-' stay.
    EXPECT_EQ(ZAN_UTIL_GVarGetValueEx(id_, large, sizeof large), 0u);
    EXPECT_EQ(std::string(large, 10), "abcdef----");
    // A null buffer fails with 1 even though the variable exists.
    EXPECT_EQ(ZAN_GVAR_CopyValue(id_, nullptr, 4), 1u);
}

TEST_F(GvarValueTest, ReplacingMovesTheValueAndFreesTheOldBlock)
{
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, std::string(100, 'a').c_str(), 100), 0u);
    const void *first = ZAN_GVAR_GetValue(id_);
    const int32_t allocated = Pool()->totalloc;
    ASSERT_EQ(ZAN_UTIL_GVarSetValue(id_, "xyz", 3), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), 3u);
    EXPECT_NE(ZAN_GVAR_GetValue(id_), first);
    // Freeing 108 and taking 16 lowers the total by 92 bytes.
    EXPECT_EQ(Pool()->totalloc, allocated - 108 + 16); // 100 + 8 out, max(3, 8) + 8 in
    EXPECT_EQ(CheckPool(), nullptr);

    // From its own value: the new block is filled before the old one goes.
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, ZAN_GVAR_GetValue(id_), 3), 0u);
    // Reads back "xyz" although the source pointer was the old block itself.
    EXPECT_EQ(memcmp(ZAN_GVAR_GetValue(id_), "xyz", 3), 0);
}

TEST_F(GvarValueTest, LengthZeroDeletes)
{
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, "abc", 3), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 8), "def", 3), 0u);
    // Length 0 deletes only id_; variable 8 keeps its three bytes.
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, "", 0), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValue(id_), nullptr);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), 0u);
    char buffer[3] = {'-', '-', '-'};
    EXPECT_EQ(ZAN_GVAR_CopyValue(id_, buffer, 3), 0u);
    EXPECT_EQ(std::string(buffer, 3), "---");
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(kModule, 8)), 3u);

    // Deleting an absent variable still succeeds, but a null pointer fails even with length 0.
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, "", 0), 0u);
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, nullptr, 0), 1u);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 8), "", 0), 0u);
    // With both variables gone, only the journal block is still allocated and the record list is
    // empty.
    EXPECT_EQ(Pool()->totalloc, kJournalBlock);
    EXPECT_EQ(GvarModuleHeader(kModule)->firstRecord, 0u);
    EXPECT_EQ(CheckPool(), nullptr);
}

TEST_F(GvarValueTest, ModulesAndIdsAreDistinct)
{
    ASSERT_EQ(ZAN_GVAR_Init(4, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(3, 1), "three", 5), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(4, 1), "four", 4), 0u);
    // 0x8001 and 1 are distinct ids in the same module, as are id 1 of modules 3 and 4.
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(3, 0x8001), "high", 4), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(3, 1)), 5u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(4, 1)), 4u);
    EXPECT_EQ(memcmp(ZAN_GVAR_GetValue(VarId(3, 0x8001)), "high", 4), 0);
    // An id never set reads as length 0.
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(3, 2)), 0u);
}

TEST_F(GvarValueTest, MissingModulesFailWithTheWarning)
{
    char buffer[4];
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_CopyValue(VarId(5, 1), buffer, 4), 1u);
    EXPECT_EQ(ZAN_GVAR_GetValue(VarId(5, 1)), nullptr);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(5, 1)), 0u);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(5, 1), "a", 1), 1u);
    EXPECT_EQ(ZAN_GVAR_Malloc(5, 8), nullptr);
    const std::string warning = NotExist(5);
    // Each of the five calls prints its own warning, GetValueLength and Malloc included.
    EXPECT_EQ(out.Take(), warning + warning + warning + warning + warning);

    // Above module 15 there is nothing to look up.
    StdoutCapture silent;
    // Module 16 fails as well, but prints nothing.
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(16, 1), "a", 1), 1u);
    EXPECT_EQ(silent.Take(), "");
}

TEST_F(GvarValueTest, FullPoolKeepsTheOldValue)
{
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, "old", 3), 0u);
    const std::vector<char> big(4000, 'x');
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, big.data(), unsigned(big.size())), 1u);
    // A length of 0x80000000 fails the same way, with the same pair of messages.
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, big.data(), 0x80000000u), 1u);
    const std::string expired = "ZAN_BGET_Malloc report: memory expired, pid:" + Pid() + "\n";
    const std::string failed = GvarError("gvar bget malloc failed");
    // Each failed set prints the allocator's report and then the store's own error.
    EXPECT_EQ(out.Take(), expired + failed + expired + failed);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), 3u);
    EXPECT_EQ(memcmp(ZAN_GVAR_GetValue(id_), "old", 3), 0);
    EXPECT_EQ(CheckPool(), nullptr);
}

TEST_F(GvarValueTest, NoRoomForTheRecordReleasesTheValue)
{
    // A value taking the whole free block leaves no room for its record.
    const int32_t whole = (4096 - 52) - 8 - kJournalBlock;
    // With its 8 bytes of overhead, this value fills the free block exactly, so the record that
    // must follow finds no room.
    const std::vector<char> value(size_t(whole - 8), 'v');
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, value.data(), unsigned(value.size())), 1u);
    // Only the allocator's report appears, not the store's "bget malloc failed" line seen when the
    // value itself cannot be placed.
    EXPECT_EQ(out.Take(), "ZAN_BGET_Malloc report: memory expired, pid:" + Pid() + "\n");
    EXPECT_EQ(ZAN_GVAR_GetValue(id_), nullptr);
    // The value block taken for the failed set is freed again: the total is back to the journal
    // alone.
    EXPECT_EQ(Pool()->totalloc, kJournalBlock);
    EXPECT_EQ(CheckPool(), nullptr);
}

// Readers need no unit of the semaphore: a semaphore removed, or one whose
// units are all held elsewhere, stops writers only. A read that must take
// the lock (a copy longer than the readers' stage) waits like a writer.
TEST_F(GvarValueTest, RemovedSemaphoreStopsWritersNotReaders)
{
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, "abc", 3), 0u);
    const int semid = GvarModuleHeader(kModule)->semaphoreId;
    // Removes the module's semaphore from under the store; the header still names it.
    ASSERT_EQ(semctl(semid, 0, IPC_RMID), 0);
    char buffer[3] = {'-', '-', '-'};
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_CopyValue(id_, buffer, 3), 0u);
    EXPECT_EQ(memcmp(ZAN_GVAR_GetValue(id_), "abc", 3), 0);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), 3u);
    // A delete is a write, so it needs the semaphore and fails. The message shows EINVAL for the
    // removed id.
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, "", 0), 1u);
    EXPECT_EQ(out.Take(), "[zanutil][error][pid " + Pid() + "] semId[" + std::to_string(semid) + "] value[-10] error[" +
                              std::to_string(EINVAL) + "].\n");
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The failed delete left the record in place.
    EXPECT_NE(GvarModuleHeader(kModule)->firstRecord, 0u);
}

// The store's own waits end: a lock held elsewhere fails a writer after the
// bound (EAGAIN), and a header naming a semaphore other than the module's
// fails it at once (EINVAL), without waiting on that semaphore. Readers,
// long copies included, take no unit and go on meanwhile.
TEST_F(GvarValueTest, LockWaitsAreBoundedAndUseOnlyTheModulesSemaphore)
{
    const std::vector<char> longValue(rzd::kGvarStageBytes + 1, 'L');
    ASSERT_EQ(ZAN_GVAR_SetValue(id_, longValue.data(), unsigned(longValue.size())), 0u);
    const long saved = rzd::GvarLockWaitMs;
    // Writers now give up after 20 ms. The saved bound is put back before the test ends.
    rzd::GvarLockWaitMs = 20;
    GvarSegmentHeader *header = GvarModuleHeader(kModule);
    const int semid = header->semaphoreId;
    // Created with 0600 and never posted, so a wait for units on it would block forever.
    const int stranger = semget(IPC_PRIVATE, 1, 0600); // value 0: a wait on it never ends
    ASSERT_GE(stranger, 0);
    const auto message = [](int id, const char *value, int error) {
        return "[zanutil][error][pid " + Pid() + "] semId[" + std::to_string(id) + "] value[" + value +
               "] error[" + std::to_string(error) + "].\n";
    };
    std::vector<char> buffer(longValue.size(), '-');
    StdoutCapture out;
    // Takes 10 units so the next writer cannot get its lock.
    ASSERT_EQ(ZAN_SEM_Wait(semid, 10), 0);
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, "xyz", 3), 1u);
    // The long copy still succeeds while the units are held.
    EXPECT_EQ(ZAN_GVAR_CopyValue(id_, buffer.data(), unsigned(buffer.size())), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(id_), longValue.size());
    ASSERT_EQ(ZAN_SEM_Post(semid, 10), 0);
    // The header now names a foreign semaphore. The writer fails at once with EINVAL instead of
    // waiting on it, and the header is restored right after.
    header->semaphoreId = stranger;
    EXPECT_EQ(ZAN_GVAR_SetValue(id_, "xyz", 3), 1u);
    header->semaphoreId = semid;
    // One message for the timed-out wait on the module's semaphore, then one for the refused
    // foreign id.
    EXPECT_EQ(out.Take(), message(semid, "-10", EAGAIN) + message(stranger, "-10", EINVAL));
    rzd::GvarLockWaitMs = saved;
    EXPECT_EQ(buffer, longValue);
    semctl(stranger, 0, IPC_RMID);
}

TEST_F(GvarValueTest, PoolFunctionsWorkOnTheModulePool)
{
    // The handle the UTIL call gives is the pool control inside the module header.
    EXPECT_EQ(ZAN_UTIL_GVarGetMemHandle(kModule), Pool());
    char *text = ZAN_GVAR_Strdup(kModule, "shared");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "shared");
    auto *zeros = static_cast<unsigned char *>(ZAN_GVAR_Calloc(kModule, 12));
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(zeros, zeros + 12), std::vector<unsigned char>(12, 0));
    // Growing to 40 keeps the string's bytes, whether or not the block moved.
    auto *moved = static_cast<char *>(ZAN_GVAR_Realloc(kModule, text, 40));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "shared");
    void *plain = ZAN_GVAR_Malloc(kModule, 30);
    ASSERT_NE(plain, nullptr);
    // Realloc counts as one more get, so four calls plus the journal make 5.
    EXPECT_EQ(Pool()->numget, 1 + 4); // the journal, then these
    ZAN_GVAR_Free(kModule, plain);
    ZAN_GVAR_Free(kModule, moved);
    ZAN_GVAR_Free(kModule, zeros);
    // After the three frees, only the journal block stays allocated.
    EXPECT_EQ(Pool()->totalloc, kJournalBlock);
    EXPECT_EQ(CheckPool(), nullptr);
    // Module 16 is out of range, so Strdup returns null.
    EXPECT_EQ(ZAN_GVAR_Strdup(16, "x"), nullptr);
}

TEST_F(GvarValueTest, ToolViewsListVariablesAndPoolFigures)
{
    rzd::GvarModuleFigures figures{};
    ASSERT_EQ(rzd::GvarGetModuleFigures(kModule, &figures), 0u);
    const int32_t whole = (4096 - 52) - 8 - kJournalBlock;
    EXPECT_EQ(figures.segmentSize, 4096u);
    EXPECT_EQ(figures.allocBytes, kJournalBlock);
    // A fresh module has one free block holding all of its free space.
    EXPECT_EQ(figures.totalFree, whole);
    EXPECT_EQ(figures.maxFree, whole);
    EXPECT_EQ(figures.variableCount, 0u);

    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 1), "one", 3), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, 2), "second", 6), 0u);
    ASSERT_EQ(rzd::GvarGetModuleFigures(kModule, &figures), 0u);
    EXPECT_EQ(figures.variableCount, 2u);
    // Each short value costs 16 bytes, as in the replacing test, and each record costs 24, so the
    // two variables add 80.
    const int32_t used = 2 * 16 + 2 * 24; // two short values, two records
    EXPECT_EQ(figures.allocBytes, kJournalBlock + used);
    EXPECT_EQ(figures.totalFree, whole - used);
    // The 5 allocations are the journal plus a value and a record for each variable.
    EXPECT_EQ(figures.numAlloc, 1 + 4);

    // Newest first; a non-zero visit stops the walk.
    std::string seen;
    const auto list = [](const rzd::GvarVariable &v, void *arg) {
        auto *out = static_cast<std::string *>(arg);
        out->append(std::to_string(v.id & 0xFFFF) + "=" +
                    std::string(static_cast<const char *>(v.value), v.length) + ";");
        return 0;
    };
    EXPECT_EQ(rzd::GvarWalkModule(kModule, list, &seen), 0u);
    // Variable 2 was set last and comes first.
    EXPECT_EQ(seen, "2=second;1=one;");
    unsigned int visits = 0;
    const auto first = [](const rzd::GvarVariable &, void *arg) {
        ++*static_cast<unsigned int *>(arg);
        return 1;
    };
    // A visit that returns non-zero stops the walk after one variable, yet the walk still returns
    // 0.
    EXPECT_EQ(rzd::GvarWalkModule(kModule, first, &visits), 0u);
    EXPECT_EQ(visits, 1u);

    StdoutCapture out;
    // An absent module fails both tool views with 1, and each call prints the warning.
    EXPECT_EQ(rzd::GvarWalkModule(5, list, &seen), 1u);
    EXPECT_EQ(rzd::GvarGetModuleFigures(5, &figures), 1u);
    EXPECT_EQ(out.Take(), NotExist(5) + NotExist(5));
}

} // namespace
