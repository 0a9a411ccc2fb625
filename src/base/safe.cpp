// SPDX-License-Identifier: MIT
#include "base/safe.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rzd {

// Returns -1 and writes nothing when dest is null or count exceeds destSize; a count of 0 with a
// valid dest returns 0 and touches no byte.
int memset_s(void *dest, size_t destSize, int byte, size_t count)
{
    if (dest == nullptr || count > destSize)
        return -1;
    // volatile stores so that wiping a buffer before free is not elided
    auto *p = static_cast<volatile unsigned char *>(dest);
    for (size_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>(byte);
    return 0;
}

int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    if (dest == nullptr || src == nullptr || count > destSize)
        return -1;
    // memmove rather than memcpy, so overlapping source and destination ranges are still copied
    // correctly.
    memmove(dest, src, count);
    return 0;
}

void WipeAndFree(void *block, size_t size)
{
    if (block == nullptr)
        return;
    // Size serves as both capacity and count, so the check in memset_s always passes and size must
    // not exceed the block's real allocation.
    memset_s(block, size, 0, size);
    free(block);
}

int vsnprintf_s(char *dest, size_t destSize, size_t count, const char *format, va_list args)
{
    if (dest == nullptr || destSize == 0)
        return -1;
    if (format == nullptr) {
        dest[0] = '\0';
        return -1;
    }
    // Output is capped by both count and the room left for the terminator: destSize 10 and count
    // 20 give limit 9, so vsnprintf gets 10 bytes.
    const size_t limit = count < destSize - 1 ? count : destSize - 1;
    const int n = vsnprintf(dest, limit + 1, format, args);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    // Truncation returns -1 even though dest still holds the first limit characters and a
    // terminator; otherwise n is the length written.
    return static_cast<size_t>(n) > limit ? -1 : n;
}

int snprintf_s(char *dest, size_t destSize, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsnprintf_s(dest, destSize, count, format, args);
    va_end(args);
    return n;
}

namespace {

// One conversion of a scan format, split into the pieces needed to rebuild
// it with a bounded width.
struct Conversion {
    bool suppress = false;
    size_t width = 0; // 0: none given
    // Up to two length modifier characters plus a terminator, such as "ll" or "hh".
    char length[3] = {};
    char conv = 0;
    // Points at the '[' in the format, and setLen counts through the closing ']', so the set is
    // copied verbatim without needing a terminator.
    const char *set = nullptr; // "[...]" of a %[ conversion
    size_t setLen = 0;
};

// Parses the conversion starting after '%'; returns the character after it,
// or null when the format is malformed.
const char *ParseConversion(const char *f, Conversion &c)
{
    if (*f == '*') {
        c.suppress = true;
        ++f;
    }
    while (isdigit(static_cast<unsigned char>(*f))) {
        c.width = c.width * 10 + static_cast<size_t>(*f - '0');
        // Any width above 100000 counts as malformed, which keeps the later size_t arithmetic
        // small.
        if (c.width > 100000)
            return nullptr;
        ++f;
    }
    size_t n = 0;
    // At most two length characters are taken, so a third one, as in "%lll", becomes the
    // conversion character.
    while (strchr("hlLjztq", *f) != nullptr && *f != '\0' && n < 2)
        c.length[n++] = *f++;
    c.conv = *f;
    if (c.conv == '\0')
        return nullptr;
    if (c.conv == '[') {
        const char *end = f + 1;
        // A ']' right after '[' or '[^' belongs to the set, so the closing bracket is searched for
        // after it: "%[]a]" has the set "]a".
        if (*end == '^')
            ++end;
        if (*end == ']')
            ++end;
        end = strchr(end, ']');
        if (end == nullptr)
            return nullptr;
        c.set = f;
        c.setLen = static_cast<size_t>(end - f) + 1;
        return end + 1;
    }
    return f + 1;
}

bool Append(char *out, size_t size, size_t &len, const char *text, size_t n)
{
    // Bytes are added only if they and a terminator fit; on refusal out and len are unchanged and
    // the caller gives up.
    if (len + n >= size)
        return false;
    memcpy(out + len, text, n);
    len += n;
    out[len] = '\0';
    return true;
}

// Rebuilds "%[*][width]<length><conv>" into out at len.
bool AppendConversion(char *out, size_t size, size_t &len, const Conversion &c, size_t width)
{
    char head[32];
    const int n = snprintf(head, sizeof head, "%%%s", c.suppress ? "*" : "");
    if (!Append(out, size, len, head, static_cast<size_t>(n)))
        return false;
    if (width != 0) {
        const int w = snprintf(head, sizeof head, "%zu", width);
        if (!Append(out, size, len, head, static_cast<size_t>(w)))
            return false;
    }
    if (!Append(out, size, len, c.length, strlen(c.length)))
        return false;
    // A %[ conversion carries its bracketed set in place of the single conversion character.
    if (c.conv == '[')
        return Append(out, size, len, c.set, c.setLen);
    return Append(out, size, len, &c.conv, 1);
}

// True when the string conversion that stopped at `next` would have gone on.
bool TokenContinues(const Conversion &c, const char *next)
{
    if (*next == '\0')
        return false;
    if (c.conv == 's')
        return !isspace(static_cast<unsigned char>(*next));
    // For %[ the next byte is rescanned against the same set with width 1: "%1[a-z]" matching
    // means the input would have gone on.
    char probe[64] = "%1";
    size_t len = 2;
    char one[2];
    if (!Append(probe, sizeof probe, len, c.set, c.setLen))
        return true; // cannot tell: treat as not fitting
    return sscanf(next, probe, one) == 1;
}

} // namespace

