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
    const size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[len - 1] = '\0';
        return true;
    }
    // Cut line (or last line without a line feed): drop what is left of it.
    for (int c = fgetc(file_.get()); c != EOF && c != '\n'; c = fgetc(file_.get())) {
    }
    return true;
}

} // namespace rzd
