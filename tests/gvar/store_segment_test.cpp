// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::FormatLater;
using rzd::test::GvarTest;
using rzd::test::InOtherProcess;
using rzd::test::ModuleKey;
using rzd::test::StdoutCapture;
using rzd::test::VarId;

// Runs body in a child while another child formats the module's segment
// 50 ms late; the exit status of body, or 90 + the formatter's.
int WhileTheCreatorFormats(unsigned int module, unsigned int size, const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t creator = fork();
    if (creator == 0)
        _exit(FormatLater(module, size));
    const int rc = InOtherProcess(body);
    int status = 0;
    waitpid(creator, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rc : 90 + status;
}

TEST_F(GvarTest, AttachWaitsForTheCreatorToPublish)
{
    ASSERT_GE(shmget(ModuleKey(4), 4096, IPC_CREAT | IPC_EXCL | 0666), 0);
    EXPECT_EQ(WhileTheCreatorFormats(4, 4096, [] {
                  if (ZAN_GVAR_Attach(4) != 0)
                      return 1;
                  return ZAN_GVAR_SetValue(VarId(4, 1), "abc", 3) == 0 ? 0 : 2;
              }),
              0);
    ASSERT_EQ(ZAN_GVAR_Attach(4), 0u);
    EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(4, 1)), 3u);
}

TEST_F(GvarTest, AttachGivesUpOnASegmentNeverPublished)
{
    ASSERT_GE(shmget(ModuleKey(5), 4096, IPC_CREAT | IPC_EXCL | 0666), 0);
    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_Attach(5), 1u);
    EXPECT_EQ(out.Take(), "");
    // Nothing stays attached: the window is free again.
    const int shmid = shmget(ModuleKey(5), 0, 0);
    EXPECT_EQ(shmat(shmid, GvarModuleHeader(5), 0), static_cast<void *>(GvarModuleHeader(5)));
}

// A window mapped before the creator published, with the header still zero
// (naming semaphore 0) or with the pool half filled (no semaphore yet).
TEST_F(GvarTest, ValueCallsNeverUseAnUnpublishedHeader)
{
    int other = -1; // another daemon's semaphore, id 0 in the fresh namespace
    ASSERT_EQ(ZAN_SemInit(0x4711, &other, 10), 0u);
    ASSERT_EQ(other, 0);
    const int shmid = shmget(ModuleKey(6), 4096, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(shmid, 0);
    auto *header = GvarModuleHeader(6);
    ASSERT_EQ(shmat(shmid, header, 0), static_cast<void *>(header));
    for (const int semaphoreId : {0, -1}) {
        SCOPED_TRACE(semaphoreId);
        header->semaphoreId = semaphoreId;
        const std::string before(reinterpret_cast<const char *>(header), 4096);
        EXPECT_EQ(InOtherProcess([header] {
                      if (shmat(shmget(ModuleKey(6), 0, 0), header, 0) != header)
                          return 3;
                      StdoutCapture out;
                      char buffer[4] = {};
                      const bool refused =
                          ZAN_GVAR_SetValue(VarId(6, 1), "abc", 3) == 1 &&
                          ZAN_GVAR_SetValue(VarId(6, 1), "", 0) == 1 &&
                          ZAN_GVAR_CopyValue(VarId(6, 1), buffer, 4) == 1 &&
                          ZAN_GVAR_GetValue(VarId(6, 1)) == nullptr &&
                          ZAN_GVAR_GetValueLength(VarId(6, 1)) == 0 &&
                          ZAN_UTIL_GVarGetMemHandle(6) == nullptr && ZAN_GVAR_Malloc(6, 8) == nullptr;
                      return refused && out.Take().empty() ? 0 : 2;
                  }),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(header), 4096), before);
        EXPECT_EQ(rzd::test::SemValue(other), 10);
    }
}

} // namespace

