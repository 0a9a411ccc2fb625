// SPDX-License-Identifier: MIT
// Appending walks the list (duplicate check and limit), so a list of n nodes
// costs O(n) per append; this shows the cost for the list sizes daemons use.
#include "ririzodizi.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_ListAppend(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<UtilListNode> nodes(n);
    for (auto _ : state) {
        UtilListNode *head = nullptr;
        for (auto &node : nodes) {
            node.next = nullptr;
            ZAN_ListAppend(&head, &node);
        }
        benchmark::DoNotOptimize(head);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListAppend)->Range(8, 512)->Complexity();
