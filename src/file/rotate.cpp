// SPDX-License-Identifier: MIT
// Rotating files: a series path_0 .. path_(k-1) next to a base path, with
// path_0 the file appended to and path_(k-1) the oldest.
#include "ririzodizi.h"

#include "base/safe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned int kLargeLimit = 5242880;       // above: a warning only
constexpr unsigned int kTenFileThreshold = 1048576; // above: ten files, else five
constexpr size_t kNameSize = 128;

bool FormatMember(char (&name)[kNameSize], const char *base, int index)
{
    return rzd::snprintf_s(name, sizeof name, sizeof name - 1, "%s_%d", base, index) >= 0;
}

// A member exists when its directory entry does, whatever a link points to.
bool Exists(const char *name)
{
    struct stat st {};
    return lstat(name, &st) == 0;
}

// "ab" on the name itself: a symbolic link put in its place after the check
// is refused rather than followed.
FILE *OpenAppend(const char *name)
{
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "ab");
    if (stream == nullptr)
        close(fd);
    return stream;
}

// Moves path_(k-2) over path_(k-1), then each younger member up by one, down
// to path_0. Rename results are not checked: a member that cannot move stays.
void Rotate(const char *base, int files)
{
    for (int i = files - 2; i >= 0; --i) {
        char from[kNameSize];
        char to[kNameSize];
        if (!FormatMember(from, base, i))
            return;
        if (!Exists(from))
            continue;
        if (!FormatMember(to, base, i + 1))
            return;
        // A member that cannot move stays where it is; the rest of the series
        // still moves, and path_0 is opened for appending either way.
        (void)rename(from, to);
    }
}

} // namespace

extern "C" {

FILE *ZAN_UTIL_OpenRotaingFile(const char *path, unsigned int limit)
{
    if (path == nullptr || limit == 0)
        return nullptr;
    if (limit > kLargeLimit)
        puts("file limit too large.");
    // Covers every "./" and "../" component.
    if (strstr(path, "./") != nullptr)
        return nullptr;
    char current[kNameSize];
    if (!FormatMember(current, path, 0))
        return nullptr;
    const int files = limit > kTenFileThreshold ? 10 : 5;
    const uint64_t partSize = limit / static_cast<unsigned int>(files);

    struct stat st {};
    if (lstat(current, &st) != 0) {
        if (errno == ENOENT)
            return OpenAppend(current);
    } else if (!S_ISLNK(st.st_mode) && st.st_nlink == 1) {
        if (static_cast<uint64_t>(st.st_size) >= partSize)
            Rotate(path, files);
        return OpenAppend(current);
    }
    // A link, a hard-linked file or an entry that cannot be examined is not
    // appended to: it is removed so the next call starts afresh.
    printf("file: %s is problem file, ready to delete the file.", current);
    unlink(current);
    return nullptr;
}

} // extern "C"
