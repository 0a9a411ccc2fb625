// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: contract checks that stop the run where they
// fail, and the input bytes as a string or as a stream of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken contract is a finding like a crash: stop here so that libFuzzer
// saves the input.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition))                                                                          \
            __builtin_trap();                                                                      \
    } while (0)

namespace fuzz {

// Bytes copied into an allocation of their own with a NUL after them, so that
// a read past the end is caught. Inner NUL bytes stay.
class Bytes {
public:
    Bytes(const void *data, size_t size) : Bytes(data, size, nullptr, 0) {}
    // The two pieces one after the other (a known line before or after
    // fuzzed ones).
    Bytes(const void *a, size_t aSize, const void *b, size_t bSize)
        : size_(aSize + bSize), text_(static_cast<char *>(malloc(aSize + bSize + 1)))
    {
        if (aSize != 0)
            memcpy(text_, a, aSize);
        if (bSize != 0)
            memcpy(text_ + aSize, b, bSize);
        text_[size_] = '\0';
    }
    ~Bytes() { free(text_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;

    char *text() const { return text_; }
    size_t size() const { return size_; }
    // A stream reading exactly these bytes; the caller closes it before the
    // Bytes go. Null for no bytes.
    FILE *Open() const { return size_ == 0 ? nullptr : fmemopen(text_, size_, "r"); }

private:
    size_t size_;
    char *text_;
};

} // namespace fuzz