// Each conversion runs as its own sscanf over a small format made of the literal text before it,
// the rebuilt conversion and a trailing %n. pos advances by what %n reports. The result counts
// only assigned, non-suppressed conversions, or EOF when input ends before the first one.
int sscanf_s_core(const char *src, const char *format, const ScanArg *args, size_t count)
{
    if (src == nullptr || format == nullptr)
        return EOF;
    size_t pos = 0;
    size_t argi = 0;
    int assigned = 0;
    const char *f = format;
    for (;;) {
        // Literal text up to the next real conversion travels with it.
        char mini[512];
        size_t len = 0;
        mini[0] = '\0';
        // A "%%" pair is literal and is copied as two bytes, so it never starts a conversion.
        while (*f != '\0' && !(f[0] == '%' && f[1] != '%')) {
            const size_t n = f[0] == '%' ? 2 : 1;
            if (!Append(mini, sizeof mini, len, f, n))
                return assigned;
            f += n;
        }
        if (*f == '\0')
            return assigned;
        Conversion c;
        f = ParseConversion(f + 1, c);
        if (f == nullptr)
            return assigned;

        // consumed stays -1 when sscanf stops before reaching %n, which is how a failed match or a
        // literal mismatch is detected.
        int consumed = -1;
        int result;
        if (c.conv == 'n') {
            if (!Append(mini, sizeof mini, len, "%n", 2))
                return assigned;
            result = sscanf(src + pos, mini, &consumed);
            if (consumed < 0)
                return assigned == 0 && result == EOF ? EOF : assigned;
            // The stored value is the offset from the start of src, not from pos, matching what
            // one sscanf over the whole input would report.
            if (!c.suppress) {
                if (argi >= count || args[argi].isBuf)
                    return assigned;
                *static_cast<int *>(args[argi++].ptr) = static_cast<int>(pos) + consumed;
            }
            pos += static_cast<size_t>(consumed);
            continue;
        }

        const bool isString = c.conv == 's' || c.conv == '[' || c.conv == 'c';
        size_t width = c.width;
        bool checkOverflow = false;
        void *target = nullptr;
        ScanBuf buf{};
        if (!c.suppress) {
            // String conversions must take a buffer entry and all others a plain pointer; a
            // mismatch or running out of arguments ends the scan.
            if (argi >= count || args[argi].isBuf != isString)
                return assigned;
            target = args[argi].ptr;
            if (isString) {
                buf = {static_cast<char *>(args[argi].ptr), args[argi].size};
                // Length modifiers on string conversions, such as %ls, are refused, as is a buffer
                // with no data or no size.
                if (c.length[0] != '\0' || buf.data == nullptr || buf.size == 0)
                    return assigned;
                if (c.conv == 'c') {
                    // %c writes no terminator, so its width, 1 when none is given, may fill the
                    // whole buffer.
                    if ((width == 0 ? 1 : width) > buf.size)
                        return assigned;
                } else if (width == 0 || width > buf.size - 1) {
                    // A one-byte buffer holds only the terminator, so %s or %[ could store
                    // nothing.
                    if (buf.size == 1)
                        return assigned;
                    // The width is clamped to leave room for the terminator: a 16-byte buffer
                    // gives %15s. Because the format asked for more or for no limit, overflow is
                    // checked after the scan.
                    width = buf.size - 1;
                    checkOverflow = true;
                }
            }
            ++argi;
        }
        if (!AppendConversion(mini, sizeof mini, len, c, width) ||
            !Append(mini, sizeof mini, len, "%n", 2))
            return assigned;
        result = c.suppress ? sscanf(src + pos, mini, &consumed)
                            : sscanf(src + pos, mini, target, &consumed);
        if (consumed < 0)
            return assigned == 0 && result == EOF ? EOF : assigned;
        // If the clamped conversion stopped only at the width, the token did not fit: the buffer
        // is emptied and the scan ends without counting it.
        if (checkOverflow && TokenContinues(c, src + pos + consumed)) {
            buf.data[0] = '\0';
            return assigned;
        }
        if (!c.suppress)
            ++assigned;
        // pos moves past both the matched literal text and the conversion, so the next piece scans
        // from there.
        pos += static_cast<size_t>(consumed);
    }
}

} // namespace rzd
