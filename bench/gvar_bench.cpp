// SPDX-License-Identifier: MIT
// What a read and a write of the store cost, beside what a caller could use
// instead: a process-shared rwlock in shared memory around a 16-byte copy
// (the floor a read of the store is judged by), and one semop wait and post
// around it. Reads run in a module of 1 variable and in one of 1,000, on the
// variable made first (the end of the record list); with 500 unrelated
// segments on the system too. The last row counts how long a writer waits
// behind 8 threads that read without pause, for 2 s. Under the table, the
// store's goals as ratios of the rows of this one run, so that machines of
// any speed (the emulated ARM one too) compare by shape.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kValueSize = 16;
constexpr key_t kFirstUnrelatedKey = 0x52440000;
constexpr unsigned int kOneModule = 1;  // holds 1 variable
constexpr unsigned int kManyModule = 2; // holds kMany variables
constexpr unsigned int kMany = 1000;

unsigned int VariableOf(unsigned int module, unsigned int n)
{
    return module << 16 | n;
}

// Runs in a private IPC namespace (inside a user namespace of its own when
// not root), so that its modules and fixed keys meet no daemon, test or other
// benchmark on the machine, and nothing is left behind. Variable 1 of each
// module is made first, so it ends the record list.
bool SetUpModules()
{
    if (unshare(CLONE_NEWIPC) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
        perror("no private IPC namespace");
        exit(1);
    }
    const char value[kValueSize] = "small value";
    bool ok = ZAN_GVAR_Init(kOneModule, 4096) == 0 && ZAN_GVAR_Init(kManyModule, 131072) == 0 &&
              ZAN_GVAR_SetValue(VariableOf(kOneModule, 1), value, kValueSize) == 0;
    for (unsigned int n = 1; ok && n <= kMany; ++n)
        ok = ZAN_GVAR_SetValue(VariableOf(kManyModule, n), value, kValueSize) == 0;
    if (!ok) {
        fprintf(stderr, "cannot set up the modules\n");
        exit(1);
    }
    return true;
}

void EnsureModules()
{
    static const bool ready = SetUpModules();
    benchmark::DoNotOptimize(ready);
}

// Keeps exactly `count` unrelated small segments on the system.
void SetUnrelatedSegments(int count)
{
    static std::vector<int> ids;
    while (int(ids.size()) > count) {
        shmctl(ids.back(), IPC_RMID, nullptr);
        ids.pop_back();
    }
    while (int(ids.size()) < count) {
        const int id = shmget(kFirstUnrelatedKey + key_t(ids.size()), 4096, IPC_CREAT | 0600);
        if (id < 0) {
            perror("shmget");
            exit(1);
        }
        ids.push_back(id);
    }
}

