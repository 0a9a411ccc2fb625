// A writer killed inside SetValue, at (nearly) every instruction of it: the
// writer runs under ptrace, single-stepped k steps and then killed, on a
// module made afresh for every k. After each kill the module must be whole
// again for the next lock holder: the lock back at 10 units, the variable
// holding its old or its new value, later writes working, the pool sound and
// no block lost. The short form tries kill points at a stride that keeps the
// test within a few seconds; the long form (RZD_SOAK_SECONDS, scripts/soak.sh)
// tries every instruction.
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"

#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using rzd::test::At;
using rzd::GvarModuleHeader;
using rzd::test::GvarTest;
using rzd::test::InOtherProcess;
using rzd::test::SemValue;
using rzd::test::VarId;

// A small module, so that the filler written over free blocks is short.
constexpr unsigned int kModule = 9;
constexpr unsigned int kSize = 4096;
constexpr long kMaxSteps = 5000000;   // a writer that runs longer has lost its way
constexpr long kMargin = 16;          // kill points tried before and after the lock
constexpr long kStepBudget = 30000;   // single-steps per scenario in the short form
constexpr unsigned int kOther = 50;   // a variable no scenario uses

// Variable n of the module set to length bytes; length 0 deletes it.
struct Write {
    unsigned int n;
    unsigned int length;
};

struct Scenario {
    const char *name;
    std::vector<Write> prior; // the module's variables before the killed write
    Write write;              // the write that is killed
};

// Blocks are carved from the top of the free space down, a value before its
// record: creating 1, 2 and 3 lays out [free][R3][V3][R2][V2][R1][V1].
const Scenario kScenarios[] = {
    {"create", {{1, 20}}, {2, 24}},
    {"replace with a longer value", {{1, 12}, {2, 20}}, {1, 40}},
    {"replace with a shorter value", {{1, 40}, {2, 20}}, {1, 12}},
    {"delete", {{1, 20}, {2, 20}, {3, 20}}, {2, 0}},
    // Moving 3 leaves its old value free between R3 and R2; deleting 2 frees
    // V2 alone, then R2 between those two free blocks.
    {"delete merging both sides", {{1, 16}, {2, 16}, {3, 16}, {3, 100}}, {2, 0}},
    // Deleting 2 leaves a 56-byte hole (R2 24 + V2 32); a 48-byte value needs
    // exactly that block.
    {"value taking a whole free block", {{1, 8}, {2, 24}, {3, 8}, {2, 0}}, {4, 48}},
};

// The bytes of variable n at a given length; no two writes of a scenario
// give the same bytes.
std::string Value(unsigned int n, unsigned int length)
{
    std::string value(length, '\0');
    for (unsigned int i = 0; i < length; ++i)
        value[i] = char(n * 37 + length * 11 + i);
    return value;
}

unsigned int Set(const Write &w)
{
    const std::string value = Value(w.n, w.length);
    return ZAN_GVAR_SetValue(VarId(kModule, w.n), value.data(), w.length);
}

GvarSegmentHeader *Header()
{
    return GvarModuleHeader(kModule);
}

// Deletes the module and its semaphore and makes them again, empty.
bool FreshModule()
{
    const int semid = Header()->semaphoreId;
    if (ZAN_GVAR_DeleteModule(kModule) != 0)
        return false;
    ZAN_SHM_Dettach(Header());
    return ZAN_SemDelById(semid) == 0 && ZAN_GVAR_Init(kModule, kSize) == 0;
}

bool ModuleBefore(const Scenario &s)
{
    if (!FreshModule())
        return false;
    for (const Write &w : s.prior) {
        if (Set(w) != 0)
            return false;
    }
    return true;
}

pid_t Reap(pid_t pid, int &status)
{
    pid_t rc;
    while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return rc;
}

struct StepRun {
    long steps = 0;     // single-steps the writer completed
    bool ended = false; // it reached its end mark
    int error = 0;      // errno of a failed ptrace call
};

