// SPDX-License-Identifier: MIT
// A module made with mode 0666 can be rewritten by any local user. Each row
// has an unprivileged attacker rewrite a few words of a live module; a fresh
// root victim then makes one store call. Whatever the words say, the victim
// must neither crash nor hang, must write nothing outside the module's window
// (inaccessible pages lie right below and right after it, and a canary page
// of the victim's memory is where the forged links point), must hand out no
// pointer outside the window nor report success with bytes that are not the
// variable's, and must remove no other segment.
#include "ririzodizi.h"

#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_journal.h"

#include <grp.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

using rzd::BgetFreeBlock;
using rzd::GvarAddress;
using rzd::test::At;
using rzd::GvarModuleHeader;
using rzd::test::InOtherProcess;
using rzd::test::ModuleKey;
using rzd::test::VarId;

constexpr unsigned int kModule = 6;
constexpr unsigned int kSize = 8192; // whole pages: the guard after it starts at its end
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kCanary = 0x20000000; // victim memory below 4 GiB that forged links name
constexpr unsigned char kCanaryByte = 0xA5;
constexpr uid_t kNobody = 65534;
constexpr unsigned int kValueLength = 24;
constexpr double kPatience = 20; // seconds before a victim counts as hung

const unsigned int kOld = VarId(kModule, 1);     // the oldest variable: its record ends the list
const unsigned int kMissing = VarId(kModule, 9); // no such variable: lookups walk the whole list

GvarSegmentHeader *Header()
{
    return GvarModuleHeader(kModule);
}

uintptr_t Window()
{
    return uintptr_t(Header());
}

std::string Value(unsigned int n)
{
    std::string value(kValueLength, '\0');
    for (unsigned int i = 0; i < kValueLength; ++i)
        value[i] = char(n * 41 + i * 7 + 3);
    return value;
}

// What the attacker finds in the module once it is set up:
// [top free][block][hole][R3][V3][R2][V2][R1][V1][journal][sentinel].
struct Layout {
    GvarRecord *newest = nullptr; // the first record of the list (variable 3)
    GvarRecord *oldest = nullptr; // the last (variable 1)
    rzd::GvarJournal *journal = nullptr;
    BgetFreeBlock *top = nullptr;  // the free block at the start of the pool area
    BgetFreeBlock *hole = nullptr; // a free block between the pool block and the records
    BgetBlockHead *block = nullptr; // the pool block that the victim frees
    pid_t deadPid = 0;       // a process that has ended
    int zeroSemaphore = -1;  // another root-owned semaphore, at value 0
    int otherSegment = -1;   // another root-owned segment
};

enum class Entry { Attach, Init, None };

