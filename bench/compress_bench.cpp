// SPDX-License-Identifier: MIT
// Compressing 1 MiB of random bytes: ZAN_UTIL_Compress against one compress2
// (level 9) into a compressBound buffer, with its malloc/free, in one run.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr unsigned int kBytes = 1u << 20;

std::vector<unsigned char> RandomBytes()
{
    // Fixed seed; uniformly random bytes barely compress, which is the slowest case for the
    // compressor and gives the largest output.
    std::mt19937 gen(17);
    std::vector<unsigned char> data(kBytes);
    for (auto &b : data)
        b = static_cast<unsigned char>(gen());
    return data;
}

void BM_Compress1MiBRandom(benchmark::State &state)
{
    const auto data = RandomBytes();
    for (auto _ : state) {
        unsigned char *out = nullptr;
        unsigned int outLen = 0;
        // A failure marks the row as errored; out is still freed, and it stays null if nothing was
        // allocated.
        if (ZAN_UTIL_Compress(data.data(), kBytes, &out, &outLen) != 0)
            state.SkipWithError("compression failed");
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Compress1MiBRandom)->Unit(benchmark::kMillisecond);

void BM_Compress2Level9OnePass1MiBRandom(benchmark::State &state)
{
    const auto data = RandomBytes();
    for (auto _ : state) {
        // Reset every iteration, because compress2 overwrites outLen with the compressed length;
        // compressBound is large enough that one pass never runs out of room.
        uLongf outLen = compressBound(kBytes);
        auto *out = static_cast<Bytef *>(malloc(outLen));
        if (compress2(out, &outLen, data.data(), kBytes, 9) != Z_OK)
            state.SkipWithError("compression failed");
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Compress2Level9OnePass1MiBRandom)->Unit(benchmark::kMillisecond);

} // namespace
