// SPDX-License-Identifier: MIT
// Intrusive singly linked list: the functions relink and walk nodes; the
// caller allocates them and embeds UtilListNode as their first field.
#include "ririzodizi.h"

#include <cstdlib>

extern "C" {

unsigned int ZAN_ListGetCount(UtilListNode *first)
{
    unsigned int count = 0;
    for (UtilListNode *n = first; n != nullptr; n = n->next)
        ++count;
    return count;
}

int ZAN_ListLimitAppend(UtilListNode **head, UtilListNode *node, unsigned int limit)
{
    if (head == nullptr || node == nullptr)
        return -1;
    unsigned int count = 0;
    UtilListNode **link = head;
    for (; *link != nullptr; link = &(*link)->next) {
        if (*link == node)
            return 0;
        ++count;
    }
    // The limit counts the nodes already present, so a list grows to limit + 1.
    if (limit != 0 && count > limit)
        return -1;
    *link = node;
    return 0;
}

int ZAN_ListAppend(UtilListNode **head, UtilListNode *node)
{
    return ZAN_ListLimitAppend(head, node, 0);
}

// Unlinks node when present; the node's own next is left as it was.
static bool Unlink(UtilListNode **head, UtilListNode *node)
{
    for (UtilListNode **link = head; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return true;
        }
    }
    return false;
}

void ZAN_ListDeleteItem(UtilListNode **head, UtilListNode *node, UtilListFreeFn release)
{
    if (head == nullptr || node == nullptr || !Unlink(head, node))
        return;
    if (release != nullptr)
        release(node);
    free(node);
}

void ZAN_ListDeleteItemEx(UtilListNode **head, UtilListNode *node)
{
    if (head != nullptr && node != nullptr)
        Unlink(head, node);
}

void ZAN_ListDeleteAll(UtilListNode *first, UtilListFreeFn release)
{
    while (first != nullptr) {
        UtilListNode *next = first->next;
        if (release != nullptr)
            release(first);
        free(first);
        first = next;
    }
}

UtilListNode *ZAN_ListFindItem(UtilListNode *first, void *key, UtilListMatchFn match)
{
    if (match == nullptr)
        return nullptr;
    for (UtilListNode *n = first; n != nullptr; n = n->next) {
        if (match(n, key) != 0)
            return n;
    }
    return nullptr;
}

int ZAN_ListIterateItem(UtilListNode *first, void *arg, UtilListVisitFn visit)
{
    if (visit == nullptr)
        return 0;
    for (UtilListNode *n = first; n != nullptr; n = n->next) {
        if (int stop = visit(n, arg); stop != 0)
            return stop;
    }
    return 0;
}

} // extern "C"
