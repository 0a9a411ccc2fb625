#include "process/heap.h"

#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {
MallocFn g_malloc = nullptr;
} // namespace

void *ProcessMalloc(size_t n)
{
    return g_malloc != nullptr ? g_malloc(n) : malloc(n);
}

void SetProcessMallocForTest(MallocFn fn)
{
    g_malloc = fn;
}

char *ProcessStrndup(const char *text, size_t length)
{
    auto *copy = static_cast<char *>(ProcessMalloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

} // namespace rzd
