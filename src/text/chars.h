// Byte classes shared by the text families. Locale-independent on purpose:
// bytes of 0x80 and above are never white space or control characters.
#pragma once

namespace rzd {

// Tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace rzd
