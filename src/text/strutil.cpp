// SPDX-License-Identifier: MIT
// In-place string helpers: trimming, cutting a trailing line feed or dot,
// refusing climbing paths, case changes and control-character tests.
#include "ririzodizi.h"

#include "base/safe.h"
#include "text/chars.h"

#include <cctype>
#include <cstring>

namespace rzd {
namespace {

// Replaces every byte of a non-null text by map(byte); returns text.
char *MapBytes(char *text, int (*map)(int))
{
    if (text != nullptr) {
        for (char *p = text; *p != '\0'; ++p)
            *p = static_cast<char>(map(static_cast<unsigned char>(*p)));
    }
    return text;
}

} // namespace
} // namespace rzd

extern "C" {

char *ZAN_UTIL_StrTrim(char *text)
{
    if (text == nullptr || text[0] == '\0')
        return text;
    const size_t length = strlen(text);
    size_t first = 0;
    while (first < length && rzd::IsWhite(static_cast<unsigned char>(text[first])))
        ++first;
    size_t end = length; // one past the last non-white byte
    while (end > first && rzd::IsWhite(static_cast<unsigned char>(text[end - 1])))
        --end;
    const size_t kept = end - first;
    memmove(text, text + first, kept);
    // Clear the whole old tail so no stale bytes remain behind the NUL.
    memset(text + kept, 0, length - kept);
    return text;
}

void ZAN_UTIL_GetRidOfNewlineSign(const char *source, char *destination, unsigned int size)
{
    if (source == nullptr || destination == nullptr || size == 0)
        return;
    if (size == 1) {
        destination[0] = '\0';
        return;
    }
    // A copy cut short by the size keeps its last byte, line feed or not:
    // only a complete line loses its terminator.
    if (rzd::snprintf_s(destination, size, size - 1, "%s", source) <= 0)
        return;
    const size_t length = strlen(destination);
    if (length > 0 && destination[length - 1] == '\n')
        destination[length - 1] = '\0';
}

void ZAN_UTIL_GetRidOfLastdot(char *text, unsigned int length)
{
    if (text != nullptr && length != 0 && text[length - 1] == '.')
        text[length - 1] = '\0';
}

void ZAN_UTIL_StripSlashes(char *path)
{
    // "./" also covers "../": any component step of "." or ".." empties
    // the path, so it can neither climb nor be disguised.
    if (path != nullptr && strstr(path, "./") != nullptr)
        path[0] = '\0';
}

char *ZAN_STR_Upper(char *text)
{
    return rzd::MapBytes(text, toupper);
}

char *ZAN_STR_Lower(char *text)
{
    return rzd::MapBytes(text, tolower);
}

unsigned int ZAN_UTIL_IsContainsControlChar(const char *text)
{
    if (text == nullptr)
        return 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20)
            return 1;
    }
    return 0;
}

} // extern "C"
