// SPDX-License-Identifier: MIT
// Name/number translation through caller-owned tables, read only: pair
// arrays ended by a null name, and two-part tables (a counted array whose
// positions are the indexes, then an optional null-ended continuation).
#include "ririzodizi.h"

#include <climits>
#include <cstring>
#include <strings.h>

namespace rzd {
namespace {

// A negative count describes no entries; it is taken as 0 so that index
// arithmetic on the second part cannot overflow.
int EntriesOf(int count) { return count < 0 ? 0 : count; }

bool NamesEqual(const char *a, const char *b, bool caseSensitive)
{
    return (caseSensitive ? strcmp(a, b) : strcasecmp(a, b)) == 0;
}

} // namespace
} // namespace rzd

extern "C" {

const char *ZAN_UTIL_StrIdxArrayGetStrByIdx(int index, const UtilStrIdxPair *pairs)
{
    if (pairs == nullptr || index < 0)
        return nullptr;
    for (const UtilStrIdxPair *p = pairs; p->name != nullptr; ++p) {
        if (p->index == index)
            return p->name;
    }
    return nullptr;
}

const char *ZAN_UTIL_GetStrByIdx(int index, const UtilStrIdxPair *pairs)
{
    return ZAN_UTIL_StrIdxArrayGetStrByIdx(index, pairs);
}

int ZAN_UTIL_StrIdxArrayGetIdxByStr(const char *name, const UtilStrIdxPair *pairs)
{
    if (name == nullptr || pairs == nullptr)
        return -1;
    for (const UtilStrIdxPair *p = pairs; p->name != nullptr; ++p) {
        if (strcmp(p->name, name) == 0)
            return p->index;
    }
    return -1;
}

int ZAN_UTIL_GetIdxByStr(const char *name, const UtilStrIdxPair *pairs)
{
    return ZAN_UTIL_StrIdxArrayGetIdxByStr(name, pairs);
}

const char *ZAN_UTIL_GetStrFromIdx(int index, const char *const *first, int count,
                                   const char *const *second)
{
    if (first == nullptr || index < 0)
        return "";
    count = rzd::EntriesOf(count);
    if (index < count)
        return first[index];
    if (second == nullptr)
        return "";
    const int wanted = index - count;
    for (int j = 0; second[j] != nullptr; ++j) {
        if (j == wanted)
            return second[j];
    }
    return "";
}

int ZAN_UTIL_GetIdxFromStrEx(const char *name, const char *const *first, int count,
                             const char *const *second, int caseSensitive)
{
    if (name == nullptr)
        return -1;
    count = rzd::EntriesOf(count);
    // The first part ends at count or at its first null entry.
    for (int i = 0; first != nullptr && i < count && first[i] != nullptr; ++i) {
        if (rzd::NamesEqual(first[i], name, caseSensitive != 0))
            return i;
    }
    if (second == nullptr)
        return -1;
    for (int j = 0; second[j] != nullptr && j < INT_MAX - count; ++j) {
        if (rzd::NamesEqual(second[j], name, caseSensitive != 0))
            return count + j;
    }
    return -1;
}

int ZAN_UTIL_GetIdxFromStr(const char *name, const char *const *first, int count,
                           const char *const *second)
{
    return ZAN_UTIL_GetIdxFromStrEx(name, first, count, second, 0);
}

} // extern "C"
