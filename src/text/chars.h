// SPDX-License-Identifier: MIT
// Byte classes shared by the text families. Locale-independent on purpose:
// bytes of 0x80 and above are never white space or control characters.
#pragma once

namespace rzd {

// Tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace rzd