// Makes the module's segment in a child that dies before publishing it,
// having written `scribble` over its first bytes when non-zero.
void CreatorDiesUnpublished(unsigned int module, unsigned int size, unsigned char scribble)
{
    fflush(nullptr);
    const pid_t creator = fork();
    if (creator == 0) {
        const int shmid = shmget(ModuleKey(module), size, IPC_CREAT | IPC_EXCL | 0666);
        void *at = shmid < 0 ? reinterpret_cast<void *>(-1) : shmat(shmid, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1))
            _exit(1);
        memset(at, scribble, 200);
        _exit(0);
    }
    int status = 0;
    waitpid(creator, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(GvarTest, SegmentOfADeadCreatorIsFormattedAfresh)
{
    for (const unsigned char scribble : {0x00, 0xAB}) {
        const unsigned int module = scribble == 0 ? 7 : 8;
        CreatorDiesUnpublished(module, 4096, scribble);
        StdoutCapture out;
        int created = 7;
        ASSERT_EQ(ZAN_GVAR_Init2(module, 4096, &created), 0u);
        EXPECT_EQ(created, 1);
        EXPECT_EQ(out.Take(), "");
        auto *header = GvarModuleHeader(module);
        EXPECT_EQ(header->segmentId, shmget(ModuleKey(module), 0, 0));
        EXPECT_EQ(ZAN_GVAR_SetValue(VarId(module, 1), "abc", 3), 0u);
        EXPECT_EQ(rzd::BgetCheckPool(&header->poolControl, reinterpret_cast<char *>(header) + 52, 4096 - 52),
                  nullptr);
        EXPECT_EQ(rzd::test::SemValue(header->semaphoreId), 10);
    }
}

TEST_F(GvarTest, SegmentOfADeadCreatorHeldElsewhereIsLeftAlone)
{
    CreatorDiesUnpublished(9, 4096, 0);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        char byte;
        if (shmat(shmget(ModuleKey(9), 0, 0), nullptr, 0) == reinterpret_cast<void *>(-1))
            _exit(1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    shmid_ds ds{};
    while (shmctl(shmget(ModuleKey(9), 0, 0), IPC_STAT, &ds) == 0 && ds.shm_nattch == 0)
        usleep(1000);

    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_Init(9, 4096), 1u);
    EXPECT_EQ(out.Take(), rzd::test::GvarError("gvar int shm failed"));
    // Nothing stays attached, and the segment is as its creator left it.
    auto *header = GvarModuleHeader(9);
    ASSERT_EQ(shmat(shmget(ModuleKey(9), 0, 0), header, 0), static_cast<void *>(header));
    EXPECT_EQ(header->magic, 0u);
    EXPECT_EQ(header->poolLength, 0u);
    ZAN_SHM_Dettach(header);

    (void)!write(release[1], "r", 1);
    waitpid(holder, nullptr, 0);
    close(release[0]);
    close(release[1]);
    EXPECT_EQ(ZAN_GVAR_Init(9, 4096), 0u);
}

std::string ValueOf(unsigned int id)
{
    char buffer[16] = {};
    if (ZAN_GVAR_CopyValue(id, buffer, sizeof buffer - 1) != 0)
        return "(failed)";
    return buffer;
}

// Another process deletes the module and makes it again (8192 bytes this
// time) with a value of its own.
int RemakeElsewhere(unsigned int module)
{
    return InOtherProcess([module] {
        if (ZAN_GVAR_DeleteModule(module) != 0 || ZAN_GVAR_Init(module, 8192) != 0)
            return 1;
        return ZAN_GVAR_SetValue(VarId(module, 1), "new", 3) == 0 ? 0 : 2;
    });
}

TEST_F(GvarTest, CallsMoveFromADeletedSegmentToItsSuccessor)
{
    ASSERT_EQ(ZAN_GVAR_Init(10, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(10, 1), "old", 3), 0u);
    ASSERT_EQ(RemakeElsewhere(10), 0);

    StdoutCapture out;
    EXPECT_EQ(ValueOf(VarId(10, 1)), "new");
    EXPECT_EQ(GvarModuleHeader(10)->poolLength, 8192u - 52);
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(10, 2), "mine", 4), 0u);
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(InOtherProcess([] { return ZAN_GVAR_Attach(10) == 0 && ValueOf(VarId(10, 2)) == "mine" ? 0 : 1; }),
              0);
}

