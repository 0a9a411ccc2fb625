// SPDX-License-Identifier: MIT
// Store calls meeting a writer killed halfway, under ptrace: a call frozen at
// each step of its repair while a reader runs, and pool calls made while the
// dead writer's pid still looks alive (a zombie not yet reaped, or its pid
// taken by a new process). Only one process may change the module at a
// time, nobody reads while a repair runs, and a dead writer is repaired
// after whatever its pid now shows. The short forms try kill points at a
// stride; the long form (RZD_SOAK_SECONDS) tries every step.
#include "gvar/store_stepping.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using rzd::test::At;
using rzd::test::GvarTest;
using rzd::test::ReadFile;
using rzd::test::StdoutCapture;
using rzd::test::VarId;
using rzd::test::WriteFile;
using namespace rzd::test::stepping;

constexpr long kMeetingBudget = 60000; // single-steps per meeting in the short form
constexpr long kWaitMs = 30;           // a call shut out waits this long for the lock or a mark
constexpr unsigned int kUnrelated = 40; // bytes of a block no variable uses

// Deleting 2 from [free][R3][V3][R2][V2][R1][V1]: the repair after it frees
// two blocks between allocated neighbours.
const Scenario kDelete{"delete", {{1, 20}, {2, 20}, {3, 20}}, {2, 0}};

