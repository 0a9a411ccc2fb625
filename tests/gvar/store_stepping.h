// SPDX-License-Identifier: MIT
// The stepping harness of the store's crash tests: a store call run in a
// child under ptrace, single-stepped k steps and killed (or frozen there
// while another call runs), on a small module made afresh for every kill
// point; and the checks that the module is whole afterwards.
#pragma once

#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"
#include "gvar/store_index.h"
#include "gvar/store_journal.h"

#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rzd::test::stepping {

// A small module, so that the filler written over free blocks is short.
constexpr unsigned int kModule = 9;
constexpr unsigned int kSize = 4096;
constexpr long kMaxSteps = 5000000; // a call that runs longer has lost its way
constexpr long kMargin = 16;        // kill points tried before and after the lock
constexpr unsigned int kOther = 50; // a variable no scenario uses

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

// The bytes of variable n at a given length; no two writes of a scenario
// give the same bytes.
inline std::string Value(unsigned int n, unsigned int length)
{
    std::string value(length, '\0');
    for (unsigned int i = 0; i < length; ++i)
        value[i] = char(n * 37 + length * 11 + i);
    return value;
}

inline unsigned int Set(const Write &w)
{
    const std::string value = Value(w.n, w.length);
    return ZAN_GVAR_SetValue(VarId(kModule, w.n), value.data(), w.length);
}

inline GvarSegmentHeader *Header()
{
    return GvarModuleHeader(kModule);
}

// The pool area of the module as this process maps it.
inline char *PoolArea()
{
    return reinterpret_cast<char *>(Header()) + 52;
}

// The pool's bytes, to tell whether a call changed anything in it.
inline std::string PoolBytes()
{
    return std::string(PoolArea(), kSize - 52);
}

inline const char *CheckPool()
{
    return BgetCheckPool(&Header()->poolControl, PoolArea(), kSize - 52);
}

// Deletes the module and its semaphore and makes them again, empty: with a
// semaphore, or without one (every process then keeps out of the others' way
// by the journal alone).
inline bool FreshModule(bool withSemaphore = true)
{
    const int semid = Header()->semaphoreId;
    if (ZAN_GVAR_DeleteModule(kModule) != 0)
        return false;
    ZAN_SHM_Dettach(Header());
    return (semid == -1 || ZAN_SemDelById(semid) == 0) && ZAN_GVAR_Init3(kModule, kSize, withSemaphore) == 0;
}

inline bool ModuleBefore(const Scenario &s, bool withSemaphore = true)
{
    if (!FreshModule(withSemaphore))
        return false;
    for (const Write &w : s.prior) {
        if (Set(w) != 0)
            return false;
    }
    return true;
}

inline pid_t Reap(pid_t pid, int &status)
{
    pid_t rc;
    while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return rc;
}

struct StepRun {
    long steps = 0;     // single-steps the call completed
    bool ended = false; // it reached its end mark
    int error = 0;      // errno of a failed ptrace call
};

// A call run in a forked child under ptrace, stopped just before the call
// until stepped. The child shares the parent's module windows. It marks the
// call's end by stopping again: stepping on into _exit would count the
// dynamic linker's first lookup of it. Whatever the call needs is made
// before the fork, so that the steps are the call's own.
class SteppedCall {
public:
    explicit SteppedCall(const std::function<void()> &call)
    {
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // A call that looks the key up every time reads no clock, so its
            // path and its steps are the same in every run.
            rzd::GvarRecheckMs = 0;
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(77);
            raise(SIGSTOP);
            call();
            raise(SIGSTOP);
            _exit(0);
        }
        int status = 0;
        if (stepping::Reap(pid_, status) != pid_ || !WIFSTOPPED(status)) {
            start_.ended = true;
            start_.error = WIFEXITED(status) && WEXITSTATUS(status) == 77 ? EPERM : ECHILD;
            pid_ = -1;
        }
    }
    ~SteppedCall() { Reap(); }
    SteppedCall(const SteppedCall &) = delete;
    SteppedCall &operator=(const SteppedCall &) = delete;

    pid_t pid() const { return pid_; }

    // Steps the call up to limit times, onStep after each step, and leaves
    // it stopped there.
    StepRun Step(long limit, const std::function<void(long)> &onStep = nullptr)
    {
        StepRun run = start_;
        int status = 0;
        while (pid_ > 0 && !run.ended && run.steps < limit) {
            if (ptrace(PTRACE_SINGLESTEP, pid_, nullptr, nullptr) != 0) {
                run.error = errno;
                break;
            }
            if (stepping::Reap(pid_, status) != pid_ || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
                run.ended = true;
                break;
            }
            ++run.steps;
            if (onStep)
                onStep(run.steps);
        }
        return run;
    }

    // Kills the call and waits until it has died, leaving it a zombie: its
    // pid stays taken, and its semaphore units are given back.
    void Kill()
    {
        if (pid_ <= 0 || killed_)
            return;
        kill(pid_, SIGKILL);
        siginfo_t info{};
        while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        killed_ = true;
    }

    // Kills the call, if it still runs, and reaps it: its pid is free again.
    void Reap()
    {
        if (pid_ <= 0)
            return;
        Kill();
        int status = 0;
        stepping::Reap(pid_, status);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool killed_ = false;
    StepRun start_; // how the start went
};

