// SPDX-License-Identifier: MIT
// The bytes that end an unquoted argument of a command line. The parser
// splits at them, and argument validation refuses them so that a vetted
// value reaches the command as the one argument it was; both read this.
#pragma once

namespace rzd {

// Space and bytes 8 to 13: backspace, tab, line feed, vertical tab, form
// feed and carriage return.
constexpr bool IsArgSeparator(unsigned char c)
{
    return c == ' ' || (c >= 8 && c <= 13);
}

} // namespace rzd