// The module made, on one CPU (see OnOneCpu); skipped where the harness
// cannot step.
class GvarMeetingTest : public GvarTest {
protected:
    void SetUp() override
    {
        GvarTest::SetUp();
        if (IsSkipped())
            return;
        SteppedCall nothing([] {});
        if (const std::string why = CannotStep(nothing.Step(1)); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    }

private:
    const OnOneCpu pinned_;
};

// Runs body in a forked child that shares this process's windows, with its
// messages discarded, its waits for the lock or a mark short, and its time
// bounded: body's result, or 100 + the signal that killed it.
int InQuietChild(const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        rzd::GvarLockWaitMs = kWaitMs;
        const int rc = body();
        fflush(nullptr);
        rzd::test::ExitChild(rc);
    }
    int status = 0;
    Reap(pid, status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Whether variable n has a record in the list.
bool Listed(unsigned int n)
{
    unsigned int seen = 0;
    for (uint32_t at = Header()->firstRecord; at != 0 && InPool(at) && ++seen < kSize / 24;
         at = At<GvarRecord>(at)->next) {
        if (At<GvarRecord>(at)->id == VarId(kModule, n))
            return true;
    }
    return false;
}

// The step at which a delete takes effect: its record leaves the list, the
// change committed, its blocks not yet released. -1 when it never does.
long UnlinkStep(const Scenario &s, StepRun *run)
{
    long unlinked = -1;
    *run = StepWriter(s.write, kMaxSteps, [&](long step) {
        if (unlinked < 0 && !Listed(s.write.n))
            unlinked = step;
    });
    return unlinked;
}

// The steps of a call's whole run at which it changed the pool (the journal
// included): the first and the last.
struct Changes {
    StepRun run;
    long first = -1;
    long last = -1;
};

Changes MeasureChanges(const std::function<void()> &call)
{
    Changes changes;
    std::string seen = PoolBytes();
    SteppedCall stepped(call);
    changes.run = stepped.Step(kMaxSteps, [&](long step) {
        if (memcmp(seen.data(), PoolArea(), seen.size()) == 0)
            return;
        changes.first = changes.first < 0 ? step : changes.first;
        changes.last = step;
        seen = PoolBytes();
    });
    return changes;
}

// Reads the variable while another call is frozen: 0 when it read old or
// new, 1 when the read failed (it waited for the lock or a mark in vain), 2
// when it read anything else.
int ReadMeanwhile(const Whole &whole)
{
    return InQuietChild([&] {
        const std::string read = Read(whole.n);
        if (read == "(unreadable)")
            return 1;
        return read == whole.old || read == whole.now ? 0 : 2;
    });
}

// A call that finds the killed writer's change and repairs it.
struct Repairer {
    const char *name;
    bool withSemaphore;
    void (*call)();
    bool onlyRepairs;  // every change it makes to the pool is its repair
    int32_t allocates; // the block it keeps when it gets that far
};

// The writer of kDelete killed just after its delete took effect, then r's
// call frozen at each step of its run while a reader runs. The reader may
// repair in the call's place before the call has changed anything, and may
// fail for the lock or the call's mark, but never changes the pool once the
// call has begun, nor reads while the call repairs.
void FrozenRepairMeetsAReader(const Repairer &r)
{
    ASSERT_TRUE(FreshModule(r.withSemaphore));
    const int32_t baseline = Header()->poolControl.totalloc;
    ASSERT_TRUE(ModuleBefore(kDelete, r.withSemaphore));
    StepRun writerRun;
    const long unlink = UnlinkStep(kDelete, &writerRun);
    ASSERT_TRUE(writerRun.ended && unlink > 0) << r.name << ": the delete never unlinked its record";
    const auto killWriter = [&] {
        return ModuleBefore(kDelete, r.withSemaphore) && StepWriter(kDelete.write, unlink, nullptr).steps == unlink;
    };

    ASSERT_TRUE(killWriter());
    const Changes changes = MeasureChanges(r.call);
    ASSERT_TRUE(changes.run.ended && changes.first > 0) << r.name << ": the call did not repair";
    const long from = std::max(0L, changes.first - kMargin), to = changes.run.steps - 1;
    const long stride = rzd::test::SoakSeconds() > 0 ? 1 : StrideFor(from, to, unlink, kMeetingBudget);
    Whole whole = WholeAfter(kDelete, baseline);
    whole.extra = {0, r.allocates};
    Failures failures;
    long tried = 0;
    for (long j = from; j <= to; j += stride, ++tried) {
        ASSERT_TRUE(killWriter()) << r.name << ", kill point " << j;
        SteppedCall repairer(r.call);
        const StepRun run = repairer.Step(j);
        ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == j)
            << r.name << ": the call took another path at kill point " << j;
        const std::string before = PoolBytes();
        const int read = ReadMeanwhile(whole);
        const bool changed = PoolBytes() != before;
        if (read > 1)
            failures.Add(j, "a reader: status " + std::to_string(read));
        if (j >= changes.first && changed)
            failures.Add(j, "b second changer: the reader changed the pool while the call repaired");
        if (r.onlyRepairs && j >= changes.first && j < changes.last && read == 0)
            failures.Add(j, "c read during the repair: the reader read while the call repaired");
        repairer.Reap();
        failures.Add(j, CheckModule(whole));
    }
    printf("%s: writer killed at step %ld as its delete took effect; the call changed the pool from step %ld to "
           "%ld of %ld; %ld kill points tried, stride %ld\n",
           r.name, unlink, changes.first, changes.last, changes.run.steps, tried, stride);
    failures.Report(r.name);
}

TEST_F(GvarMeetingTest, PoolCallRepairingAtEveryStepKeepsAReaderOut)
{
    const Repairer repairers[] = {
        {"memory handle", true, [] { ZAN_UTIL_GVarGetMemHandle(kModule); }, true, 0},
        {"Malloc", true, [] { ZAN_GVAR_Malloc(kModule, 24); }, false, BlockSizeFor(24)},
    };
    for (const Repairer &r : repairers)
        FrozenRepairMeetsAReader(r);
}

TEST_F(GvarMeetingTest, ReadersOfAModuleWithoutSemaphoreRepairOneAtATime)
{
    const Repairer reader{"reader without semaphore", false,
                          [] {
                              char buffer[64];
                              ZAN_GVAR_CopyValue(VarId(kModule, kDelete.write.n), buffer, sizeof buffer);
                          },
                          true, 0};
    FrozenRepairMeetsAReader(reader);
}

// A writer frozen at each step of its run while another process (this one,
// the writer's tracer) reads the variable, without the lock where it can: the
// reader gets the old value or the new one whole, or fails waiting for the
// writer; never anything else. So every change a writer makes lies between
// its sequence word going odd and going even again, the id index's included.
// One run of the writer, read at every kReadStride-th step (every step in
// the long form).
TEST_F(GvarMeetingTest, ReaderBesideAWriterFrozenAtEveryStepReadsOldOrNew)
{
    constexpr long kReadStride = 50;
    // Each writer run is single-stepped whole: four runs keep the test short.
    const struct {
        Scenario s;
        bool withSemaphore;
    } rows[] = {
        {{"replace", {{1, 12}, {2, 20}}, {1, 40}}, true},
        {{"delete from the index", {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}}, {5, 0}}, true},
        {{"replace a value longer than the readers' stack stage", {{1, 300}, {2, 20}}, {1, 400}}, false},
        {{"create into the index", {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}}, {9, 8}}, false},
    };
    const long stride = rzd::test::SoakSeconds() > 0 ? 1 : kReadStride;
    const long savedWait = rzd::GvarLockWaitMs;
    for (const auto &row : rows) {
        const Scenario &s = row.s; // a structured binding cannot be captured in C++17
        const bool withSemaphore = row.withSemaphore;
        ASSERT_TRUE(FreshModule(withSemaphore));
        ASSERT_TRUE(ModuleBefore(s, withSemaphore)) << s.name;
        const std::string value = Value(s.write.n, s.write.length);
        const Whole whole = WholeAfter(s, 0);
        Failures failures;
        long tried = 0, read = 0;
        SteppedCall writer([&] { ZAN_GVAR_SetValue(VarId(kModule, s.write.n), value.data(), s.write.length); });
        rzd::GvarLockWaitMs = 1; // a read shut out by the frozen writer fails at once
        StdoutCapture waits;     // and says so
        const StepRun run = writer.Step(kMaxSteps, [&](long step) {
            if (step % stride != 0)
                return;
            ++tried;
            const std::string seen = Read(whole.n);
            if (seen == whole.old || seen == whole.now)
                ++read;
            else if (seen != "(unreadable)")
                failures.Add(step, "a reader: read " + std::to_string(seen.size()) + " bytes, neither old nor new");
        });
        waits.Take();
        rzd::GvarLockWaitMs = savedWait;
        ASSERT_TRUE(run.ended && run.error == 0) << s.name;
        EXPECT_EQ(Read(s.write.n), whole.now) << s.name;
        printf("%s, %s semaphore: %ld steps, read at %ld of %ld tried\n", s.name,
               withSemaphore ? "with" : "without", run.steps, read, tried);
        failures.Report(s.name);
    }
}

