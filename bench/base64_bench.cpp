// Base64 throughput on 1 MiB: one table-driven pass each way.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned int kBytes = 1u << 20;

std::vector<unsigned char> MakeData()
{
    std::vector<unsigned char> data(kBytes);
    unsigned int x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

void BM_Base64Encode1MiB(benchmark::State &state)
{
    const auto data = MakeData();
    for (auto _ : state) {
        char *text = nullptr;
        benchmark::DoNotOptimize(ZAN_UTIL_Base64Encode(data.data(), kBytes, &text));
        free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Base64Encode1MiB);

void BM_Base64Decode1MiB(benchmark::State &state)
{
    const auto data = MakeData();
    char *text = nullptr;
    const int length = ZAN_UTIL_Base64Encode(data.data(), kBytes, &text);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        benchmark::DoNotOptimize(
            ZAN_UTIL_Base64Decode(text, static_cast<unsigned int>(length), &out));
        free(out);
    }
    free(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Base64Decode1MiB);

} // namespace
