// Heap allocation of the parser, the reallocation and the deferred queue.
// Every allocation of these families goes through ProcessMalloc so that the
// tests can make the n-th one fail and check that nothing leaks.
#pragma once

#include <cstddef>

namespace rzd {

using MallocFn = void *(*)(size_t);

// malloc unless a test has installed another allocator.
void *ProcessMalloc(size_t n);

// Installs fn as the allocator of ProcessMalloc; null restores malloc.
// Tests only; not thread-safe.
void SetProcessMallocForTest(MallocFn fn);

// A malloc'd copy of the first length bytes of text, NUL-terminated; null
// when memory runs out.
char *ProcessStrndup(const char *text, size_t length);

} // namespace rzd
