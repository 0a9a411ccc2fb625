// SPDX-License-Identifier: MIT
#include "sys/line_file.h"

#include "base/safe.h"

#include <cstring>

namespace rzd {

bool LineFile::Next(char *buf, size_t size)
{
    if (buf == nullptr || size < 2 || !file_)
        return false;
    memset_s(buf, size, 0, size);
    if (fgets(buf, static_cast<int>(size), file_.get()) == nullptr) {
        buf[0] = '\0';
        return false;
    }
    // fgets stops at the first line feed, so the only one in the buffer ends
    // the line. A NUL byte read from the file must not be taken for the end
    // of the read: the rest of its line would then pass for a cut tail and
    // the next line be dropped in its place.
    char *end = static_cast<char *>(memchr(buf, '\n', size - 1));
    if (end != nullptr) {
        *end = '\0';
        return true;
    }
    // Cut line (or last line without a line feed): drop what is left of it.
    for (int c = fgetc(file_.get()); c != EOF && c != '\n'; c = fgetc(file_.get())) {
    }
    return true;
}

} // namespace rzd
