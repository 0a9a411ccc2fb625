// SPDX-License-Identifier: MIT
// Zero-filling reallocation with a size cap, used for the growth of argument
// vectors.
#include "ririzodizi.h"

#include "base/safe.h"
#include "process/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rzd {
namespace {
constexpr unsigned int kReallocCap = 0x800000; // 8 MiB, whatever the message says
} // namespace
} // namespace rzd

extern "C" {

void *ZanReallocInternal(void *ptr, unsigned int oldSize, unsigned int newSize, const char *func,
                         unsigned int line)
{
    (void)func; // the calling place is named for the reader only
    (void)line;
    void *block = nullptr;
    if (newSize == 0 || newSize > rzd::kReallocCap) {
        printf("error: zan_realloc want to malloc 4M, return NULL, malloc len=%u\n", newSize);
    } else {
        block = rzd::ProcessMalloc(newSize);
    }
    if (block != nullptr) {
        rzd::memset_s(block, newSize, 0, newSize);
        const unsigned int count = std::min(oldSize, newSize);
        if (ptr != nullptr && count != 0 && rzd::memcpy_s(block, newSize, ptr, count) != 0)
            printf("memcpy error, destLen=%u, srcLen=%u\n", newSize, count);
    }
    // The old block goes in every case, so the caller never touches it again.
    free(ptr);
    return block;
}

} // extern "C"