// Sets how often calls look the module's key up, for a scope.
class RecheckEvery {
public:
    explicit RecheckEvery(long ms) : saved_(rzd::GvarRecheckMs) { rzd::GvarRecheckMs = ms; }
    ~RecheckEvery() { rzd::GvarRecheckMs = saved_; }
    RecheckEvery(const RecheckEvery &) = delete;
    RecheckEvery &operator=(const RecheckEvery &) = delete;

private:
    long saved_;
};

// The library's delete marks the segment even in a process that never mapped
// it, so a process still mapping it moves at its next call, however long
// before its window is due for a lookup.
TEST_F(GvarTest, ALibraryDeleteIsNoticedWithoutALookup)
{
    const RecheckEvery never(1L << 30);
    ASSERT_EQ(ZAN_GVAR_Init(8, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(8, 1), "old", 3), 0u);
    ASSERT_EQ(RemakeElsewhere(8), 0);
    EXPECT_EQ(ValueOf(VarId(8, 1)), "new");
    EXPECT_EQ(GvarModuleHeader(8)->poolLength, 8192u - 52);
}

// A segment removed behind the library's back (ipcrm) still has its magic:
// the first call whose window is due for a lookup (here every call) finds it
// gone, fails as for a missing module and writes nothing into it; once the
// module is made again, calls move to it.
TEST_F(GvarTest, ASegmentRemovedBehindTheLibraryIsNoticedAtTheLookup)
{
    const RecheckEvery always(0);
    ASSERT_EQ(ZAN_GVAR_Init(9, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(9, 1), "old", 3), 0u);
    ASSERT_EQ(shmctl(shmget(ModuleKey(9), 0, 0), IPC_RMID, nullptr), 0);
    const uint32_t first = GvarModuleHeader(9)->firstRecord;

    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(9, 2), "abc", 3), 1u);
    EXPECT_EQ(ValueOf(VarId(9, 1)), "(failed)");
    EXPECT_EQ(GvarModuleHeader(9)->firstRecord, first);
    const std::string missing = "[zanutil][warning][pid " + rzd::test::Pid() + "] shm id for key " +
                                std::to_string(ModuleKey(9)) + " is not exist\n";
    EXPECT_EQ(out.Take(), missing + missing);
    ASSERT_EQ(InOtherProcess([] {
                  return ZAN_GVAR_Init(9, 8192) == 0 && ZAN_GVAR_SetValue(VarId(9, 1), "new", 3) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ValueOf(VarId(9, 1)), "new");
}

TEST_F(GvarTest, CallsFailWhileTheSuccessorIsUnpublished)
{
    ASSERT_EQ(ZAN_GVAR_Init(11, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(11, 1), "old", 3), 0u);
    ASSERT_EQ(ZAN_GVAR_DeleteModule(11), 0u);
    ASSERT_GE(shmget(ModuleKey(11), 4096, IPC_CREAT | IPC_EXCL | 0666), 0);

    StdoutCapture out;
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(11, 1), "abc", 3), 1u);
    EXPECT_EQ(ValueOf(VarId(11, 1)), "(failed)");
    EXPECT_EQ(out.Take(), "");
    ASSERT_EQ(InOtherProcess([] { return FormatLater(11, 4096); }), 0);
    EXPECT_EQ(ValueOf(VarId(11, 1)), "");
    EXPECT_EQ(ZAN_GVAR_SetValue(VarId(11, 1), "abc", 3), 0u);
    EXPECT_EQ(ValueOf(VarId(11, 1)), "abc");
}

