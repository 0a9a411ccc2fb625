// SPDX-License-Identifier: MIT
// Splitting a command line into arguments in place: quotes and backslashes
// are resolved and each argument is written back over the text it came from.
#pragma once

#include "process/arg_vector.h"

namespace rzd {

// Tokenises text (modified in place) into args, which point into text.
// False for an unclosed quote, a double-quoted section that ends in a
// backslash at the end of the text, or a vector that cannot grow.
bool Tokenize(char *text, ArgVector &args);

// Space and bytes 9 to 13: skipped before an argument.
constexpr bool IsBlank(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

} // namespace rzd