// Forks a writer that stops under ptrace just before its SetValue, steps it
// up to limit times (onStep after each step), then kills and reaps it. The
// writer shares the parent's module windows. It marks its end by stopping
// again: stepping on into _exit would count the dynamic linker's first
// lookup of it.
StepRun StepWriter(const Write &w, long limit, const std::function<void(long)> &onStep)
{
    const std::string value = Value(w.n, w.length);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        raise(SIGSTOP);
        ZAN_GVAR_SetValue(VarId(kModule, w.n), value.data(), w.length);
        raise(SIGSTOP);
        _exit(0);
    }
    StepRun run;
    int status = 0;
    if (Reap(pid, status) != pid || !WIFSTOPPED(status)) {
        run.ended = true;
        run.error = WIFEXITED(status) && WEXITSTATUS(status) == 77 ? EPERM : ECHILD;
        return run;
    }
    while (run.steps < limit) {
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) {
            run.error = errno;
            break;
        }
        if (Reap(pid, status) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
            run.ended = true;
            break;
        }
        ++run.steps;
        if (onStep)
            onStep(run.steps);
    }
    kill(pid, SIGKILL);
    Reap(pid, status);
    return run;
}

// The pool block holding a value or record handed out at address.
const BgetBlockHead *BlockOf(uint32_t address)
{
    return At<const BgetBlockHead>(address) - 1;
}

int32_t BlockSizeFor(uint32_t bytes)
{
    return int32_t(((bytes < 8 ? 8 : bytes) + 3) / 4 * 4 + sizeof(BgetBlockHead));
}

bool InPool(uint32_t address)
{
    const uint32_t area = rzd::GvarAddress(Header()) + 52;
    return address >= area + sizeof(BgetBlockHead) && address < area + kSize - 52 && address % 4 == 0;
}

// Whether the block at address is allocated and sized for bytes. A whole free
// block handed out may exceed the request by up to a minimal free block.
bool HoldsAllocated(uint32_t address, uint32_t bytes)
{
    const int32_t size = -BlockOf(address)->bsize;
    return size >= BlockSizeFor(bytes) && size <= BlockSizeFor(bytes) + rzd::kBgetMinFree;
}

// Bytes of the pool not held by a live record or value: allocated bytes less
// the blocks of the records and their values. Empty with a reason when a
// record or value is not an allocated block of its size.
std::string Unaccounted(int32_t &bytes)
{
    bytes = Header()->poolControl.totalloc;
    unsigned int records = 0;
    for (uint32_t at = Header()->firstRecord; at != 0; at = At<GvarRecord>(at)->next) {
        if (!InPool(at) || ++records > kSize / 24)
            return "the record list leaves the pool";
        const GvarRecord *record = At<GvarRecord>(at);
        if (!HoldsAllocated(at, sizeof *record) || !InPool(record->value))
            return "a record is not an allocated block of 16 bytes";
        if (!HoldsAllocated(record->value, record->length))
            return "a value is not an allocated block of its length";
        bytes += BlockOf(at)->bsize + BlockOf(record->value)->bsize;
    }
    return "";
}

// Variable n's value, empty when there is none.
std::string Read(unsigned int n)
{
    const unsigned int id = VarId(kModule, n);
    const unsigned int length = ZAN_GVAR_GetValueLength(id);
    if (length > kSize)
        return "(longer than the module)";
    std::string value(length, '\0');
    if (ZAN_GVAR_CopyValue(id, value.data(), value.size()) != 0)
        return "(unreadable)";
    return value;
}

// Reads variable n in another process: 0 when it holds old or new exactly
// (an empty string standing for no variable), 1 when it holds anything else.
int ReadsOldOrNew(unsigned int n, const std::string &old, const std::string &now)
{
    return InOtherProcess([&] {
        alarm(5);
        if (ZAN_GVAR_Attach(kModule) != 0)
            return 2;
        const std::string read = Read(n);
        return read == old || read == now ? 0 : 1;
    });
}

