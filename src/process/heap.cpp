// SPDX-License-Identifier: MIT
#include "process/heap.h"

#include <cstdlib>
#include <cstring>

namespace rzd {

void *ProcessMalloc(size_t n)
{
    return malloc(n);
}

char *ProcessStrndup(const char *text, size_t length)
{
    // Length 3 allocates 4 bytes, and the extra byte holds the terminator written below.
    auto *copy = static_cast<char *>(ProcessMalloc(length + 1));
    if (copy != nullptr) {
        // Reads exactly length bytes, so text needs no NUL among them.
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

} // namespace rzd
