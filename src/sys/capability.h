// SPDX-License-Identifier: MIT
// Per-application capability masks: the built-in list of applications run
// under the capability scheme and the device-wide mask file.
#pragma once

#include <cstdint>

namespace rzd {

// Capabilities 0 to 37 are the ones granted or dropped; higher bits of a
// configured mask are ignored.
inline constexpr unsigned kCapCount = 38;

inline constexpr bool CapInMask(uint64_t mask, unsigned cap)
{
    return ((mask >> cap) & 1u) != 0;
}

// Looks appName up in "/etc/routercapinfo" ("name = mask" lines, first match
// wins). 0 with *mask set when found; 1 otherwise (*mask then 0 unless an
// argument was null).
unsigned GetConfiguredCapMask(const char *appName, uint64_t *mask);

class LineFile;
// The same lookup over the lines of an open capability file.
unsigned FindCapMask(LineFile &file, const char *appName, uint64_t *mask);

} // namespace rzd