// How a killed writer's pid still looks alive when the pool call comes.
enum class Dead {
    Zombie,   // killed, not yet reaped
    PidTaken, // reaped, and its pid taken by a new process
};

// Field 22 of /proc/PID/stat: when the process started, in clock ticks.
std::string StartTime(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    for (int field = 2; field < 22 && at != std::string::npos; ++field)
        at = stat.find(' ', at + 1);
    return at == std::string::npos ? "" : stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// Starts a process that takes pid (free again) and sleeps until killed, with
// a start time other than deadStart, so that nothing but the start time tells
// it from the dead process. -1 when no child gets the pid.
pid_t TakePid(pid_t pid, const std::string &deadStart)
{
    for (int tries = 0; tries < 100; ++tries) {
        if (!WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1)))
            return -1;
        fflush(nullptr);
        const pid_t taker = fork();
        if (taker == 0) {
            pause();
            _exit(0);
        }
        if (taker == pid && StartTime(taker) != deadStart)
            return taker;
        int status = 0;
        kill(taker, SIGKILL);
        Reap(taker, status);
        if (taker != pid)
            return -1;
        usleep(10000); // a later clock tick
    }
    return -1;
}

// A pool call made after the writer died, and what it leaves allocated.
struct PoolCall {
    const char *name;
    int (*call)(void *unrelated); // 0 when it did its job
    int32_t allocates;            // beyond the unrelated block
    bool keepsUnrelated;
};

const PoolCall kPoolCalls[] = {
    {"Free of an unrelated block",
     [](void *unrelated) {
         ZAN_GVAR_Free(kModule, unrelated);
         return 0;
     },
     0, false},
    {"Malloc", [](void *) { return ZAN_GVAR_Malloc(kModule, 24) != nullptr ? 0 : 1; }, BlockSizeFor(24), true},
};

