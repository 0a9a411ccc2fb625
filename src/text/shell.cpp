// SPDX-License-Identifier: MIT
// Shell-safe strings: quoting a value into one literal shell word, and
// refusing values that hold a character with a meaning to the shell.
#include "ririzodizi.h"

#include "base/arg_separator.h"

#include <array>
#include <cstring>
#include <string_view>

namespace rzd {
namespace {

// The characters that end, join, redirect, expand or escape a shell word.
// Tab, CR, globbing and grouping characters are deliberately not in the set.
constexpr std::string_view kShellSpecial = " '\"|&;$><`\\\n!";

constexpr std::array<bool, 256> MakeSpecialTable()
{
    std::array<bool, 256> table{};
    for (char c : kShellSpecial)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> kIsSpecial = MakeSpecialTable();

// Writes the three-character quoted form of c at out: an apostrophe goes
// inside double quotes, anything else inside apostrophes.
void QuoteChar(char c, char *out)
{
    const char quote = (c == '\'') ? '"' : '\'';
    out[0] = quote;
    out[1] = c;
    out[2] = quote;
}

// Quotes the first n characters of source into dest and terminates it.
void QuoteInto(const char *source, size_t n, char *dest)
{
    for (size_t i = 0; i < n; ++i)
        QuoteChar(source[i], dest + 3 * i);
    dest[3 * n] = '\0';
}

} // namespace
} // namespace rzd

extern "C" {

unsigned int ZAN_UTIL_ConvertStrToShellStr(const char *source, char *destination)
{
    if (source == nullptr || destination == nullptr)
        return 0;
    rzd::QuoteInto(source, strlen(source), destination);
    return 1;
}

unsigned int ZAN_UTIL_SaveConvertStrToShellStr(const char *source, char *destination, unsigned int size)
{
    if (source == nullptr || destination == nullptr || size <= 3)
        return 0;
    const size_t length = strlen(source);
    if (length >= size)
        return 0;
    // Whole characters only: each takes three bytes and the NUL must fit.
    const size_t fits = (size - 1) / 3;
    rzd::QuoteInto(source, length < fits ? length : fits, destination);
    return 1;
}

unsigned int ZAN_VALID_HasSpecialChar(const char *text)
{
    if (text == nullptr)
        return 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (rzd::kIsSpecial[static_cast<unsigned char>(*p)])
            return 1;
    }
    return 0;
}

unsigned int ZAN_VALID_CmdArgs(const char *argument)
{
    if (argument == nullptr || ZAN_VALID_HasSpecialChar(argument) != 0)
        return 0;
    // The library's own parser, not a shell, reads the line the value goes
    // into; a byte it splits at would turn the value into two arguments.
    for (const char *p = argument; *p != '\0'; ++p) {
        if (rzd::IsArgSeparator(static_cast<unsigned char>(*p)))
            return 0;
    }
    return 1;
}

char *ZAN_GNU_StrCaseStr(const char *haystack, const char *needle)
{
    return const_cast<char *>(strcasestr(haystack, needle));
}

} // extern "C"
