// SPDX-License-Identifier: MIT
// Bounds-checked memory and formatting: the library's own small layer with
// the semantics daemons know from bounds-checked C libraries. Internal only
// (C++ names, hidden), so it never clashes with a daemon linking a real one.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace rzd {

// 0 on success. A null destination or a count above destSize is refused
// and nothing is written.
int memset_s(void *dest, size_t destSize, int byte, size_t count);
// 0 on success. Null pointers or a count above destSize are refused and
// nothing is written. Overlapping areas are copied correctly.
int memcpy_s(void *dest, size_t destSize, const void *src, size_t count);

// Overwrites size bytes of a heap block with zeros, then frees it, so that
// secrets and user data do not linger in freed memory. Null: nothing.
void WipeAndFree(void *block, size_t size);

// Formats at most min(count, destSize - 1) characters and always terminates
// dest. Returns the number of characters written, or -1 when the text had to
// be cut (the cut text stays in dest) or could not be formatted (dest empty).
int vsnprintf_s(char *dest, size_t destSize, size_t count, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));
int snprintf_s(char *dest, size_t destSize, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// A destination for a %s, %[ or %c conversion of sscanf_s.
struct ScanBuf {
    char *data;
    size_t size;
};
template <size_t N> constexpr ScanBuf scan_buf(char (&array)[N]) { return {array, N}; }

// One argument of sscanf_s: a pointer for numeric conversions and %n, a
// ScanBuf for string conversions.
struct ScanArg {
    void *ptr;
    size_t size;
    bool isBuf;
    template <typename T> ScanArg(T *p) : ptr(p), size(0), isBuf(false) {}
    ScanArg(ScanBuf b) : ptr(b.data), size(b.size), isBuf(true) {}
};

int sscanf_s_core(const char *src, const char *format, const ScanArg *args, size_t count);

// sscanf with every string conversion bounded by its buffer: %s and %[ must
// fit with their NUL, %c its width. A conversion that does not fit, or a
// string conversion given no ScanBuf, fails and ends the scan. Returns the
// number of assignments, or EOF when the input ended before the first one.
template <typename... Args> int sscanf_s(const char *src, const char *format, Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return sscanf_s_core(src, format, nullptr, 0);
    } else {
        const ScanArg list[] = {ScanArg(args)...};
        return sscanf_s_core(src, format, list, sizeof...(Args));
    }
}

} // namespace rzd
