// SPDX-License-Identifier: MIT
// String files: text printed into a growable heap buffer or a stdio stream
// through one set of calls. The mapped kind is made by callers; here it is
// only queried and closed.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "base/safe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDefaultCapacity = 2048;
constexpr uint32_t kGrowthStep = 20480;
constexpr uint32_t kGrowthLimit = 20971520; // 20 MiB

char *MemBuf(const UtilStrFile *file) { return static_cast<char *>(file->buf); }
FILE *Stream(const UtilStrFile *file) { return static_cast<FILE *>(file->buf); }

UtilStrFile *NewRecord(unsigned int type)
{
    auto *file = static_cast<UtilStrFile *>(rzd::UtilBoundedMalloc(sizeof(UtilStrFile)));
    if (file != nullptr) {
        rzd::memset_s(file, sizeof *file, 0, sizeof *file);
        file->type = type;
    }
    return file;
}

// Wipes the whole capacity, not just the content: flush, set-length and a
// print that did not fit all leave earlier text behind len.
void ReleaseBuffer(char *buf, int size)
{
    rzd::WipeAndFree(buf, size > 0 ? static_cast<size_t>(size) : 0);
}

unsigned int AppendBytes(UtilStrFile *file, const void *data, unsigned int count)
{
    char *buf = MemBuf(file);
    // A write of exactly size bytes is refused even into an empty file.
    if (buf == nullptr || count >= static_cast<unsigned int>(file->size) || file->len < 0 ||
        file->len > file->size)
        return 0;
    const auto room = static_cast<unsigned int>(file->size - file->len);
    if (count > room || rzd::memcpy_s(buf + file->len, room, data, count) != 0)
        return 0;
    file->len += static_cast<int>(count);
    return 1;
}

// Enlarges the buffer by one growth step, keeping every byte of the old one.
bool Grow(UtilStrFile *file)
{
    const uint32_t newSize = static_cast<uint32_t>(file->size) + kGrowthStep;
    auto *bigger = static_cast<char *>(rzd::UtilBoundedMalloc(newSize, kGrowthLimit));
    if (bigger == nullptr)
        return false;
    rzd::memset_s(bigger, newSize, 0, newSize);
    if (rzd::memcpy_s(bigger, newSize, file->buf, static_cast<size_t>(file->size)) != 0) {
        free(bigger);
        return false;
    }
    ReleaseBuffer(MemBuf(file), file->size);
    file->buf = bigger;
    file->size = static_cast<int>(newSize);
    return true;
}

// Formats at buf + len, growing the buffer until the text fits or the growth
// limit is reached. A full buffer (len == size) is not grown. A print that
// fails leaves no cut text behind the content: the NUL stays at len.
int PrintGrowing(UtilStrFile *file, const char *format, va_list args)
{
    if (file->size <= 0 || file->size <= file->len || file->len < 0)
        return 0;
    for (;;) {
        const int room = file->size - file->len;
        va_list attempt; // every try formats from the first argument again
        va_copy(attempt, args);
        const int n = rzd::vsnprintf_s(MemBuf(file) + file->len, static_cast<size_t>(room),
                                       static_cast<size_t>(room - 1), format, attempt);
        va_end(attempt);
        if (n >= 0) {
            file->len += n;
            return n;
        }
        if (!Grow(file)) {
            MemBuf(file)[file->len] = '\0';
            return 0;
        }
    }
}

void CloseMapped(UtilStrFile *file)
{
    if (file->buf == nullptr || munmap(file->buf, ZAN_UTIL_StrFileTell(file)) != 0)
        puts("munmap error.");
    if (file->size >= 0)
        close(file->size);
}

} // namespace

