// SPDX-License-Identifier: MIT
// Line-by-line reading of small text files (configuration and /proc files).
#pragma once

#include "base/stdio_file.h"

#include <cstddef>

namespace rzd {

// Owns a stream opened for reading; closed on destruction.
class LineFile {
public:
    explicit LineFile(const char *path) : file_(fopen(path, "re")) {}
    // Takes over a stream already open for reading (for example one over memory).
    explicit LineFile(FILE *stream) : file_(stream) {}

    bool IsOpen() const { return static_cast<bool>(file_); }
    // Reads the next line into buf: at most size - 1 characters, the line
    // feed removed, the rest of the buffer zeroed. The tail of a longer line
    // is read and dropped, so it never passes for a line of its own.
    // false at end of file (buf then empty).
    bool Next(char *buf, size_t size);
    void Close() { file_.Close(); }

private:
    StdioFile file_;
};

} // namespace rzd
