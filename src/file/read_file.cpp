// SPDX-License-Identifier: MIT
// Whole-file and part readers, and the file-size query.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "base/safe.h"
#include "file/file_io.h"
#include "base/stdio_file.h"

#include <climits>
#include <cstdlib>

namespace {

// The file from offset to its end in a new buffer; the file plus its NUL must
// not pass limit (0: the 8 MiB default). Outputs are written only on success.
unsigned int ReadWhole(const char *path, char **outBuf, unsigned int *outLen, long offset, uint32_t limit)
{
    long n = 0;
    rzd::StdioFile file(rzd::OpenForReading(path, n));
    if (!file)
        return UTIL_ERR_PARA_INVALID;
    const uint32_t cap = limit != 0 ? limit : rzd::kDefaultAllocLimit;
    // The whole file is sized even when reading from an offset.
    const unsigned long long need = static_cast<unsigned long long>(n) + 1;
    if (need > cap) {
        rzd::ReportOversizeAlloc(need < UINT32_MAX ? static_cast<uint32_t>(need) : UINT32_MAX);
        return UTIL_ERR_PARA_INVALID;
    }
    auto *buf = static_cast<char *>(malloc(static_cast<size_t>(need)));
    if (buf == nullptr)
        return UTIL_ERR_PARA_INVALID;
    rzd::memset_s(buf, need, 0, need);
    if (!rzd::ReadRange(file.get(), buf, n, offset)) {
        free(buf);
        return UTIL_ERR_FILE_READ;
    }
    if (outLen != nullptr)
        *outLen = static_cast<unsigned int>(n - offset);
    if (outBuf != nullptr)
        *outBuf = buf;
    else
        free(buf);
    return UTIL_OK;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_ReadFileToBufWithOffset(const char *path, char **outBuf, unsigned int *outLen, int offset)
{
    return ReadWhole(path, outBuf, outLen, offset, 0);
}

unsigned int ZAN_UTIL_ReadFileToBuf(const char *path, char **outBuf, unsigned int *outLen)
{
    return ReadWhole(path, outBuf, outLen, 0, 0);
}

unsigned int ZAN_UTIL_ReadFileToBuf_Ex(const char *path, char **outBuf, unsigned int *outLen, int offset)
{
    return ReadWhole(path, outBuf, outLen, offset, 0);
}

unsigned int ZAN_UTIL_ReadFileToBufLimit(const char *path, char **outBuf, unsigned int *outLen,
                                         unsigned int limit)
{
    return ReadWhole(path, outBuf, outLen, 0, limit);
}

unsigned int ZAN_UTIL_ReadPartFile(const char *path, char *buf, unsigned int *outLen, int bufSize, int offset)
{
    // A size of 0 leaves no room even for the NUL.
    if (buf == nullptr || bufSize <= 0 || offset < 0)
        return UTIL_ERR_PARA_INVALID;
    long n = 0;
    rzd::StdioFile file(rzd::OpenForReading(path, n));
    if (!file || offset >= n)
        return UTIL_ERR_PARA_INVALID;
    // The rest of the file when it fits with its NUL, else a full buffer.
    const long avail = n - offset;
    const long count = bufSize > avail ? avail : bufSize - 1;
    if (!rzd::ReadRange(file.get(), buf, offset + count, offset))
        return UTIL_ERR_FILE_READ;
    if (outLen != nullptr)
        *outLen = static_cast<unsigned int>(count);
    return UTIL_OK;
}

int ZAN_UTIL_FileTell(const char *path)
{
    long n = 0;
    rzd::StdioFile file(rzd::OpenForReading(path, n));
    // A size that does not fit the result is reported as a failure.
    if (!file || n > INT_MAX)
        return -1;
    return static_cast<int>(n);
}

} // extern "C"