// Steps a writer into SetValue up to limit times, then kills and reaps it.
inline StepRun StepWriter(const Write &w, long limit, const std::function<void(long)> &onStep)
{
    const std::string value = Value(w.n, w.length);
    SteppedCall writer([&] { ZAN_GVAR_SetValue(VarId(kModule, w.n), value.data(), w.length); });
    return writer.Step(limit, onStep);
}

// The pool block holding a value or record handed out at address.
inline const BgetBlockHead *BlockOf(uint32_t address)
{
    return At<const BgetBlockHead>(address) - 1;
}

inline int32_t BlockSizeFor(uint32_t bytes)
{
    return int32_t(((bytes < 8 ? 8 : bytes) + 3) / 4 * 4 + sizeof(BgetBlockHead));
}

inline bool InPool(uint32_t address)
{
    const uint32_t area = GvarAddress(Header()) + 52;
    return address >= area + sizeof(BgetBlockHead) && address < area + kSize - 52 && address % 4 == 0;
}

// Whether the block at address is allocated and sized for bytes. A whole free
// block handed out may exceed the request by up to a minimal free block.
inline bool HoldsAllocated(uint32_t address, uint32_t bytes)
{
    const int32_t size = -BlockOf(address)->bsize;
    return size >= BlockSizeFor(bytes) && size <= BlockSizeFor(bytes) + kBgetMinFree;
}

// The module's id index block, 0 when it has none.
inline uint32_t Index()
{
    const GvarJournal *journal = GvarJournalOf(WindowSegment(kModule));
    return journal != nullptr ? journal->index : 0;
}

// Bytes of the pool not held by a live record or value: allocated bytes less
// the blocks of the records, their values and the id index. Empty with a reason when a
// record or value is not an allocated block of its size.
inline std::string Unaccounted(int32_t &bytes)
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
    if (const uint32_t index = Index(); index != 0) {
        if (!InPool(index) || BlockOf(index)->bsize >= 0)
            return "the id index is not an allocated block";
        bytes += BlockOf(index)->bsize;
    }
    return "";
}

// Whether the id index, when the module has one, finds every listed record
// and holds no other: empty, or what it got wrong.
inline std::string IndexFault()
{
    const GvarSegment segment = WindowSegment(kModule);
    GvarJournal *journal = GvarJournalOf(segment);
    if (journal == nullptr || journal->index == 0)
        return "";
    uint32_t listed = 0;
    for (uint32_t at = Header()->firstRecord; at != 0; at = At<GvarRecord>(at)->next, ++listed) {
        GvarRecord *found = nullptr;
        if (GvarLookupRecord(segment, journal, At<GvarRecord>(at)->id, &found) != GvarWalk::Stopped ||
            GvarAddress(found) != at)
            return "record " + std::to_string(At<GvarRecord>(at)->id & 0xFFFF) + " not found through it";
    }
    const uint32_t counted = At<uint32_t>(journal->index)[1];
    return counted == listed ? "" : "it counts " + std::to_string(counted) + " of " + std::to_string(listed);
}

// Variable n's value, empty when there is none.
inline std::string Read(unsigned int n)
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
inline int ReadsOldOrNew(unsigned int n, const std::string &old, const std::string &now)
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
inline int LaterWritesSucceed(unsigned int n)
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

// What the module must hold after calls were killed: variable n its old or
// its new value, and beyond the records and values, allocated bytes of
// baseline plus one of extra (blocks the calls themselves allocated).
struct Whole {
    unsigned int n;
    std::string old;
    std::string now;
    int32_t baseline;
    std::vector<int32_t> extra = {0};
};

