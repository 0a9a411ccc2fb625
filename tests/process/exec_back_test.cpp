// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Cmds = std::vector<std::string>;

// The queue is process-wide: each test starts from an empty queue and uses
// group names of its own, since groups are never removed.
class ExecBackQueue : public ::testing::Test {
protected:
    void SetUp() override { Drain(); }
    void TearDown() override { Drain(); }

    // Takes every pending command off the queue, in service order.
    static Cmds Drain()
    {
        Cmds served;
        while (const char *cmd = ZAN_UTIL_GetFirstExecBackCmd()) {
            served.emplace_back(cmd);
            ZAN_UTIL_DelFirstExecBackCmd();
        }
        return served;
    }
};

TEST_F(ExecBackQueue, EmptyQueue)
{
    EXPECT_EQ(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
    ZAN_UTIL_DelFirstExecBackCmd();
    EXPECT_EQ(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
}

TEST_F(ExecBackQueue, GroupsInCreationOrderCommandsInArrivalOrder)
{
    EXEC_BACK_AppendCmd("order-A", "a1");
    EXEC_BACK_AppendCmd("order-B", "b1");
    EXEC_BACK_AppendCmd("order-A", "a2");
    EXEC_BACK_AppendCmd("order-A", "a2");
    EXPECT_EQ((Cmds{"a1", "a2", "a2", "b1"}), Drain());
}

TEST_F(ExecBackQueue, EmptiedGroupKeepsItsPlace)
{
    EXEC_BACK_AppendCmd("place-A", "a1");
    EXEC_BACK_AppendCmd("place-B", "b1");
    EXEC_BACK_AppendCmd("place-A", "a2");
    ZAN_UTIL_DelFirstExecBackCmd();
    ZAN_UTIL_DelFirstExecBackCmd();
    EXPECT_STREQ("b1", ZAN_UTIL_GetFirstExecBackCmd());
    EXEC_BACK_AppendCmd("place-A", "a3");
    EXPECT_EQ((Cmds{"a3", "b1"}), Drain());
}

TEST_F(ExecBackQueue, NullArgumentsQueueNothing)
{
    EXEC_BACK_AppendCmd(nullptr, "x");
    EXEC_BACK_AppendCmd("null-A", nullptr);
    EXPECT_EQ(nullptr, ZAN_UTIL_GetFirstExecBackCmd());
    // No group was created: a later group is served first.
    EXEC_BACK_AppendCmd("null-B", "b1");
    EXEC_BACK_AppendCmd("null-A", "a1");
    EXPECT_EQ((Cmds{"b1", "a1"}), Drain());
}

TEST_F(ExecBackQueue, QueueHoldsItsOwnCopy)
{
    char line[] = "echo 1";
    EXEC_BACK_AppendCmd("copy-A", line);
    line[0] = 'X';
    const char *first = ZAN_UTIL_GetFirstExecBackCmd();
    ASSERT_NE(nullptr, first);
    EXPECT_NE(line, first);
    EXPECT_STREQ("echo 1", first);
}

// Fails every allocation, or only those from the n-th on.
// A failed append is silent and queues nothing; a new group whose name could
// be copied stays, empty, in the position it was created in.
TEST_F(ExecBackQueue, AllocationFailuresAreSilent)
{
    for (int succeeding : {0, 1, 2, 3, 4}) {
        const std::string group = "fail-" + std::to_string(succeeding);
        const std::string later = group + "-later";
        {
            rzd::test::AllocationFailure failure(succeeding);
            EXEC_BACK_AppendCmd(group.c_str(), "first");
        }
        EXEC_BACK_AppendCmd(later.c_str(), "later");
        EXEC_BACK_AppendCmd(group.c_str(), "second");
        // Group record, name, command record, command text.
        const bool groupKept = succeeding >= 2;
        Cmds expected;
        if (succeeding == 4)
            expected.push_back("first");
        if (groupKept)
            expected.push_back("second");
        expected.push_back("later");
        if (!groupKept)
            expected.push_back("second");
        EXPECT_EQ(expected, Drain()) << succeeding;
    }
}

} // namespace
