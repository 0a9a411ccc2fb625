// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// link must stay the first member. Node and ValueOf convert between an Item and its UtilListNode
// by pointer identity alone.
struct Item {
    UtilListNode link;
    int value;
};

Item *NewItem(int value)
{
    // calloc zeroes link, so a new node starts out unlinked, with next null.
    auto *item = static_cast<Item *>(calloc(1, sizeof(Item)));
    item->value = value;
    return item;
}

UtilListNode *Node(Item *item) { return &item->link; }
// This cast is only valid because link sits at offset zero of Item.
int ValueOf(UtilListNode *node) { return reinterpret_cast<Item *>(node)->value; }

// Follows next pointers from first until null and collects each value in list order. An empty list
// gives an empty vector.
std::vector<int> Values(UtilListNode *first)
{
    std::vector<int> out;
    for (; first != nullptr; first = first->next)
        out.push_back(ValueOf(first));
    return out;
}

class ListTest : public ::testing::Test {
protected:
    // Runs after each test on whatever is still linked at head. Tests that unlink nodes themselves
    // must leave head consistent.
    void TearDown() override { ZAN_ListDeleteAll(head, nullptr); }
    Item *Append(int value)
    {
        Item *item = NewItem(value);
        // A failed append also fails the test, so later expectations can rely on the item being
        // linked.
        EXPECT_EQ(0, ZAN_ListAppend(&head, Node(item)));
        return item;
    }
    UtilListNode *head = nullptr;
};

TEST_F(ListTest, AppendKeepsOrderAndIgnoresDuplicates)
{
    EXPECT_EQ(0u, ZAN_ListGetCount(nullptr));
    Item *first = Append(1);
    Append(2);
    // Appending a node that is already linked returns 0 but adds nothing; the values stay {1, 2}.
    EXPECT_EQ(0, ZAN_ListAppend(&head, Node(first)));
    EXPECT_EQ((std::vector<int>{1, 2}), Values(head));
    // A null head pointer or a null node is refused with -1.
    EXPECT_EQ(-1, ZAN_ListAppend(nullptr, Node(first)));
    EXPECT_EQ(-1, ZAN_ListAppend(&head, nullptr));
}

TEST_F(ListTest, LimitCountsNodesAlreadyPresent)
{
    Append(1);
    Append(2);
    Item *third = NewItem(3), *fourth = NewItem(4);
    // Nodes already present count toward the limit. With 2 present and limit 2 the third is still
    // accepted; with 3 present the fourth is refused, so the list ends at 3.
    EXPECT_EQ(0, ZAN_ListLimitAppend(&head, Node(third), 2));
    EXPECT_EQ(-1, ZAN_ListLimitAppend(&head, Node(fourth), 2));
    EXPECT_EQ(3u, ZAN_ListGetCount(head));
    // fourth was never linked, so TearDown cannot reach it and the test frees it.
    free(fourth);
}

// Counts calls of the release callback. Each test resets it to 0 before use.
int g_released;
void CountRelease(UtilListNode *) { ++g_released; }

TEST_F(ListTest, DeleteItemUnlinksReleasesAndUpdatesHead)
{
    Item *a = Append(1);
    Append(2);
    Item *stranger = NewItem(9);
    g_released = 0;
    ZAN_ListDeleteItem(&head, Node(stranger), CountRelease); // not in the list: untouched
    EXPECT_EQ(0, g_released);
    // stranger was never linked, so only the test can free it.
    free(stranger);

    // Removing the head node calls release exactly once and moves head to the next node, value 2.
    ZAN_ListDeleteItem(&head, Node(a), CountRelease);
    EXPECT_EQ(1, g_released);
    EXPECT_EQ((std::vector<int>{2}), Values(head));

    // A null release callback is accepted. Removing the only node left must clear head.
    ZAN_ListDeleteItem(&head, head, nullptr);
    EXPECT_EQ(nullptr, head);
}

TEST_F(ListTest, DeleteItemExLeavesNodeToCaller)
{
    Append(1);
    Item *middle = Append(2);
    Append(3);
    // The neighbours are joined, so 1 now links to 3, and no release is called for middle.
    ZAN_ListDeleteItemEx(&head, Node(middle));
    EXPECT_EQ((std::vector<int>{1, 3}), Values(head));
    EXPECT_EQ(2, middle->value); // still ours to free
    free(middle);
}

TEST_F(ListTest, DeleteAllReleasesEveryNode)
{
    Append(1);
    Append(2);
    Append(3);
    g_released = 0;
    // DeleteAll receives head by value and cannot clear it, so the test resets head itself before
    // TearDown runs.
    ZAN_ListDeleteAll(head, CountRelease);
    head = nullptr;
    EXPECT_EQ(3, g_released);
}

// Matches when the node's value equals the int that key points to.
int MatchValue(UtilListNode *node, void *key) { return ValueOf(node) == *static_cast<int *>(key); }

TEST_F(ListTest, FindReturnsFirstMatch)
{
    Append(5);
    Item *firstSeven = Append(7);
    Append(7);
    int key = 7;
    // Two nodes hold 7; the first in list order is the one returned.
    EXPECT_EQ(Node(firstSeven), ZAN_ListFindItem(head, &key, MatchValue));
    key = 8;
    EXPECT_EQ(nullptr, ZAN_ListFindItem(head, &key, MatchValue));
    // With no match callback, nothing is found.
    EXPECT_EQ(nullptr, ZAN_ListFindItem(head, &key, nullptr));
}

int StopOnSecond(UtilListNode *, void *arg)
{
    int &visits = *static_cast<int *>(arg);
    // Returns 0 on the first visit, so iteration continues, and 7 on the second.
    return ++visits == 2 ? 7 : 0;
}

TEST_F(ListTest, IterateStopsWithCallbackValue)
{
    Append(1);
    Append(2);
    Append(3);
    int visits = 0;
    // Iteration stops at the first nonzero callback result and returns it. visits stays at 2, so
    // the third node is never visited.
    EXPECT_EQ(7, ZAN_ListIterateItem(head, &visits, StopOnSecond));
    EXPECT_EQ(2, visits);
    // A null callback or a null list gives 0.
    EXPECT_EQ(0, ZAN_ListIterateItem(head, &visits, nullptr));
    EXPECT_EQ(0, ZAN_ListIterateItem(nullptr, &visits, StopOnSecond));
}

} // namespace