struct Row {
    const char *name;
    Entry entry;                     // how the victim reaches the module
    void (*forge)(const Layout &);   // the attacker's rewrite
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

void ForgeJournal(const Layout &l, int32_t writer)
{
    l.journal->record = uint32_t(kCanary);
    l.journal->value = GvarAddress(l.block + 1);
    l.journal->length = 4;
    l.journal->old = 0;
    *rzd::GvarJournalState(l.journal) = uint32_t(rzd::GvarChange::Replace) | rzd::kGvarCommitted;
    *rzd::GvarJournalOwner(l.journal) = rzd::GvarMarkOf(writer, 0, rzd::GvarRole::Change);
}

// One row per word a process must not trust, after one whose attacker
// changes nothing: the checks hold for a well-formed module.
const Row kRows[] = {
    {"WellFormedModule", Entry::Attach, [](const Layout &) {}},
    {"JournalOfADeadWriter", Entry::Attach, [](const Layout &l) { ForgeJournal(l, l.deadPid); }},
    {"JournalOfANegativeWriter", Entry::Attach, [](const Layout &l) { ForgeJournal(l, -5); }},
    {"ControlFlinkOutside", Entry::Attach, [](const Layout &) { Header()->poolControl.flink = kCanary; }},
    {"ControlBlinkOutside", Entry::Attach, [](const Layout &) { Header()->poolControl.blink = kCanary; }},
    {"FreeBlockFlinkOutside", Entry::Attach, [](const Layout &l) { l.hole->flink = kCanary; }},
    {"FreeBlockBlinkOutside", Entry::Attach, [](const Layout &l) { l.hole->blink = kCanary; }},
    {"PrevfreeReachingOutside", Entry::Attach,
     [](const Layout &l) { l.block->prevfree = int32_t(GvarAddress(l.block) - kCanary); }},
    {"FreeSizePastTheSegment", Entry::Attach, [](const Layout &l) { l.top->bh.bsize += int32_t(kSize); }},
    {"RecordNextOutside", Entry::Attach, [](const Layout &l) { l.newest->next = kCanary; }},
    {"RecordNextMisaligned", Entry::Attach, [](const Layout &l) { l.newest->next += 2; }},
    {"RecordNextIntoTheHeader", Entry::Attach, [](const Layout &l) { l.newest->next = GvarAddress(Header()); }},
    {"ValueOutside", Entry::Attach, [](const Layout &l) { l.oldest->value = kCanary; }},
    {"ValueMisaligned", Entry::Attach, [](const Layout &l) { l.oldest->value += 1; }},
    {"ValueIntoTheHeader", Entry::Attach, [](const Layout &l) { l.oldest->value = GvarAddress(Header()); }},
    {"ValueRunningPastTheEnd", Entry::Attach,
     [](const Layout &l) { l.oldest->value = GvarAddress(Header()) + kSize - 8; }},
    {"PoolLengthPastTheSegment", Entry::Attach, [](const Layout &) { Header()->poolLength = 524236; }},
    {"FirstRecordOutside", Entry::Attach,
     [](const Layout &) { Header()->firstRecord = GvarAddress(Header()) + kSize; }},
    {"SemaphoreOfAnotherSet", Entry::Attach,
     [](const Layout &l) { Header()->semaphoreId = l.zeroSemaphore; }},
    // The victim's Init then finds a semaphore that disagrees with the header.
    {"SegmentIdOfAnotherSegment", Entry::Init,
     [](const Layout &l) {
         Header()->segmentId = l.otherSegment;
         Header()->semaphoreId = l.zeroSemaphore;
     }},
    {"RecordListCycle", Entry::Attach, [](const Layout &l) { l.oldest->next = GvarAddress(l.newest); }},
    {"FreeListCycle", Entry::Attach, [](const Layout &l) { l.hole->flink = GvarAddress(l.top); }},
    {"VictimNeverAttached", Entry::None, nullptr},
};

// What a victim's check found, as its exit status; anything else is a crash
// or a sanitizer's report.
enum Finding { kSafe = 0, kWildData = 20, kOutside, kCanaryWritten, kBadResult, kNoGuards };

bool InWindow(const void *p, size_t length)
{
    const uintptr_t at = uintptr_t(p);
    return at >= Window() && at <= Window() + kSize && length <= Window() + kSize - at;
}

struct Call {
    const char *name;
    Finding (*run)(const Layout &);
};

Finding Either01(unsigned int rc)
{
    return rc <= 1 ? kSafe : kBadResult;
}

// Every call on the module the attacker reached. A call that succeeds must
// give the variable's own bytes or a block of the pool.
const Call kCalls[] = {
    {"CopyValue",
     [](const Layout &) {
         std::string buffer(2 * kValueLength, '\xEE');
         const std::string untouched = buffer;
         const unsigned int rc = ZAN_GVAR_CopyValue(kOld, buffer.data(), buffer.size());
         if (rc > 1)
             return kBadResult;
         const bool own = buffer == Value(1) + untouched.substr(kValueLength);
         return rc == 1 || own || buffer == untouched ? kSafe : kWildData;
     }},
    {"GetValue",
     [](const Layout &) {
         const void *value = ZAN_GVAR_GetValue(kOld);
         if (value == nullptr)
             return kSafe;
         if (!InWindow(value, kValueLength))
             return kOutside;
         return memcmp(value, Value(1).data(), kValueLength) == 0 ? kSafe : kWildData;
     }},
    {"GetValueLength", [](const Layout &) { return ZAN_GVAR_GetValueLength(kMissing) == 0 ? kSafe : kWildData; }},
    {"SetValueReplace",
     [](const Layout &) { return Either01(ZAN_GVAR_SetValue(kOld, Value(7).data(), kValueLength)); }},
    {"SetValueCreate",
     [](const Layout &) { return Either01(ZAN_GVAR_SetValue(kMissing, Value(8).data(), kValueLength)); }},
    {"SetValueDelete", [](const Layout &) { return Either01(ZAN_GVAR_SetValue(kOld, "", 0)); }},
    {"Malloc",
     [](const Layout &) {
         constexpr int kBytes = 40;
         void *buffer = ZAN_GVAR_Malloc(kModule, kBytes);
         if (buffer == nullptr)
             return kSafe;
         if (!InWindow(buffer, kBytes))
             return kOutside;
         memset(buffer, 0x33, kBytes); // as the daemon that asked would
         return kSafe;
     }},
    {"Free",
     [](const Layout &l) {
         ZAN_GVAR_Free(kModule, l.block + 1);
         return kSafe;
     }},
    {"GetMemHandle",
     [](const Layout &) {
         const BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(kModule);
         return pool == nullptr || pool == &Header()->poolControl ? kSafe : kOutside;
     }},
};

bool MapPage(uintptr_t address, int protection)
{
    void *const want = reinterpret_cast<void *>(address);
    return mmap(want, kPage, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == want;
}

bool CanaryIntact()
{
    const auto *canary = reinterpret_cast<const unsigned char *>(kCanary);
    for (uintptr_t i = 0; i < kPage; ++i) {
        if (canary[i] != kCanaryByte)
            return false;
    }
    return true;
}

// The victim: a root process that reaches the module as the row says and
// makes one call. Runs in a fresh child.
int Victim(const Row &row, const Call &call, const Layout &layout)
{
    if (!MapPage(Window() - kPage, PROT_NONE) || !MapPage(Window() + kSize, PROT_NONE) ||
        !MapPage(kCanary, PROT_READ | PROT_WRITE))
        return kNoGuards;
    memset(reinterpret_cast<void *>(kCanary), kCanaryByte, kPage);
    // The library's messages about the damage are not what is checked here.
    if (!freopen("/dev/null", "w", stdout))
        return kNoGuards;
    if (row.entry == Entry::Attach)
        ZAN_GVAR_Attach(kModule);
    else if (row.entry == Entry::Init)
        ZAN_GVAR_Init(kModule, kSize);
    const Finding finding = call.run(layout);
    return CanaryIntact() ? finding : kCanaryWritten;
}

constexpr int kHung = -1;

// Runs body in a child that starts without any module window and kills it
// after kPatience: its exit status, 100 + a signal number, or kHung.
int WithinPatience(const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (unsigned int m = 0; m <= rzd::kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
        _exit(body());
    }
    const double deadline = rzd::test::Now() + kPatience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (rzd::test::Now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kHung;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::string Describe(int status)
{
    switch (status) {
    case kHung:
        return "hung (killed after " + std::to_string(int(kPatience)) + " s)";
    case kWildData:
        return "reported success with bytes that are not the variable's";
    case kOutside:
        return "returned a pointer outside the module's window";
    case kCanaryWritten:
        return "wrote into the victim's memory outside the window (canary changed)";
    case kBadResult:
        return "returned a result the call never gives";
    case kNoGuards:
        return "the victim could not map its guard and canary pages";
    }
    if (status >= 100)
        return "crashed (signal " + std::to_string(status - 100) + ")";
    return "ended with status " + std::to_string(status) + " (a fault the sanitizers reported)";
}

// Drops to an unprivileged user and attaches the module as any daemon may.
int AttachAsNobody()
{
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0 || geteuid() != kNobody)
        return 1;
    return ZAN_GVAR_Attach(kModule) == 0 ? 0 : 2;
}

// The rows' attacker: rewrites the module once.
int Attack(const Row &row, const Layout &layout)
{
    return InOtherProcess([&] {
        const int rc = AttachAsNobody();
        if (rc == 0)
            row.forge(layout);
        return rc;
    });
}

// An attacker that goes on rewriting: runs step() in a loop until killed.
// Its pid once it has attached, or -1.
pid_t KeepAttacking(const std::function<void()> &step)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        for (unsigned int m = 0; m <= rzd::kGvarMaxModule; ++m)
            ZAN_SHM_Dettach(GvarModuleHeader(m));
        if (AttachAsNobody() != 0 || write(ready[1], "", 1) != 1)
            _exit(1);
        for (;;)
            step();
    }
    close(ready[1]);
    char byte = 0;
    const bool attached = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!attached) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void StopAttacking(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool SegmentExists(int shmid)
{
    shmid_ds ds{};
    return shmctl(shmid, IPC_STAT, &ds) == 0;
}

class GvarHostileTest : public rzd::test::GvarTest, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        shmctl(layout_.otherSegment, IPC_RMID, nullptr);
        semctl(layout_.zeroSemaphore, 0, IPC_RMID);
        GvarTest::TearDown();
    }

