// SPDX-License-Identifier: MIT
// The idle share read from the lines of a `top` output.
#pragma once

namespace rzd {

class LineFile;

// The whole percent after "nice" on the first line holding that word: 0 with
// *idle set (at most 100), or 0x026F0007 when there is no usable figure
// (*idle then untouched).
unsigned int ReadIdleShare(LineFile &file, unsigned *idle);

} // namespace rzd