// The first check the module fails after calls were killed, as
// "check: detail", or empty when it passes them all.
inline std::string CheckModule(const Whole &whole)
{
    if (const int semid = Header()->semaphoreId; semid != -1) {
        if (const int units = SemValue(semid); units != 10)
            return "1 lock: " + std::to_string(units) + " units";
    }
    if (const int rc = ReadsOldOrNew(whole.n, whole.old, whole.now); rc != 0)
        return "2 read old or new: status " + std::to_string(rc);
    if (const int rc = LaterWritesSucceed(whole.n); rc != 0)
        return "3 later writes: status " + std::to_string(rc);
    if (const char *fault = CheckPool())
        return std::string("4 pool: ") + fault;
    if (const std::string fault = IndexFault(); !fault.empty())
        return "4 index: " + fault;
    int32_t bytes = 0;
    if (const std::string fault = Unaccounted(bytes); !fault.empty())
        return "5 leak: " + fault;
    for (const int32_t extra : whole.extra) {
        if (bytes == whole.baseline + extra)
            return "";
    }
    return "5 leak: " + std::to_string(bytes - whole.baseline) + " bytes";
}

// The value variable n holds after the prior writes, empty when none.
inline std::string OldValue(const Scenario &s)
{
    std::string old;
    for (const Write &w : s.prior) {
        if (w.n == s.write.n)
            old = Value(w.n, w.length);
    }
    return old;
}

// What the module must hold after the scenario's write was killed.
inline Whole WholeAfter(const Scenario &s, int32_t baseline)
{
    return Whole{s.write.n, OldValue(s), Value(s.write.n, s.write.length), baseline};
}

// The smallest stride whose kill points from first to last cost at most
// budget single-steps in all (a run to kill point k costs lead + k steps).
inline long StrideFor(long first, long last, long lead, long budget)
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

// Steps the writer's whole run; onStep (when given) looks at each step too.
inline LockWindow MeasureLock(const Write &w, const std::function<void(long)> &onStep = nullptr)
{
    LockWindow window;
    const int semid = Header()->semaphoreId;
    window.run = StepWriter(w, kMaxSteps, [&](long step) {
        if (SemValue(semid) == 0) {
            window.first = window.first < 0 ? step : window.first;
            window.last = step;
        }
        if (onStep)
            onStep(step);
    });
    return window;
}

// Why stepping cannot run here, or empty when it can.
inline std::string CannotStep(const StepRun &run)
{
    if (run.error == EIO)
        return "no single-stepping here (PTRACE_SINGLESTEP fails with EIO, as on 32-bit ARM)";
    if (run.error == EPERM)
        return "ptrace is not permitted here";
    return "";
}

// Keeps the process and its children on the CPU it runs on for a scope:
// tracer and traced call then hand each step over without waking another
// CPU, several times faster on a loaded machine.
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
    OnOneCpu(const OnOneCpu &) = delete;
    OnOneCpu &operator=(const OnOneCpu &) = delete;

private:
    cpu_set_t saved_;
};

// The checks that failed, with their kill points, reported as one failure
// per check.
class Failures {
public:
    // Notes kill point k as tried, and fault (when not empty) as found there.
    void Add(long k, const std::string &fault)
    {
        if (tried_.empty() || tried_.back() != k)
            tried_.push_back(k);
        if (fault.empty())
            return;
        const std::string check = fault.substr(0, fault.find(':'));
        failed_[check].push_back(k);
        example_.emplace(check, "k " + std::to_string(k) + ":" + fault.substr(check.size() + 1));
    }
    void Report(const std::string &name) const
    {
        for (const auto &[check, points] : failed_) {
            ADD_FAILURE() << name << ": check " << check << " fails at " << points.size()
                          << " kill points: " << Runs(points) << " (first, " << example_.at(check) << ")";
        }
    }

private:
    // Kill points as "a-b c": runs of points tried one after the other.
    std::string Runs(const std::vector<long> &points) const
    {
        const auto next = [this](long k) {
            const auto at = std::find(tried_.begin(), tried_.end(), k);
            return at + 1 < tried_.end() ? at[1] : -1;
        };
        std::string text;
        for (size_t i = 0; i < points.size();) {
            size_t j = i;
            while (j + 1 < points.size() && points[j + 1] == next(points[j]))
                ++j;
            text += (text.empty() ? "" : " ") + std::to_string(points[i]);
            if (j > i)
                text += "-" + std::to_string(points[j]);
            i = j + 1;
        }
        return text;
    }

    std::vector<long> tried_;                         // the kill points tried, in order
    std::map<std::string, std::vector<long>> failed_; // by check, the kill points
    std::map<std::string, std::string> example_;      // by check, the first failure
};

} // namespace rzd::test::stepping
