// SPDX-License-Identifier: MIT
// Base64 on 1 MiB, the library beside OpenSSL's block functions in one run:
// encoding into a new buffer against EVP_EncodeBlock with a malloc/free of
// its output, decoding into the caller's buffer against EVP_DecodeBlock.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kBytes = 1u << 20;
// Padded Base64 length, rounded up to whole 4-character groups: (1048576 + 2) / 3 * 4 = 349526 * 4
// = 1398104.
constexpr unsigned int kTextLength = (kBytes + 2) / 3 * 4;

std::vector<unsigned char> MakeData()
{
    std::vector<unsigned char> data(kBytes);
    // Fixed seed, so every benchmark and every run gets the same bytes.
    unsigned int x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state rather than the low bits, which cycle with short
        // periods in this kind of generator.
        b = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

std::string MakeText()
{
    const auto data = MakeData();
    // One extra byte for the NUL that EVP_EncodeBlock writes after the text; the resize below
    // drops it.
    std::string text(kTextLength + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), data.data(), kBytes);
    text.resize(kTextLength);
    return text;
}

void BM_Base64Encode1MiB(benchmark::State &state)
{
    const auto data = MakeData();
    for (auto _ : state) {
        char *text = nullptr;
        // The library allocates the text, so each iteration times that allocation along with the
        // encoding.
        benchmark::DoNotOptimize(ZAN_UTIL_Base64Encode(data.data(), kBytes, &text));
        free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Base64Encode1MiB);

void BM_EvpEncodeBlock1MiB(benchmark::State &state)
{
    const auto data = MakeData();
    for (auto _ : state) {
        // Allocated inside the loop so that the reference pays the same allocation as the library
        // row.
        auto *text = static_cast<unsigned char *>(malloc(kTextLength + 1));
        benchmark::DoNotOptimize(EVP_EncodeBlock(text, data.data(), kBytes));
        free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_EvpEncodeBlock1MiB);

void BM_Base64DecodeWithBuffer1MiB(benchmark::State &state)
{
    const std::string text = MakeText();
    // The output buffer is sized by the library's own rule and allocated once, outside the timed
    // loop.
    std::vector<unsigned char> out(ZAN_UTIL_Base64GetDecodeBufSize(kTextLength));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZAN_UTIL_Base64DecodeWithBuffer(
            text.data(), kTextLength, out.data(), static_cast<unsigned int>(out.size())));
        // Makes the writes into out observable, so the decode cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Counted as decoded bytes, so the encode and decode rows compare on the same scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Base64DecodeWithBuffer1MiB);

void BM_EvpDecodeBlock1MiB(benchmark::State &state)
{
    const std::string text = MakeText();
    // 1398104 / 4 * 3 = 1048578: two more than kBytes, since the padded last group is counted
    // whole.
    std::vector<unsigned char> out(kTextLength / 4 * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char *>(text.data()), kTextLength));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_EvpDecodeBlock1MiB);

// Decoding into a new buffer, for the allocation's share.
void BM_Base64Decode1MiB(benchmark::State &state)
{
    const std::string text = MakeText();
    for (auto _ : state) {
        unsigned char *out = nullptr;
        benchmark::DoNotOptimize(ZAN_UTIL_Base64Decode(text.data(), kTextLength, &out));
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Base64Decode1MiB);

} // namespace
