// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class NvPairTest : public ::testing::Test {
protected:
    // Deletes every pair still at head after each test. Tests that clear the list themselves leave
    // head null.
    void TearDown() override { ZAN_UTIL_NvPairDelAll(head); }
    UtilNvPair *head = nullptr;
};

TEST_F(NvPairTest, SetReplacesValueInPlace)
{
    UtilNvPair *first = ZAN_UTIL_NvPairSet(&head, "wan", "up");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, ZAN_UTIL_NvPairSet(&head, "lan", "down"));
    // Setting a name that already exists returns the same pair with its value replaced, rather
    // than adding a second pair.
    EXPECT_EQ(first, ZAN_UTIL_NvPairSet(&head, "wan", "down"));
    EXPECT_STREQ("down", ZAN_UTIL_NvPairGetValue(head, "wan"));
    // Pairs are counted through the list routines via a cast, so a pair must be usable as a list
    // node. There are two pairs, not three.
    EXPECT_EQ(2u, ZAN_ListGetCount(reinterpret_cast<UtilListNode *>(head)));
    EXPECT_EQ(first, head); // replacing does not move the pair
}

TEST_F(NvPairTest, NamesAreCaseSensitiveAndEmptyValuesKept)
{
    // Names differing only in case make separate pairs.
    ZAN_UTIL_NvPairSet(&head, "Name", "a");
    ZAN_UTIL_NvPairSet(&head, "name", "");
    EXPECT_STREQ("a", ZAN_UTIL_NvPairGetValue(head, "Name"));
    // An empty value is stored and returned as "" rather than null.
    EXPECT_STREQ("", ZAN_UTIL_NvPairGetValue(head, "name"));
    // A name with no pair, or a null list, gives null.
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairGetValue(head, "NAME"));
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairGetValue(nullptr, "name"));
}

TEST_F(NvPairTest, NullArgumentsAreRefused)
{
    // A null head pointer, name or value is each refused with null, and the list stays empty.
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairSet(nullptr, "a", "b"));
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairSet(&head, nullptr, "b"));
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairSet(&head, "a", nullptr));
    EXPECT_EQ(nullptr, head);
    EXPECT_EQ(nullptr, ZAN_UTIL_NvPairFindByName(head, nullptr));
}

TEST_F(NvPairTest, DeleteByNameUpdatesHead)
{
    ZAN_UTIL_NvPairSet(&head, "a", "1");
    ZAN_UTIL_NvPairSet(&head, "b", "2");
    // Deleting an absent name changes nothing; both pairs remain.
    ZAN_UTIL_NvPairDelByName(&head, "absent");
    EXPECT_EQ(2u, ZAN_ListGetCount(reinterpret_cast<UtilListNode *>(head)));
    // Deleting the first pair must move head on to "b".
    ZAN_UTIL_NvPairDelByName(&head, "a");
    ASSERT_NE(nullptr, head);
    EXPECT_STREQ("b", head->name);
    ZAN_UTIL_NvPairDelByName(&head, "b");
    EXPECT_EQ(nullptr, head);
}

} // namespace
