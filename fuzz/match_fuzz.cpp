// SPDX-License-Identifier: MIT
// Match rules and name tables. Input: a rule byte, then NUL-separated
// strings: the text, the pattern, and table entries. Rules must agree with
// their plain meaning; a table lookup by name finds the first equal entry and
// its index gives that entry back, and the pair lookups do the same.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include <strings.h>

#include <vector>

namespace {

bool RuleHolds(const char *text, const char *pattern, unsigned rule)
{
    const size_t t = strlen(text), p = strlen(pattern);
    switch (rule) {
    case 0:
        return strcmp(text, pattern) == 0;
    case 1:
        return strncmp(text, pattern, p) == 0;
    case 2:
        return t >= p && strcmp(text + t - p, pattern) == 0;
    case 3:
        return strstr(text, pattern) != nullptr;
    default:
        return false;
    }
}

void CheckRules(const char *text, const char *pattern, unsigned rule)
{
    FUZZ_REQUIRE(ZAN_UTIL_CstrMatch(text, pattern, rule) == (RuleHolds(text, pattern, rule) ? 1u : 0u));
    static const char *const kNames[] = {"Exact", "Prefix", "Suffix", "Substring"};
    int expected = text[0] == '\0' ? 0 : 4;
    for (int i = 0; i < 4 && expected == 4; ++i)
        expected = strcasecmp(text, kNames[i]) == 0 ? i : 4;
    FUZZ_REQUIRE(ZAN_UTIL_GetMatchType(text) == expected);
}

// first[0..count) then second up to its null: every name found by name comes
// back by its index, at its first position (either case rule).
void CheckTwoPartTable(const std::vector<const char *> &entries, int count)
{
    std::vector<const char *> second(entries.begin() + count, entries.end());
    second.push_back(nullptr);
    const char *const *first = entries.data();
    for (size_t i = 0; i < entries.size(); ++i) {
        for (int sensitive = 0; sensitive < 2; ++sensitive) {
            const int index = ZAN_UTIL_GetIdxFromStrEx(entries[i], first, count, second.data(), sensitive);
            FUZZ_REQUIRE(index >= 0 && static_cast<size_t>(index) <= i);
            const char *back = ZAN_UTIL_GetStrFromIdx(index, first, count, second.data());
            FUZZ_REQUIRE(back == entries[index]);
            FUZZ_REQUIRE((sensitive ? strcmp(back, entries[i]) : strcasecmp(back, entries[i])) == 0);
            for (int j = 0; j < index; ++j)
                FUZZ_REQUIRE((sensitive ? strcmp(entries[j], entries[i]) : strcasecmp(entries[j], entries[i])) != 0);
        }
    }
    FUZZ_REQUIRE(*ZAN_UTIL_GetStrFromIdx(static_cast<int>(entries.size()), first, count, second.data()) == '\0');
}

// Pairs whose indexes are the entries' lengths: the first pair of a name or
// of an index wins.
void CheckPairs(const std::vector<const char *> &entries)
{
    std::vector<UtilStrIdxPair> pairs;
    for (const char *entry : entries)
        pairs.push_back({entry, static_cast<int>(strlen(entry))});
    pairs.push_back({nullptr, 0});
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t byName = 0, byIndex = 0;
        while (strcmp(entries[byName], entries[i]) != 0)
            ++byName;
        while (pairs[byIndex].index != pairs[i].index)
            ++byIndex;
        FUZZ_REQUIRE(ZAN_UTIL_GetIdxByStr(entries[i], pairs.data()) == pairs[byName].index);
        FUZZ_REQUIRE(ZAN_UTIL_GetStrByIdx(pairs[i].index, pairs.data()) == entries[byIndex]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1024)
        return 0;
    const fuzz::Bytes strings(data + 1, size - 1);
    std::vector<const char *> parts;
    for (size_t at = 0; at <= strings.size(); at += strlen(strings.text() + at) + 1)
        parts.push_back(strings.text() + at);
    if (parts.size() > 64)
        return 0; // the checks compare every pair of entries
    const unsigned rule = data[0] % 6;
    CheckRules(parts[0], parts.size() > 1 ? parts[1] : "", rule);
    if (parts.size() > 1)
        CheckRules(parts[1], parts[0], rule);
    const int count = static_cast<int>(data[0] / 6) % (static_cast<int>(parts.size()) + 1);
    CheckTwoPartTable(parts, count);
    CheckPairs(parts);
    return 0;
}