// Writes another variable, then variable n again, in a child (a corrupt pool
// may crash or loop it): 0 when both writes succeed.
int LaterWritesSucceed(unsigned int n)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        _exit(Set({kOther, 12}) != 0 || Set({n, 28}) != 0 ? 1 : 0);
    }
    int status = 0;
    Reap(pid, status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The first check the module fails after a writer was killed, as
// "check: detail", or empty when it passes them all.
std::string CheckModule(const Scenario &s, const std::string &old, int32_t baseline)
{
    const std::string now = Value(s.write.n, s.write.length);
    if (const int units = SemValue(Header()->semaphoreId); units != 10)
        return "1 lock: " + std::to_string(units) + " units";
    if (const int rc = ReadsOldOrNew(s.write.n, old, now); rc != 0)
        return "2 read old or new: status " + std::to_string(rc);
    if (const int rc = LaterWritesSucceed(s.write.n); rc != 0)
        return "3 later writes: status " + std::to_string(rc);
    if (const char *fault = rzd::BgetCheckPool(&Header()->poolControl,
                                               reinterpret_cast<char *>(Header()) + 52, kSize - 52))
        return std::string("4 pool: ") + fault;
    int32_t bytes = 0;
    if (const std::string fault = Unaccounted(bytes); !fault.empty())
        return "5 leak: " + fault;
    if (bytes != baseline)
        return "5 leak: " + std::to_string(bytes - baseline) + " bytes";
    return "";
}

// The value variable n holds after the prior writes, empty when none.
std::string OldValue(const Scenario &s)
{
    std::string old;
    for (const Write &w : s.prior) {
        if (w.n == s.write.n)
            old = Value(w.n, w.length);
    }
    return old;
}

// The smallest stride whose kill points from first to last cost at most
// budget single-steps in all (a run to kill point k costs lead + k steps).
long StrideFor(long first, long last, long lead, long budget)
{
    for (long stride = 1;; ++stride) {
        long total = 0;
        for (long k = first; k <= last; k += stride)
            total += lead + k;
        if (total <= budget || stride >= last - first + 1)
            return stride;
    }
}

// The steps of a writer's whole run during which it holds the lock.
struct LockWindow {
    StepRun run;
    long first = -1;
    long last = -1;
    // Kill points: the window and a margin around it.
    long From() const { return first > kMargin ? first - kMargin : 0; }
    long To() const { return last + kMargin < run.steps ? last + kMargin : run.steps - 1; }
};

LockWindow MeasureLock(const Write &w)
{
    LockWindow window;
    const int semid = Header()->semaphoreId;
    window.run = StepWriter(w, kMaxSteps, [&](long step) {
        if (SemValue(semid) == 0) {
            window.first = window.first < 0 ? step : window.first;
            window.last = step;
        }
    });
    return window;
}

// Why stepping cannot run here, or empty when it can.
std::string CannotStep(const StepRun &run)
{
    if (run.error == EIO)
        return "no single-stepping here (PTRACE_SINGLESTEP fails with EIO, as on 32-bit ARM)";
    if (run.error == EPERM)
        return "ptrace is not permitted here";
    return "";
}

// Keeps the process and its children on the CPU it runs on for a scope:
// tracer and writer then hand each step over without waking another CPU,
// several times faster on a loaded machine.
class OnOneCpu {
public:
    OnOneCpu()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

// The checks that failed, with their kill points, reported as one failure
// per check.
class Failures {
public:
    void Add(long k, const std::string &fault)
    {
        if (fault.empty())
            return;
        const std::string check = fault.substr(0, fault.find(':'));
        failed_[check].push_back(k);
        example_.emplace(check, "k " + std::to_string(k) + ":" + fault.substr(check.size() + 1));
    }
    void Report(const std::string &name, long stride)
    {
        for (const auto &[check, points] : failed_) {
            ADD_FAILURE() << name << ": check " << check << " fails at " << points.size()
                          << " kill points: " << Runs(points, stride) << " (first, " << example_[check] << ")";
        }
    }

private:
    static std::string Runs(const std::vector<long> &points, long stride);
    std::map<std::string, std::vector<long>> failed_; // by check, the kill points
    std::map<std::string, std::string> example_;      // by check, the first failure
};

// Kill points as "a-b c" runs of consecutive tried points.
std::string Failures::Runs(const std::vector<long> &points, long stride)
{
    std::string text;
    for (size_t i = 0; i < points.size();) {
        size_t j = i;
        while (j + 1 < points.size() && points[j + 1] == points[j] + stride)
            ++j;
        text += (text.empty() ? "" : " ") + std::to_string(points[i]);
        if (j > i)
            text += "-" + std::to_string(points[j]);
        i = j + 1;
    }
    return text;
}

TEST_F(GvarTest, WriterKilledAtEveryStepLeavesTheModuleWhole)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_TRUE(FreshModule());
    const int32_t baseline = Header()->poolControl.totalloc;
    const bool everyStep = rzd::test::SoakSeconds() > 0;
    const OnOneCpu pinned;

    for (const Scenario &s : kScenarios) {
        ASSERT_TRUE(ModuleBefore(s)) << s.name;
        const LockWindow window = MeasureLock(s.write);
        if (const std::string why = CannotStep(window.run); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(window.run.ended && window.run.error == 0)
            << s.name << ": the writer did not end within " << kMaxSteps << " steps (error " << window.run.error
            << ")";
        ASSERT_GT(window.first, 0) << s.name << ": the writer never held the lock";
        ASSERT_EQ(SemValue(Header()->semaphoreId), 10);
        ASSERT_EQ(Read(s.write.n), Value(s.write.n, s.write.length)) << s.name << ": the write did not land";

        const long from = window.From(), to = window.To();
        const long stride = everyStep ? 1 : StrideFor(from, to, 0, kStepBudget);
        const std::string old = OldValue(s);
        Failures failures;
        long tried = 0, stepped = 0;
        for (long k = from; k <= to; k += stride, ++tried) {
            ASSERT_TRUE(ModuleBefore(s)) << s.name << ", kill point " << k;
            const StepRun run = StepWriter(s.write, k, nullptr);
            ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == k)
                << s.name << ": the writer took another path at kill point " << k;
            stepped += k;
            failures.Add(k, CheckModule(s, old, baseline));
        }
        printf("%s: lock held for %ld of %ld steps (%ld-%ld); %ld kill points tried, %ld to %ld "
               "stride %ld, %ld steps in all\n",
               s.name, window.last - window.first + 1, window.run.steps, window.first, window.last, tried, from,
               to, stride, stepped);
        failures.Report(s.name, stride);
    }
}

// The process repairing after a killed writer may be killed as well, at any
// step of its repair: the next lock holder then repairs after both. Each
// scenario's writer is killed halfway through its hold of the lock, then a
// second writer (of another variable) is stepped into the repair and killed.
TEST_F(GvarTest, RepairKilledAtEveryStepIsFinishedByTheNext)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_TRUE(FreshModule());
    const int32_t baseline = Header()->poolControl.totalloc;
    const bool everyStep = rzd::test::SoakSeconds() > 0;
    const OnOneCpu pinned;
    const Write repairer{kOther, 12};

    for (const Scenario &s : kScenarios) {
        ASSERT_TRUE(ModuleBefore(s)) << s.name;
        const LockWindow writer = MeasureLock(s.write);
        if (const std::string why = CannotStep(writer.run); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_GT(writer.first, 0) << s.name;
        const long k = (writer.first + writer.last) / 2;
        const auto killWriter = [&] { return ModuleBefore(s) && StepWriter(s.write, k, nullptr).steps == k; };

        ASSERT_TRUE(killWriter()) << s.name;
        const LockWindow repair = MeasureLock(repairer);
        ASSERT_TRUE(repair.run.ended && repair.first > 0) << s.name << ": the repairer did not run through";

        const long from = repair.From(), to = repair.To();
        const long stride = everyStep ? 1 : StrideFor(from, to, k, kStepBudget);
        const std::string old = OldValue(s);
        Failures failures;
        long tried = 0;
        for (long j = from; j <= to; j += stride, ++tried) {
            ASSERT_TRUE(killWriter()) << s.name << ", kill point " << j;
            const StepRun run = StepWriter(repairer, j, nullptr);
            ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == j)
                << s.name << ": the repairer took another path at kill point " << j;
            failures.Add(j, CheckModule(s, old, baseline));
        }
        printf("%s, writer killed at step %ld: the repairer held the lock for %ld of %ld steps; %ld kill "
               "points tried, stride %ld\n",
               s.name, k, repair.last - repair.first + 1, repair.run.steps, tried, stride);
        failures.Report(s.name, stride);
    }
}

} // namespace