// The key names a segment no module can be while this process still maps the
// deleted one: calls fail rather than go on in a segment nobody else sees.
TEST_F(GvarTest, CallsFailWhenTheSuccessorCannotBeMapped)
{
    for (const size_t size : {size_t(512), size_t(600000)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(ZAN_GVAR_Init(14, 4096), 0u);
        ASSERT_EQ(ZAN_GVAR_SetValue(VarId(14, 1), "old", 3), 0u);
        ASSERT_EQ(ZAN_GVAR_DeleteModule(14), 0u);
        const int successor = shmget(ModuleKey(14), size, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(successor, 0);

        StdoutCapture out;
        EXPECT_EQ(ZAN_GVAR_SetValue(VarId(14, 1), "abc", 3), 1u);
        EXPECT_EQ(ValueOf(VarId(14, 1)), "(failed)");
        EXPECT_EQ(ZAN_GVAR_GetValueLength(VarId(14, 1)), 0u);
        const std::string refused = "[zanutil][error][pid " + rzd::test::Pid() + "] attach shm address failed\n";
        EXPECT_EQ(out.Take(), refused + refused + refused);
        shmctl(successor, IPC_RMID, nullptr);
        ZAN_SHM_Dettach(GvarModuleHeader(14));
    }
}

// Forks body (after attaching the module) with the window of a fresh process.
pid_t StartAttached(unsigned int module, const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (unsigned int m = 0; m <= rzd::kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
        _exit(ZAN_GVAR_Attach(module) == 0 ? body() : 90);
    }
    return pid;
}

int ExitStatus(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A writer queued for the lock behind the library's delete of the module
// finds it deleted when its turn comes: its write fails rather than going
// into a segment nobody will read again. (The semaphore serves the waiting
// operations in the order they came.)
TEST_F(GvarTest, WriterWaitingBehindADeleteFails)
{
    ASSERT_EQ(ZAN_GVAR_Init(15, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(15, 1), "old", 3), 0u);
    const int semid = GvarModuleHeader(15)->semaphoreId;
    ASSERT_EQ(ZAN_SEM_Wait(semid, 10), 0); // a writer of the test holds the lock
    const pid_t deleter = StartAttached(15, [] { return int(ZAN_GVAR_DeleteModule(15)); });
    ASSERT_TRUE(rzd::test::AwaitWaiters(semid, 1));
    const pid_t writer = StartAttached(15, [] {
        StdoutCapture out;
        const unsigned int rc = ZAN_GVAR_SetValue(VarId(15, 1), "new", 3);
        return rc == 1 && out.Take().empty() ? 0 : 1;
    });
    ASSERT_TRUE(rzd::test::AwaitWaiters(semid, 2));
    ASSERT_EQ(ZAN_SEM_Post(semid, 10), 0);
    EXPECT_EQ(ExitStatus(deleter), 0);
    EXPECT_EQ(ExitStatus(writer), 0);
    EXPECT_EQ(shmget(ModuleKey(15), 0, 0), -1);
}

TEST_F(GvarTest, InitAfterTheModuleWasMadeAgainUsesTheLiveSegment)
{
    // Made again by another process: opened, with that process's value.
    ASSERT_EQ(ZAN_GVAR_Init(12, 4096), 0u);
    ASSERT_EQ(RemakeElsewhere(12), 0);
    StdoutCapture out;
    int created = 7;
    EXPECT_EQ(ZAN_GVAR_Init2(12, 4096, &created), 0u);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(ValueOf(VarId(12, 1)), "new");

    // Deleted here: made afresh.
    ASSERT_EQ(ZAN_GVAR_Init(13, 4096), 0u);
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(13, 1), "old", 3), 0u);
    ASSERT_EQ(ZAN_GVAR_DeleteModule(13), 0u);
    EXPECT_EQ(ZAN_GVAR_Init2(13, 4096, &created), 0u);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(ValueOf(VarId(13, 1)), "");
    EXPECT_EQ(out.Take(), "");
}
