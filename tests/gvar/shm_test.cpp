// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

namespace {

using rzd::test::StdoutCapture;

// The fixed address handed to ZAN_SHM_Attach; while one segment is mapped there, another attach at
// it fails.
void *const kAddress = reinterpret_cast<void *>(0x2E000000);

// The warning ZAN_SHM_GetIdByKey prints for a key with no live segment, with the key in decimal.
std::string NotExist(key_t key)
{
    return "[zanutil][warning][pid " + std::to_string(getpid()) + "] shm id for key " +
           std::to_string(key) + " is not exist\n";
}

// A missing key makes a segment and sets the flag to 1; a request no larger than the existing one
// reopens it and sets 0.
TEST(ShmInit, OpensAnExistingSegmentOrMakesOne)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    // The flag starts at 7, so a call that never writes it is visible.
    int created = 7;
    const int made = ZAN_SHM_Init(0x5100, 8192, 0666, &created);
    ASSERT_GE(made, 0);
    EXPECT_EQ(created, 1);

    created = 7;
    // 4096 is no larger than the 8192-byte segment, so the same id comes back.
    EXPECT_EQ(ZAN_SHM_Init(0x5100, 4096, 0666, &created), made);
    EXPECT_EQ(created, 0);
    // A null flag pointer still opens the segment.
    EXPECT_EQ(ZAN_SHM_Init(0x5100, 8192, 0666, nullptr), made);

    // Larger than the existing segment: neither opened nor made.
    created = 7;
    EXPECT_EQ(ZAN_SHM_Init(0x5100, 16384, 0666, &created), -1);
    EXPECT_EQ(created, 7);
}

// Attach refuses a null address silently with 0x026F0000; at kAddress it succeeds once, and a
// second attach there returns 0x026F0002 with an error line.
TEST(ShmAttach, AttachesAtTheFixedAddressOnly)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    const int id = ZAN_SHM_Init(0x5101, 4096, 0666, nullptr);
    ASSERT_GE(id, 0);
    StdoutCapture out;
    EXPECT_EQ(ZAN_SHM_Attach(id, nullptr), 0x026F0000u);
    EXPECT_EQ(out.Take(), "");

    ASSERT_EQ(ZAN_SHM_Attach(id, kAddress), 0u);
    // The byte written through the fixed window is read back through the second mapping below.
    static_cast<char *>(kAddress)[0] = 'x';
    // The same memory seen through a second, kernel-chosen mapping.
    char *other = static_cast<char *>(shmat(id, nullptr, 0));
    ASSERT_NE(other, reinterpret_cast<char *>(-1));
    EXPECT_EQ(other[0], 'x');
    // Only the kAddress mapping remains, so the next attach at it must collide with it.
    shmdt(other);

    // The window is taken now.
    StdoutCapture again;
    EXPECT_EQ(ZAN_SHM_Attach(id, kAddress), 0x026F0002u);
    EXPECT_EQ(again.Take(),
              "[zanutil][error][pid " + std::to_string(getpid()) + "] attach shm address failed\n");
    // After detaching, the window is free again, so the attach that follows succeeds.
    ZAN_SHM_Dettach(kAddress);
    ZAN_SHM_Dettach(nullptr);
    EXPECT_EQ(ZAN_SHM_Attach(id, kAddress), 0u);
    ZAN_SHM_Dettach(kAddress);
}

// A key with no segment gives -1 and the warning; a live one gives its id; a segment marked for
// removal is no longer found.
TEST(ShmGetIdByKey, FindsLiveSegmentsOnly)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    StdoutCapture missing;
    EXPECT_EQ(ZAN_SHM_GetIdByKey(0x5102), -1);
    EXPECT_EQ(missing.Take(), NotExist(0x5102));

    const int id = ZAN_SHM_Init(0x5102, 4096, 0666, nullptr);
    ASSERT_GE(id, 0);
    // A second keyed segment makes the lookup choose by key rather than finding the only segment.
    ASSERT_GE(ZAN_SHM_Init(0x5103, 4096, 0666, nullptr), 0);
    EXPECT_EQ(ZAN_SHM_GetIdByKey(0x5102), id);

    // Marked for removal while still attached: no longer found by its key.
    ASSERT_EQ(ZAN_SHM_Attach(id, kAddress), 0u);
    ZAN_SHM_Remove(id);
    ZAN_SHM_Remove(-1);
    StdoutCapture removed;
    EXPECT_EQ(ZAN_SHM_GetIdByKey(0x5102), -1);
    EXPECT_EQ(removed.Take(), NotExist(0x5102));
    // Detaching the last mapping lets the removed segment go away.
    ZAN_SHM_Dettach(kAddress);
}

// With no IPC_PRIVATE segment the lookup fails, even though a keyed segment exists; once one is
// made, its id is found.
TEST(ShmGetIdByKey, ScansTheTableForThePrivateKey)
{
    RZD_SKIP_UNLESS_PRIVATE_IPC();
    ASSERT_GE(ZAN_SHM_Init(0x5104, 4096, 0666, nullptr), 0);
    StdoutCapture none;
    EXPECT_EQ(ZAN_SHM_GetIdByKey(IPC_PRIVATE), -1);
    EXPECT_EQ(none.Take(), NotExist(IPC_PRIVATE));

    const int id = shmget(IPC_PRIVATE, 4096, 0600);
    ASSERT_GE(id, 0);
    EXPECT_EQ(ZAN_SHM_GetIdByKey(IPC_PRIVATE), id);
}

} // namespace
