// SPDX-License-Identifier: MIT
// A small owner for a stdio stream: closes it on every path out of a scope.
#pragma once

#include <cstdio>

namespace rzd {

class StdioFile {
public:
    StdioFile() = default;
    explicit StdioFile(FILE *stream) : stream_(stream) {}
    ~StdioFile()
    {
        // Writers call Close() and check it; closing a read stream, or one
        // left on an error path, has nothing left to report.
        if (stream_ != nullptr)
            (void)fclose(stream_);
    }
    StdioFile(const StdioFile &) = delete;
    StdioFile &operator=(const StdioFile &) = delete;

    FILE *get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Hands the stream over to the caller.
    FILE *release()
    {
        FILE *stream = stream_;
        stream_ = nullptr;
        return stream;
    }
    // Closes now; false when the close (and the flush it implies) failed,
    // which is where a buffered write error usually shows.
    bool Close()
    {
        FILE *stream = release();
        return stream == nullptr || fclose(stream) == 0;
    }

private:
    FILE *stream_ = nullptr;
};

} // namespace rzd
