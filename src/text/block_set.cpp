// SPDX-License-Identifier: MIT
// One zeroed allocation carved into consecutive blocks, released by one free.
#include "ririzodizi.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

namespace rzd {
namespace {

constexpr uint64_t kBlockSetLimit = 0xA00000; // 10 MiB

// Sum of size0 and the sizes of the (slot, size) pairs up to the null slot,
// or kBlockSetLimit + 1 as soon as the sum passes the limit. Summed in 64
// bits and checked per block, so it cannot wrap.
uint64_t SumBlockSizes(unsigned int size0, va_list pairs)
{
    uint64_t total = size0;
    while (total <= kBlockSetLimit && va_arg(pairs, void **) != nullptr)
        total += va_arg(pairs, unsigned int);
    return total;
}

} // namespace
} // namespace rzd

extern "C" {

void *__ZAN_UTIL_CallocVarg(unsigned int size0, ...)
{
    va_list pairs;
    va_start(pairs, size0);
    const uint64_t total = rzd::SumBlockSizes(size0, pairs);
    va_end(pairs);
    if (total > rzd::kBlockSetLimit)
        return nullptr;
    auto *base = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(total)));
    if (base == nullptr)
        return nullptr;
    va_start(pairs, size0);
    size_t offset = size0;
    for (void **slot = va_arg(pairs, void **); slot != nullptr; slot = va_arg(pairs, void **)) {
        *slot = base + offset;
        offset += va_arg(pairs, unsigned int);
    }
    va_end(pairs);
    return base;
}

} // extern "C"
