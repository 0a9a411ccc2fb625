// SPDX-License-Identifier: MIT
// A parse walks one working copy of the line once and copies each argument
// once more, and the vector grows geometrically, so the cost is linear in the
// line length up to the longest line accepted (35840 characters).
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A line of exactly length characters made of short arguments, some quoted
// or escaped, ending in two redirections and the background marker.
std::string MakeLine(size_t length)
{
    const std::string tail = " > /tmp/out 2>&1 &";
    const char *const words[] = {"arg", "\"a b\"", "'c\\d'", "e\\ f", "x"};
    std::string line = "./prog";
    // Whole words only (a cut could leave a quote open), then one filler
    // argument to reach the exact length.
    for (size_t i = 0; line.size() + tail.size() + 8 < length; ++i)
        line += std::string(" ") + words[i % 5];
    line += ' ';
    line.resize(length - tail.size(), 'z');
    return line + tail;
}

void BM_ParseArgs(benchmark::State &state)
{
    const std::string line = MakeLine(static_cast<size_t>(state.range(0)));
    int argc = 0;
    for (auto _ : state) {
        char **argv = nullptr;
        UtilSymbols symbols{};
        if (ZAN_UTIL_ParseArgsEx(line.c_str(), &argv, &argc, &symbols) != 0)
            state.SkipWithError("parse failed");
        ZAN_UTIL_FreeArgs(argv);
        UtilFreeSymbols(&symbols);
    }
    state.counters["args"] = argc;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseArgs)->RangeMultiplier(2)->Range(280, 35840)->Complexity(benchmark::oN);

} // namespace
