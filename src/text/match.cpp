// SPDX-License-Identifier: MIT
// Match rules: the names of the four rules and applying a rule to a text.
#include "ririzodizi.h"

#include <cstring>
#include <strings.h>

namespace rzd {
namespace {

constexpr int kMatchNone = 4;

// The rule vocabulary in value order, ended by the row given for unknown names.
constexpr UtilStrIdxPair kMatchTypes[] = {
    {"Exact", 0}, {"Prefix", 1}, {"Suffix", 2}, {"Substring", 3}, {nullptr, kMatchNone},
};

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_GetMatchType(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    const UtilStrIdxPair *row = rzd::kMatchTypes;
    while (row->name != nullptr && strcasecmp(row->name, name) != 0)
        ++row;
    return row->index;
}

unsigned int ZAN_UTIL_CstrMatch(const char *text, const char *pattern, unsigned int matchType)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    const size_t textLength = strlen(text);
    const size_t patternLength = strlen(pattern);
    if (textLength < patternLength)
        return 0;
    bool matched = false;
    switch (matchType) {
    case 0:
        matched = textLength == patternLength && memcmp(text, pattern, patternLength) == 0;
        break;
    case 1:
        matched = memcmp(text, pattern, patternLength) == 0;
        break;
    case 2:
        matched = memcmp(text + textLength - patternLength, pattern, patternLength) == 0;
        break;
    case 3:
        matched = strstr(text, pattern) != nullptr;
        break;
    default:
        break;
    }
    return matched ? 1 : 0;
}

} // extern "C"
