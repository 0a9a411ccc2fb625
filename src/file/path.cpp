// SPDX-License-Identifier: MIT
#include "file/file_io.h"

#include "ririzodizi.h"

#include "base/safe.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace rzd {

// realpath writes up to PATH_MAX bytes into out, so the buffer must be at least that large.
static_assert(PATH_MAX <= kPathBufSize, "realpath needs a PATH_MAX buffer");

uint32_t ResolvePath(const char *path, bool allowMissing, char (&out)[kPathBufSize])
{
    memset_s(out, sizeof out, 0, sizeof out);
    if (realpath(path, out) != nullptr)
        return UTIL_OK;
    // realpath sets errno. Only a missing path with allowMissing falls through; any other failure
    // is refused.
    if (!allowMissing || errno != ENOENT)
        return UTIL_ERR_PATH_INVALID;
    // The path is kept unresolved. A path too long for out is cut, which snprintf_s reports as -1.
    return snprintf_s(out, sizeof out, sizeof out - 1, "%s", path) < 0 ? UTIL_ERR_PARA_INVALID : UTIL_OK;
}

FILE *OpenForReading(const char *path, long &size)
{
    char resolved[kPathBufSize];
    if (path == nullptr || ResolvePath(path, false, resolved) != UTIL_OK)
        return nullptr;
    FILE *stream = fopen(resolved, "rb");
    if (stream == nullptr)
        return nullptr;
    // Leaves the stream at its end; ReadRange seeks back to where it needs to read.
    if (fseek(stream, 0, SEEK_END) != 0 || (size = ftell(stream)) < 0) {
        (void)fclose(stream); // a read stream: nothing to lose
        return nullptr;
    }
    return stream;
}

bool ReadRange(FILE *stream, char *buf, long end, long start)
{
    if (start < 0 || end <= start || fseek(stream, start, SEEK_SET) != 0)
        return false;
    // With start 0 and end 10, this reads 10 bytes and writes the NUL at buf[10], so buf needs 11
    // bytes.
    const auto count = static_cast<size_t>(end - start);
    if (fread(buf, count, 1, stream) != 1)
        return false;
    buf[count] = '\0';
    return true;
}

} // namespace rzd