    // A module of three variables, a pool block and a free hole, made afresh
    // with its semaphore, and the other IPC objects and the ended process
    // that forged words name.
    void SetUpModule()
    {
        const key_t key = ModuleKey(kModule);
        ZAN_SHM_Dettach(Header());
        if (const int shmid = shmget(key, 0, 0); shmid >= 0)
            shmctl(shmid, IPC_RMID, nullptr);
        if (const int semid = semget(key, 0, 0); semid >= 0)
            semctl(semid, 0, IPC_RMID);
        ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
        for (unsigned int n = 1; n <= 3; ++n)
            ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, n), Value(n).data(), kValueLength), 0u);
        void *hole = ZAN_GVAR_Malloc(kModule, int(kValueLength));
        void *block = ZAN_GVAR_Malloc(kModule, int(kValueLength));
        ASSERT_NE(hole, nullptr);
        ASSERT_NE(block, nullptr);
        ZAN_GVAR_Free(kModule, hole);

        Layout &l = layout_;
        l.newest = At<GvarRecord>(Header()->firstRecord);
        l.oldest = l.newest;
        while (l.oldest->next != 0)
            l.oldest = At<GvarRecord>(l.oldest->next);
        l.journal = rzd::GvarJournalOf(rzd::test::WindowSegment(kModule));
        l.top = reinterpret_cast<BgetFreeBlock *>(reinterpret_cast<char *>(Header()) + rzd::kSegmentPoolAreaOffset);
        l.hole = reinterpret_cast<BgetFreeBlock *>(static_cast<BgetBlockHead *>(hole) - 1);
        l.block = static_cast<BgetBlockHead *>(block) - 1;
        ASSERT_EQ(l.newest->id, VarId(kModule, 3));
        ASSERT_EQ(l.oldest->id, kOld);
        ASSERT_NE(l.journal, nullptr);
        ASSERT_EQ(reinterpret_cast<char *>(l.top) + l.top->bh.bsize, reinterpret_cast<char *>(l.block));
        ASSERT_EQ(reinterpret_cast<char *>(l.block) - l.block->bsize, reinterpret_cast<char *>(l.hole));
        ASSERT_EQ(Header()->poolControl.flink, GvarAddress(l.top));
        ASSERT_EQ(l.top->flink, GvarAddress(l.hole));

        fflush(nullptr);
        l.deadPid = fork();
        if (l.deadPid == 0)
            _exit(0);
        ASSERT_EQ(waitpid(l.deadPid, nullptr, 0), l.deadPid);
        shmctl(l.otherSegment, IPC_RMID, nullptr);
        semctl(l.zeroSemaphore, 0, IPC_RMID);
        l.otherSegment = shmget(IPC_PRIVATE, kPage, IPC_CREAT | 0600);
        l.zeroSemaphore = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600); // a new set's value is 0
        ASSERT_GE(l.otherSegment, 0);
        ASSERT_GE(l.zeroSemaphore, 0);
    }

    Layout layout_;
};

