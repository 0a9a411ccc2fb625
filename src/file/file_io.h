// SPDX-License-Identifier: MIT
// Path canonicalisation and the stream steps shared by the whole-file
// readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rzd {

inline constexpr size_t kPathBufSize = 4096; // 4095 characters and the NUL

// Resolves path (symbolic links, "." and "..") into out. With allowMissing a
// path that does not exist yet (ENOENT) is kept as given, so writers can
// create it. 0, UTIL_ERR_PATH_INVALID, or UTIL_ERR_PARA_INVALID when the
// result does not fit.
uint32_t ResolvePath(const char *path, bool allowMissing, char (&out)[kPathBufSize]);

// Opens an existing file for reading and measures it. Null (nothing left
// open) when path is null, does not resolve, or cannot be opened or sized.
FILE *OpenForReading(const char *path, long &size);

// Reads the bytes [start, end) into buf and terminates them with a NUL at
// buf[end - start]. False for an empty or inverted range, a failed seek or a
// short read.
bool ReadRange(FILE *stream, char *buf, long end, long start);

} // namespace rzd
