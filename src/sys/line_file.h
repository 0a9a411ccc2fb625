// Line-by-line reading of small text files (configuration and /proc files).
#pragma once

#include <cstddef>
#include <cstdio>

namespace rzd {

// Owns a stream opened for reading; closed on destruction.
class LineFile {
public:
    explicit LineFile(const char *path);
    ~LineFile() { Close(); }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Reads the next line into buf: at most size - 1 characters, the line
    // feed removed, the rest of the buffer zeroed. The tail of a longer line
    // is read and dropped, so it never passes for a line of its own.
    // false at end of file (buf then empty).
    bool Next(char *buf, size_t size);
    void Close();

private:
    FILE *file_;
};

} // namespace rzd