// Every stride-th of steps, at the smallest stride whose kill points cost at
// most budget single-steps in all (a run to kill point k costs k steps).
std::vector<long> Sample(const std::vector<long> &steps, long budget)
{
    for (size_t stride = 1;; ++stride) {
        std::vector<long> points;
        long total = 0;
        for (size_t i = stride / 2; i < steps.size(); i += stride) {
            points.push_back(steps[i]);
            total += steps[i];
        }
        if (total <= budget || stride >= steps.size())
            return points;
    }
}

// kDelete's writer killed at each step and left dead as `how` says, then each
// pool call: it must repair before it touches the pool, so that the pool is
// sound right after it while the writer's pid still looks alive. The long
// form kills the writer at every step of its hold of the lock; the short form
// at a sample of the steps at which it leaves the pool unsound, inside a
// pool call of its own.
void PoolCallsAfterDeadWriter(Dead how)
{
    ASSERT_TRUE(FreshModule());
    const int32_t baseline = Header()->poolControl.totalloc;
    void *unrelated = nullptr;
    const auto moduleBefore = [&] {
        return ModuleBefore(kDelete) && (unrelated = ZAN_GVAR_Malloc(kModule, kUnrelated)) != nullptr;
    };
    ASSERT_TRUE(moduleBefore());
    std::vector<long> unsound;
    const LockWindow window = MeasureLock(kDelete.write, [&](long step) {
        if (CheckPool() != nullptr)
            unsound.push_back(step);
    });
    ASSERT_TRUE(window.run.ended && window.first > 0) << "the writer never held the lock";
    std::vector<long> points;
    for (long k = window.From(); k <= window.To(); ++k)
        points.push_back(k);
    if (rzd::test::SoakSeconds() == 0)
        points = Sample(unsound, kMeetingBudget);
    ASSERT_FALSE(points.empty()) << "the writer never left the pool unsound";
    const std::string value = Value(kDelete.write.n, kDelete.write.length);

    for (const PoolCall &call : kPoolCalls) {
        Whole whole = WholeAfter(kDelete, baseline);
        whole.extra = {call.allocates + (call.keepsUnrelated ? BlockSizeFor(kUnrelated) : 0)};
        Failures failures;
        for (const long k : points) {
            ASSERT_TRUE(moduleBefore()) << call.name << ", kill point " << k;
            SteppedCall writer([&] { ZAN_GVAR_SetValue(VarId(kModule, kDelete.write.n), value.data(), 0); });
            const StepRun run = writer.Step(k);
            ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == k)
                << call.name << ": the writer took another path at kill point " << k;
            const pid_t pid = writer.pid();
            const std::string started = StartTime(pid);
            writer.Kill();
            pid_t taker = -1;
            if (how == Dead::PidTaken) {
                writer.Reap();
                taker = TakePid(pid, started);
                ASSERT_EQ(taker, pid) << "no new process took the dead writer's pid";
            }
            const int rc = InQuietChild([&] { return call.call(unrelated); });
            if (rc != 0)
                failures.Add(k, "a pool call: status " + std::to_string(rc));
            if (const char *fault = CheckPool())
                failures.Add(k, std::string("b pool after the pool call: ") + fault);
            writer.Reap();
            if (taker > 0) {
                int status = 0;
                kill(taker, SIGKILL);
                Reap(taker, status);
            }
            failures.Add(k, CheckModule(whole));
        }
        printf("%s after a writer left %s: lock held for %ld of %ld steps (%ld-%ld), the pool unsound at %zu "
               "of them; %zu kill points tried, %ld to %ld\n",
               call.name, how == Dead::Zombie ? "a zombie" : "its pid to a new process",
               window.last - window.first + 1, window.run.steps, window.first, window.last, unsound.size(),
               points.size(), points.front(), points.back());
        failures.Report(call.name);
    }
}

TEST_F(GvarMeetingTest, PoolCallAfterAZombieWriterRepairsFirst)
{
    PoolCallsAfterDeadWriter(Dead::Zombie);
}

TEST_F(GvarMeetingTest, PoolCallAfterAWriterWhosePidWasTakenRepairsFirst)
{
    RZD_IN_PID_NAMESPACE([] { PoolCallsAfterDeadWriter(Dead::PidTaken); });
}

} // namespace
