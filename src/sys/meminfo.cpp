// SPDX-License-Identifier: MIT
// Memory figures from "/proc/meminfo", converted to the unit a caller asks for.
#include "ririzodizi.h"

#include "sys/meminfo.h"

#include "sys/line_file.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Units of a figure, in the file and in a caller's request.
enum MemUnit : unsigned { kBytes = 1, kKibibytes = 2, kMebibytes = 3 };

// Tested in this order, each only until its figure is found. Keys
// match at the start of a line, so "SwapCached:" never counts as "Cached:".
constexpr std::array<const char *, rzd::kMemFigureCount> kKeys = {"MemTotal:", "MemFree:", "Cached:", "Buffers:"};

constexpr size_t kLineSize = 131; // lines of at most 130 characters

unsigned ShiftOf(unsigned unit)
{
    return unit == kKibibytes ? 10 : unit == kMebibytes ? 20 : 0;
}

unsigned UnitOfLine(const char *line)
{
    if (strstr(line, "kB") != nullptr)
        return kKibibytes;
    return strstr(line, "mB") != nullptr ? kMebibytes : kBytes;
}

// The number after the key, from the first decimal digit on, into *value.
// false when there is none or it overflows: the figure is then missing. A
// figure of 0 is a value (a device without block devices has no buffers).
bool ParseFigure(const char *text, uint64_t *value)
{
    text += strcspn(text, "0123456789");
    if (*text == '\0')
        return false;
    errno = 0;
    const unsigned long long parsed = strtoull(text, nullptr, 10);
    if (errno == ERANGE || parsed == UINT64_MAX)
        return false;
    *value = parsed;
    return true;
}

} // namespace

unsigned int rzd::ReadMemFigure(LineFile &file, MemFigure wanted, unsigned int unit, uint64_t *out)
{
    std::array<uint64_t, rzd::kMemFigureCount> figures{};
    std::array<bool, rzd::kMemFigureCount> found{};
    unsigned fileUnit = 0; // settled by the first line that matches a key
    char line[kLineSize];
    while (file.Next(line, sizeof line)) {
        for (unsigned i = 0; i < rzd::kMemFigureCount; ++i) {
            const size_t keyLen = strlen(kKeys[i]);
            if (found[i] || strncasecmp(line, kKeys[i], keyLen) != 0)
                continue;
            if (fileUnit == 0)
                fileUnit = UnitOfLine(line);
            found[i] = ParseFigure(line + keyLen, &figures[i]);
            break;
        }
    }
    for (bool figureFound : found) {
        if (!figureFound)
            return UTIL_ERR_FILE_READ;
    }
    *out = (figures[wanted] << ShiftOf(fileUnit)) >> ShiftOf(unit);
    return 0;
}

namespace {

unsigned int GetMemFigure(rzd::MemFigure wanted, unsigned int unit, uint64_t *out)
{
    if (unit == 0 || out == nullptr)
        return UTIL_ERR_PARA_INVALID;
    rzd::LineFile file("/proc/meminfo");
    if (!file.IsOpen())
        return UTIL_ERR_FILE_OPEN;
    return rzd::ReadMemFigure(file, wanted, unit, out);
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_GetTotalMem(unsigned int unit, uint64_t *out)
{
    return GetMemFigure(rzd::kMemTotal, unit, out);
}

unsigned int ZAN_UTIL_GetFreeMem(unsigned int unit, uint64_t *out)
{
    return GetMemFigure(rzd::kMemFree, unit, out);
}

unsigned int ZAN_UTIL_GetCached(unsigned int unit, uint64_t *out)
{
    return GetMemFigure(rzd::kMemCached, unit, out);
}

unsigned int ZAN_UTIL_GetBuffers(unsigned int unit, uint64_t *out)
{
    return GetMemFigure(rzd::kMemBuffers, unit, out);
}

} // extern "C"
