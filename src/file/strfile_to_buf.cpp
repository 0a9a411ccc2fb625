// SPDX-License-Identifier: MIT
// ZAN_UTIL_StrFileToBuf: a whole file in a new NUL-terminated heap buffer.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "base/safe.h"
#include "base/stdio_file.h"

#include <cstdint>

extern "C" {

unsigned int ZAN_UTIL_StrFileToBuf(const char *path, char **out)
{
    if (path == nullptr || out == nullptr)
        return 0;
    rzd::StdioFile file(fopen(path, "rb"));
    if (!file)
        return 0;
    if (fseek(file.get(), 0, SEEK_END) != 0)
        printf("seek end for %s error\n", path);
    const long n = ftell(file.get());
    if (fseek(file.get(), 0, SEEK_SET) != 0)
        printf("seek end for %s error\n", path);
    if (n <= 0)
        return 0;
    // Sizes past 32 bits are clamped so that the limit still refuses them.
    const uint32_t need = static_cast<unsigned long>(n) < UINT32_MAX ? static_cast<uint32_t>(n + 1) : UINT32_MAX;
    auto *buf = static_cast<char *>(rzd::UtilBoundedMalloc(need));
    *out = buf;
    if (buf == nullptr)
        return 0;
    rzd::memset_s(buf, need, 0, need);
    if (fread(buf, 1, static_cast<size_t>(n), file.get()) < static_cast<size_t>(n))
        printf("fread %s error.\n", path);
    return static_cast<unsigned int>(n);
}

} // extern "C"