// Arguments: the module's variables (1 or 1,000), unrelated segments.
void BM_CopyValue(benchmark::State &state)
{
    EnsureModules();
    const unsigned int module = state.range(0) == 1 ? kOneModule : kManyModule;
    SetUnrelatedSegments(int(state.range(1)));
    char buffer[kValueSize];
    for (auto _ : state) {
        ZAN_GVAR_CopyValue(VariableOf(module, 1), buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    SetUnrelatedSegments(0);
}
BENCHMARK(BM_CopyValue)->ArgNames({"variables", "unrelated"})->Args({1, 0})->Args({kMany, 0})->Args({1, 500});

// A write replaces the value: the write lock, a new block, the release of the
// old one, and the module's write journal around them.
void BM_SetValue(benchmark::State &state)
{
    EnsureModules();
    char value[kValueSize] = "other value";
    for (auto _ : state) {
        value[0] = char(value[0] + 1);
        ZAN_GVAR_SetValue(VariableOf(kOneModule, 1), value, kValueSize);
    }
}
BENCHMARK(BM_SetValue);

// The floor: a process-shared rwlock in a shared mapping around the copy.
void BM_SharedRwlockCopy(benchmark::State &state)
{
    struct Shared {
        pthread_rwlock_t lock;
        char value[kValueSize];
    };
    void *const memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        state.SkipWithError("mmap");
        return;
    }
    auto *const shared = new (memory) Shared{};
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_rwlock_init(&shared->lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    memcpy(shared->value, "small value", 12);
    char buffer[kValueSize];
    for (auto _ : state) {
        pthread_rwlock_rdlock(&shared->lock);
        memcpy(buffer, shared->value, sizeof buffer);
        pthread_rwlock_unlock(&shared->lock);
        benchmark::DoNotOptimize(buffer);
    }
    pthread_rwlock_destroy(&shared->lock);
    munmap(memory, sizeof(Shared));
}
BENCHMARK(BM_SharedRwlockCopy);

void BM_SemopCopyFloor(benchmark::State &state)
{
    const int semid = semget(IPC_PRIVATE, 1, 0600);
    union {
        int val;
    } ten{10};
    semctl(semid, 0, SETVAL, ten);
    const char source[kValueSize] = "small value";
    char buffer[kValueSize];
    sembuf wait{0, -1, SEM_UNDO};
    sembuf post{0, 1, SEM_UNDO};
    for (auto _ : state) {
        semop(semid, &wait, 1);
        memcpy(buffer, source, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
        semop(semid, &post, 1);
    }
    semctl(semid, 0, IPC_RMID);
}
BENCHMARK(BM_SemopCopyFloor);

double NowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Microseconds this thread has waited on a run queue (runnable, but another
// thread had the CPU), from /proc's schedstat; -1 where the kernel keeps none.
double RunQueueUs()
{
    FILE *file = fopen("/proc/thread-self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    const bool read = file != nullptr && fscanf(file, "%llu %llu", &running, &waiting) == 2;
    if (file != nullptr)
        fclose(file);
    return read ? double(waiting) / 1e3 : -1;
}

double ThreadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// One writer against 8 threads reading the same module without pause, for
// 2 s: how many writes got through, how many gave up at the lock's bound,
// and the p99 and worst of their waits (in microseconds, as counters; the
// row's own time is the 2 s). A write's time splits into its CPU time, its
// time on a run queue (9 busy threads share this machine's cores, so the
// scheduler preempts the writer, lock or no lock) and the rest, its time
// asleep: waiting for the lock. The blocked counters show that rest, the
// wall counters the whole.
void BM_WriterBehindReaders(benchmark::State &state)
{
    constexpr double kRunUs = 2e6;
    EnsureModules();
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int n = 0; n < 8; ++n)
            readers.emplace_back([&stop] {
                char buffer[kValueSize];
                while (!stop.load(std::memory_order_relaxed))
                    ZAN_GVAR_CopyValue(VariableOf(kOneModule, 1), buffer, sizeof buffer);
            });
        std::vector<double> waits, blocked;
        int failed = 0;
        char value[kValueSize] = "written";
        const double end = NowUs() + kRunUs;
        const bool split = RunQueueUs() >= 0;
        for (double now = NowUs(); now < end;) {
            value[0] = char(value[0] + 1);
            const double queued = split ? RunQueueUs() : 0, cpu = ThreadCpuUs();
            failed += ZAN_GVAR_SetValue(VariableOf(kOneModule, 1), value, kValueSize) != 0;
            const double after = NowUs();
            waits.push_back(after - now);
            if (split)
                blocked.push_back(std::max(0.0, after - now - (RunQueueUs() - queued) - (ThreadCpuUs() - cpu)));
            now = NowUs();
        }
        stop = true;
        for (std::thread &reader : readers)
            reader.join();
        std::sort(waits.begin(), waits.end());
        std::sort(blocked.begin(), blocked.end());
        state.counters["writes"] = double(waits.size() - size_t(failed));
        state.counters["failed"] = failed;
        state.counters["p99_us"] = waits[waits.size() * 99 / 100];
        state.counters["worst_us"] = waits.back();
        if (split) {
            state.counters["blocked_p99_us"] = blocked[blocked.size() * 99 / 100];
            state.counters["blocked_worst_us"] = blocked.back();
        }
    }
}
BENCHMARK(BM_WriterBehindReaders)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shows the table as the flags ask, keeps each row (the median when runs are
// repeated), and prints the goals under it from the rows that ran, on
// standard error, so that a JSON or CSV table on standard output stays whole.
class GoalsReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override { return table_->ReportContext(context); }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        table_->ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                rows_[run.run_name.str()] = run;
    }

    void Finalize() override
    {
        table_->Finalize();
        table_->GetOutputStream().flush();
        fprintf(stderr, "\nGoals, from the rows of this run (CPU time, which load on the machine skews least):\n");
        const Run *many = Row("BM_CopyValue/variables:1000/unrelated:0");
        const Run *one = Row("BM_CopyValue/variables:1/unrelated:0");
        const Run *rwlock = Row("BM_SharedRwlockCopy");
        const Run *set = Row("BM_SetValue");
        const Run *writer = Row("BM_WriterBehindReaders/iterations:1");
        if (many && rwlock)
            fprintf(stderr, "  CopyValue 1,000 variables / shared rwlock copy: %8.2f  (goal <= 4)\n",
                    CpuNs(*many) / CpuNs(*rwlock));
        if (many && one)
            fprintf(stderr, "  CopyValue 1,000 variables / 1 variable:         %8.2f  (goal <= 1.2)\n",
                    CpuNs(*many) / CpuNs(*one));
        if (set)
            fprintf(stderr, "  SetValue:                                      %8.0f ns (goal: no slower than main)\n",
                    CpuNs(*set));
        if (writer && writer->counters.count("blocked_worst_us") != 0)
            fprintf(stderr,
                    "  writer behind 8 readers, 2 s, asleep waiting: worst %.3f ms (goal <= 1), p99 %.3f ms "
                    "(goal <= 0.2)\n",
                    Counter(*writer, "blocked_worst_us") / 1e3, Counter(*writer, "blocked_p99_us") / 1e3);
        if (writer)
            fprintf(stderr,
                    "  writer behind 8 readers, 2 s, wall time with the scheduler's share: worst %.3f ms, p99 %.3f ms, "
                    "%.0f writes, %.0f failed\n",
                    Counter(*writer, "worst_us") / 1e3, Counter(*writer, "p99_us") / 1e3, Counter(*writer, "writes"),
                    Counter(*writer, "failed"));
    }

private:
    const Run *Row(const char *name) const
    {
        const auto row = rows_.find(name);
        return row == rows_.end() ? nullptr : &row->second;
    }
    static double CpuNs(const Run &run) { return run.cpu_accumulated_time * 1e9 / double(run.iterations); }
    static double Counter(const Run &run, const char *name)
    {
        const auto counter = run.counters.find(name);
        return counter == run.counters.end() ? 0 : counter->second.value;
    }

    // Made from --benchmark_format and --benchmark_color, as without this
    // reporter; the library's own, not freed here.
    benchmark::BenchmarkReporter *const table_ = benchmark::CreateDefaultDisplayReporter();
    std::map<std::string, Run> rows_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GoalsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
