// SPDX-License-Identifier: MIT
// Heap allocation of the parser, the reallocation and the deferred queue.
#pragma once

#include <cstddef>

namespace rzd {

void *ProcessMalloc(size_t n);

// A malloc'd copy of the first length bytes of text, NUL-terminated; null
// when memory runs out.
char *ProcessStrndup(const char *text, size_t length);

} // namespace rzd
