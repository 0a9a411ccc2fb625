// SPDX-License-Identifier: MIT
// Decoding of a raw wait status into the signal and exit-code outputs that
// the wait and the launch entry points share.
#pragma once

namespace rzd {

// *signalOut: the terminating signal, or 0 when the child exited (the low 16
// bits in 1..255 mean a signal); *exitCodeOut: bits 8 to 15. Null outputs are
// skipped.
inline void DecodeWaitStatus(int status, int *signalOut, int *exitCodeOut)
{
    const int low = status & 0xFFFF;
    if (signalOut != nullptr)
        *signalOut = (low >= 1 && low <= 255) ? (status & 0x7F) : 0;
    if (exitCodeOut != nullptr)
        *exitCodeOut = (status >> 8) & 0xFF;
}

} // namespace rzd
