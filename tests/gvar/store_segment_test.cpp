#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/store_fixture.h"

#include <sys/sem.h>
#include <sys/shm.h>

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
