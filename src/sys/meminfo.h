// SPDX-License-Identifier: MIT
// Memory figures read from the lines of a meminfo file.
#pragma once

#include <cstdint>

namespace rzd {

class LineFile;

enum MemFigure : unsigned { kMemTotal, kMemFree, kMemCached, kMemBuffers, kMemFigureCount };

// Reads the four figures from file; the wanted one, converted to unit (2 KiB,
// 3 MiB, else bytes), through out. 0, or UTIL_ERR_FILE_READ when any of the
// four is missing (out then untouched).
unsigned int ReadMemFigure(LineFile &file, MemFigure wanted, unsigned int unit, uint64_t *out);

} // namespace rzd