extern "C" {

UtilStrFile *ZAN_UTIL_StrFileOpen(int size)
{
    const uint32_t capacity = size > 0 ? static_cast<uint32_t>(size) : kDefaultCapacity;
    UtilStrFile *file = NewRecord(UTIL_STRFILE_MEM);
    if (file == nullptr)
        return nullptr;
    auto *buf = static_cast<char *>(rzd::UtilBoundedMalloc(capacity));
    if (buf == nullptr) {
        free(file);
        return nullptr;
    }
    buf[0] = '\0';
    file->buf = buf;
    file->size = static_cast<int>(capacity);
    return file;
}

UtilStrFile *ZAN_UTIL_StrFileOpenWithBuffer(const char *text)
{
    if (text == nullptr)
        return nullptr;
    UtilStrFile *file = NewRecord(UTIL_STRFILE_MEM);
    if (file == nullptr)
        return nullptr;
    char *copy = strdup(text);
    if (copy == nullptr) {
        free(file);
        return nullptr;
    }
    file->buf = copy;
    file->len = file->size = static_cast<int>(strlen(copy));
    return file;
}

UtilStrFile *ZAN_UTIL_StrFileFOpen(const char *path)
{
    if (path == nullptr)
        return nullptr;
    UtilStrFile *file = NewRecord(UTIL_STRFILE_STREAM);
    if (file == nullptr)
        return nullptr;
    file->buf = fopen(path, "wb");
    if (file->buf == nullptr) {
        free(file);
        return nullptr;
    }
    return file;
}

unsigned int ZAN_UTIL_StrFileReSizeWithLimit(UtilStrFile *file, int newSize, unsigned int limit)
{
    if (file == nullptr || newSize == 0 || file->type == UTIL_STRFILE_STREAM)
        return 1;
    // A mapping is not heap memory: it is never released or replaced here.
    if (file->type != UTIL_STRFILE_MEM || newSize < 0)
        return 0;
    ReleaseBuffer(MemBuf(file), file->size);
    file->buf = nullptr;
    file->len = file->size = 0;
    const uint32_t cap = limit != 0 ? limit : rzd::kDefaultAllocLimit;
    auto *buf = static_cast<char *>(rzd::UtilBoundedMalloc(static_cast<uint32_t>(newSize), cap));
    if (buf == nullptr)
        return 0;
    buf[0] = '\0';
    file->buf = buf;
    file->size = newSize;
    return 1;
}

unsigned int ZAN_UTIL_StrFileReSize(UtilStrFile *file, int newSize)
{
    return ZAN_UTIL_StrFileReSizeWithLimit(file, newSize, 0);
}

unsigned int ZAN_UTIL_StrFileWriteBin(UtilStrFile *file, const void *data, unsigned int count)
{
    if (file == nullptr || data == nullptr)
        return 0;
    switch (file->type) {
    case UTIL_STRFILE_STREAM:
        if (Stream(file) == nullptr || fwrite(data, count, 1, Stream(file)) != 1)
            return 0;
        file->len = static_cast<int>(static_cast<unsigned int>(file->len) + count);
        return 1;
    case UTIL_STRFILE_MEM:
        return AppendBytes(file, data, count);
    case UTIL_STRFILE_MAPPED:
        return 1;
    default:
        return 0;
    }
}

int ZAN_UTIL_StrFileVPrintf(UtilStrFile *file, const char *format, va_list args)
{
    if (file == nullptr || format == nullptr || file->buf == nullptr)
        return 0;
    if (file->type == UTIL_STRFILE_MEM)
        return PrintGrowing(file, format, args);
    if (file->type != UTIL_STRFILE_STREAM)
        return 0;
    const int n = vfprintf(Stream(file), format, args);
    if (n > 0)
        file->len = static_cast<int>(static_cast<unsigned int>(file->len) + static_cast<unsigned int>(n));
    return n;
}

int ZAN_UTIL_StrFilePrintf(UtilStrFile *file, const char *format, ...)
{
    if (file == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = ZAN_UTIL_StrFileVPrintf(file, format, args);
    va_end(args);
    return n;
}

unsigned int ZAN_UTIL_StrFileTell(UtilStrFile *file)
{
    if (file == nullptr)
        return 0;
    if (file->type == UTIL_STRFILE_MAPPED) {
        struct stat st {};
        if (file->size < 0 || fstat(file->size, &st) != 0)
            return 0;
        return static_cast<unsigned int>(st.st_size);
    }
    if (file->type == UTIL_STRFILE_MEM || file->type == UTIL_STRFILE_STREAM)
        return static_cast<unsigned int>(file->len);
    return 0;
}

char *ZAN_UTIL_StrFileBuffer(UtilStrFile *file)
{
    if (file == nullptr || (file->type != UTIL_STRFILE_MEM && file->type != UTIL_STRFILE_MAPPED))
        return nullptr;
    return MemBuf(file);
}

unsigned int ZAN_UTIL_StrFileSetLen(UtilStrFile *file, int newLen)
{
    if (file == nullptr || file->type != UTIL_STRFILE_MEM || file->buf == nullptr || newLen < 0 ||
        newLen >= file->size)
        return 0;
    file->len = newLen;
    MemBuf(file)[newLen] = '\0';
    return 1;
}

void ZAN_UTIL_StrFileFlush(UtilStrFile *file)
{
    if (file == nullptr)
        return;
    if (file->type == UTIL_STRFILE_MEM) {
        file->len = 0;
        if (file->buf != nullptr)
            MemBuf(file)[0] = '\0';
    } else if (file->type == UTIL_STRFILE_STREAM && file->buf != nullptr) {
        (void)fflush(Stream(file)); // the call reports nothing; the stream keeps its error
    }
}

void ZAN_UTIL_StrFileClose(UtilStrFile *file)
{
    if (file == nullptr)
        return;
    if (file->type == UTIL_STRFILE_MEM) {
        ReleaseBuffer(MemBuf(file), file->size);
    } else if (file->type == UTIL_STRFILE_STREAM && file->buf != nullptr) {
        // The call reports nothing: what the stream could not write is lost.
        (void)fclose(Stream(file));
    } else if (file->type == UTIL_STRFILE_MAPPED) {
        CloseMapped(file);
    }
    free(file);
}

} // extern "C"
