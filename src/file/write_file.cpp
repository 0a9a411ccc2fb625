// SPDX-License-Identifier: MIT
// Writers: a buffer as the whole new content of a file, or at an offset in
// it, optionally pushed to the storage device. Buffered write errors often
// surface only at flush or close, so those count as failed writes too.
#include "ririzodizi.h"

#include "file/file_io.h"
#include "base/stdio_file.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr unsigned int kWriteFailed = 1;

// Opens a file for writing inside it. An existing file is opened without
// truncation; only a missing one is created, so a file that merely cannot be
// opened for reading is never emptied.
unsigned int OpenForUpdate(const char *path, FILE *&stream)
{
    if (path == nullptr)
        return UTIL_ERR_PARA_INVALID;
    char resolved[rzd::kPathBufSize];
    if (const uint32_t rc = rzd::ResolvePath(path, true, resolved); rc != UTIL_OK)
        return rc;
    stream = fopen(resolved, "rb+");
    if (stream == nullptr && errno == ENOENT)
        stream = fopen(resolved, "wb");
    return stream != nullptr ? UTIL_OK : UTIL_ERR_FILE_OPEN;
}

// No data, or none to write, is a successful write of nothing.
bool WriteAt(FILE *stream, const void *data, unsigned int count, int offset)
{
    if (data == nullptr || count == 0)
        return true;
    return fseek(stream, offset, SEEK_SET) == 0 && fwrite(data, count, 1, stream) == 1;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_WriteBufToFile(const void *data, unsigned int count, const char *path)
{
    if (path == nullptr)
        return UTIL_ERR_PARA_INVALID;
    char resolved[rzd::kPathBufSize];
    if (const uint32_t rc = rzd::ResolvePath(path, true, resolved); rc != UTIL_OK)
        return rc;
    rzd::StdioFile file(fopen(resolved, "wb"));
    if (!file)
        return UTIL_ERR_FILE_OPEN;
    bool written = data == nullptr || count == 0 || fwrite(data, count, 1, file.get()) == 1;
    written = file.Close() && written;
    if (!written) {
        printf("fwrite buffer to %s error\n", path);
        return kWriteFailed;
    }
    return UTIL_OK;
}

unsigned int ZAN_UTIL_WriteBufToFileWithOffset(const void *data, unsigned int count, int offset, const char *path)
{
    FILE *stream = nullptr;
    if (const unsigned int rc = OpenForUpdate(path, stream); rc != UTIL_OK)
        return rc;
    rzd::StdioFile file(stream);
    bool written = WriteAt(file.get(), data, count, offset);
    written = file.Close() && written;
    return written ? UTIL_OK : kWriteFailed;
}

unsigned int ZAN_UTIL_WriteBufToFile_Ex(const void *data, unsigned int count, int offset, const char *path)
{
    return ZAN_UTIL_WriteBufToFileWithOffset(data, count, offset, path);
}

unsigned int ZAN_UTIL_WriteBufToFileSync(const void *data, unsigned int count, int offset, const char *path)
{
    FILE *stream = nullptr;
    if (OpenForUpdate(path, stream) != UTIL_OK)
        return UTIL_ERR_PARA_INVALID;
    rzd::StdioFile file(stream);
    bool written = WriteAt(file.get(), data, count, offset) && fflush(file.get()) == 0 &&
                   fsync(fileno(file.get())) == 0;
    written = file.Close() && written;
    return written ? UTIL_OK : kWriteFailed;
}

unsigned int ZAN_UTIL_WriteBufToFile_Sync(const void *data, unsigned int count, int offset, const char *path)
{
    return ZAN_UTIL_WriteBufToFileSync(data, count, offset, path);
}

} // extern "C"
