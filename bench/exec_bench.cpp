// SPDX-License-Identifier: MIT
// Running a command that finishes at once: ZAN_UTIL_ExecCmdNoHang("true")
// (parse, lookup, launch, exec, a wait that wakes when the child ends) against
// the floor of a plain posix_spawn and a blocking waitpid of the same program,
// each from a small daemon and from one with 1 GiB of touched heap. A launch
// that copies the daemon (fork) pays for every page table of that heap; one
// that shares its memory until exec does not.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>

extern char **environ;

namespace {

// The daemon's heap: 0 or 1 GiB, mapped in small pages and written once so
// that every page is present. Kept between benchmarks of the same size.
class Heap {
public:
    static void Resize(size_t bytes)
    {
        static Heap heap;
        if (heap.size_ == bytes)
            return;
        heap.Release();
        if (bytes == 0)
            return;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        madvise(p, bytes, MADV_NOHUGEPAGE);
        memset(p, 0x5a, bytes);
        heap.data_ = p;
        heap.size_ = bytes;
    }
    ~Heap() { Release(); }

private:
    void Release()
    {
        if (data_ != nullptr)
            munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    void *data_ = nullptr;
    size_t size_ = 0;
};

constexpr size_t kHeapBytes[] = {0, size_t{1} << 30};

void BM_ExecCmdNoHangTrue(benchmark::State &state)
{
    Heap::Resize(kHeapBytes[state.range(0)]);
    for (auto _ : state) {
        const int status = ZAN_UTIL_ExecCmdNoHang("true");
        if (status != 0)
            state.SkipWithError("true did not succeed");
    }
}

void BM_PosixSpawnWaitTrue(benchmark::State &state)
{
    Heap::Resize(kHeapBytes[state.range(0)]);
    char program[] = "/bin/true";
    char *argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("posix_spawn of /bin/true failed");
    }
}

// Argument: 0 small daemon, 1 daemon with 1 GiB of heap. Library and
// reference of one size run one after the other.
void HeapSizes(benchmark::internal::Benchmark *b)
{
    b->ArgName("GiB")->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_ExecCmdNoHangTrue)->Apply(HeapSizes)->Arg(0);
BENCHMARK(BM_PosixSpawnWaitTrue)->Apply(HeapSizes)->Arg(0);
BENCHMARK(BM_ExecCmdNoHangTrue)->Apply(HeapSizes)->Arg(1);
BENCHMARK(BM_PosixSpawnWaitTrue)->Apply(HeapSizes)->Arg(1);