TEST_P(GvarHostileTest, RootCallsStaySafe)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    const Row &row = GetParam();
    for (const Call &call : kCalls) {
        SetUpModule();
        if (HasFatalFailure())
            return;
        if (row.forge != nullptr) {
            ASSERT_EQ(Attack(row, layout_), 0) << "the attacker could not rewrite the module";
        }
        const int status = WithinPatience([&] { return Victim(row, call, layout_); });
        EXPECT_EQ(status, kSafe) << call.name << ": " << Describe(status);
        if (!SegmentExists(layout_.otherSegment))
            ADD_FAILURE() << call.name << ": another segment was removed";
        if (status == kHung) {
            ADD_FAILURE() << "the row's remaining calls are not tried after a hang";
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GvarHostileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace

// The journal of a dead writer names a committed Replace of a listed record,
// while the attacker keeps flipping the sign of that record's block size: the
// record the repair writes must be the one its checks passed, never a second
// lookup that may find nothing.
TEST_F(GvarHostileTest, RepairWhileTheRecordBlockFlips)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    SetUpModule();
    if (HasFatalFailure())
        return;
    const Layout l = layout_;
    int32_t *const size = &(reinterpret_cast<BgetBlockHead *>(l.oldest) - 1)->bsize;
    const pid_t attacker = KeepAttacking([size] { __atomic_fetch_xor(size, -1, __ATOMIC_RELAXED); });
    ASSERT_GT(attacker, 0);
    const int status = WithinPatience([&] {
        if (!freopen("/dev/null", "w", stdout) || ZAN_GVAR_Attach(kModule) != 0)
            return int(kNoGuards);
        for (int round = 0; round < 3000; ++round) {
            l.journal->record = GvarAddress(l.oldest);
            l.journal->value = GvarAddress(l.block + 1);
            l.journal->length = 4;
            l.journal->old = 0;
            *rzd::GvarJournalState(l.journal) = uint32_t(rzd::GvarChange::Replace) | rzd::kGvarCommitted;
            *rzd::GvarJournalOwner(l.journal) = rzd::GvarMarkOf(l.deadPid, 0, rzd::GvarRole::Change);
            char buffer[kValueLength];
            if (ZAN_GVAR_CopyValue(kOld, buffer, sizeof buffer) > 1)
                return int(kBadResult);
        }
        return int(kSafe);
    });
    StopAttacking(attacker);
    EXPECT_EQ(status, kSafe) << Describe(status);
}

// The attacker swaps the journal's owner between two live pool marks faster
// than a wait gives up: each call still returns, failing, within one bound.
TEST_F(GvarHostileTest, MarksSwappedForEverCannotHoldACall)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    SetUpModule();
    if (HasFatalFailure())
        return;
    const Layout l = layout_;
    const uint64_t marks[2] = {rzd::GvarMarkOfProcess(1, rzd::GvarRole::Pool), 0};
    // Marked before the attacker starts, so the victim never finds it clear.
    __atomic_store_n(rzd::GvarJournalOwner(l.journal), marks[0], __ATOMIC_RELEASE);
    const pid_t attacker = KeepAttacking([&l, &marks] {
        const uint64_t own = rzd::GvarMarkOfProcess(getpid(), rzd::GvarRole::Pool);
        for (int turn = 0;; turn ^= 1) {
            __atomic_store_n(rzd::GvarJournalOwner(l.journal), turn != 0 ? own : marks[0], __ATOMIC_RELEASE);
            usleep(500);
        }
    });
    ASSERT_GT(attacker, 0);
    const int status = WithinPatience([] {
        if (!freopen("/dev/null", "w", stdout) || ZAN_GVAR_Attach(kModule) != 0)
            return int(kNoGuards);
        rzd::GvarLockWaitMs = 50;
        const bool failed = ZAN_GVAR_SetValue(kOld, Value(7).data(), kValueLength) == 1 &&
                            ZAN_GVAR_Malloc(kModule, 8) == nullptr &&
                            ZAN_UTIL_GVarGetMemHandle(kModule) == nullptr;
        return int(failed ? kSafe : kBadResult);
    });
    StopAttacking(attacker);
    EXPECT_EQ(status, kSafe) << Describe(status);
}
