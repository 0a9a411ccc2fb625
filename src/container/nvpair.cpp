// SPDX-License-Identifier: MIT
// Name/value pairs: a list whose nodes own heap copies of name and value.
#include "ririzodizi.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lets the pair list use the generic list functions. The cast holds only because a UtilNvPair
// starts with its next link, which the assertion checks at compile time.
UtilListNode **AsListHead(UtilNvPair **head)
{
    static_assert(offsetof(UtilNvPair, next) == 0, "the link leads the record");
    return reinterpret_cast<UtilListNode **>(head);
}

// Frees only the name and value strings. ZAN_ListDeleteItem and ZAN_ListDeleteAll free the record
// itself after this callback returns.
void ReleasePair(UtilListNode *node)
{
    auto *pair = reinterpret_cast<UtilNvPair *>(node);
    if (pair == nullptr)
        return;
    free(pair->name);
    pair->name = nullptr;
    free(pair->value);
    pair->value = nullptr;
}

} // namespace

extern "C" {

UtilNvPair *ZAN_UTIL_NvPairFindByName(UtilNvPair *first, const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (UtilNvPair *p = first; p != nullptr; p = p->next) {
        if (p->name != nullptr && strcmp(p->name, name) == 0)
            return p;
    }
    return nullptr;
}

UtilNvPair *ZAN_UTIL_NvPairSet(UtilNvPair **head, const char *name, const char *value)
{
    // The value is copied before any lookup, so a failed copy leaves an existing pair unchanged.
    if (head == nullptr || name == nullptr || value == nullptr)
        return nullptr;
    char *valueCopy = strdup(value);
    if (valueCopy == nullptr)
        return nullptr;
    // An existing name keeps its record, name and position; only the value is swapped. Setting "a"
    // to "1" and then to "2" leaves one pair holding "2".
    if (UtilNvPair *pair = ZAN_UTIL_NvPairFindByName(*head, name); pair != nullptr) {
        free(pair->value);
        pair->value = valueCopy;
        return pair;
    }
    auto *pair = static_cast<UtilNvPair *>(calloc(1, sizeof(UtilNvPair)));
    // If the record or the name copy fails, both allocations are undone and nothing is linked.
    if (pair == nullptr || (pair->name = strdup(name)) == nullptr) {
        free(valueCopy);
        free(pair);
        return nullptr;
    }
    pair->value = valueCopy;
    // Appends at the tail. With limit 0 and non-null arguments, ZAN_ListAppend cannot fail.
    ZAN_ListAppend(AsListHead(head), reinterpret_cast<UtilListNode *>(pair));
    return pair;
}

char *ZAN_UTIL_NvPairGetValue(UtilNvPair *first, const char *name)
{
    UtilNvPair *pair = first == nullptr ? nullptr : ZAN_UTIL_NvPairFindByName(first, name);
    // The string still belongs to the pair. It stays valid until the value is replaced or the pair
    // is deleted.
    return pair == nullptr ? nullptr : pair->value;
}

void ZAN_UTIL_NvPairDelByName(UtilNvPair **head, const char *name)
{
    if (head == nullptr || name == nullptr)
        return;
    if (UtilNvPair *pair = ZAN_UTIL_NvPairFindByName(*head, name); pair != nullptr)
        ZAN_ListDeleteItem(AsListHead(head), reinterpret_cast<UtilListNode *>(pair), ReleasePair);
}

void ZAN_UTIL_NvPairDelAll(UtilNvPair *first)
{
    // After this call the caller's head points at freed records and must be reset.
    ZAN_ListDeleteAll(reinterpret_cast<UtilListNode *>(first), ReleasePair);
}

} // extern "C"
