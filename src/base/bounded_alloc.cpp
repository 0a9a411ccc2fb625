// SPDX-License-Identifier: MIT
#include "base/bounded_alloc.h"

#include <cstdio>
#include <cstdlib>

namespace rzd {

void ReportOversizeAlloc(uint32_t n)
{
    printf("error: not host tool, but malloc 8M, return NULL, malloc len=%u\n", n);
}

void *UtilBoundedMalloc(uint32_t n, uint32_t limit)
{
    // Zero is refused before the limit test and prints nothing, while a request exactly equal to
    // limit still reaches malloc.
    if (n == 0)
        return nullptr;
    if (n > limit) {
        ReportOversizeAlloc(n);
        return nullptr;
    }
    return malloc(n);
}

} // namespace rzd
