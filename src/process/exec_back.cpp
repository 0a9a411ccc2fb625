// SPDX-License-Identifier: MIT
// Deferred command queue: commands handed over in execution mode 4 wait here,
// grouped by name, until the daemon drains them itself.
#include "ririzodizi.h"

#include "process/heap.h"

#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

struct UtilExecBackCmd {
    UtilListNode link; // next command of the same group, in order of arrival
    char *cmd;
};

struct UtilExecBackGroup {
    UtilListNode link; // next group, in order of creation
    UtilListNode *cmds; // first UtilExecBackCmd, or null
    char *name;
};

// Head of the group list. Groups are only ever appended, so an emptied group
// keeps its place ahead of groups created after it.
UtilListNode *g_groups = nullptr;

// Zero-filled, so the link is null when appended.
template <typename Record> Record *NewRecord()
{
    auto *record = static_cast<Record *>(ProcessMalloc(sizeof(Record)));
    if (record != nullptr)
        memset(record, 0, sizeof(Record));
    return record;
}

char *CopyText(const char *text)
{
    return ProcessStrndup(text, strlen(text));
}

int MatchName(UtilListNode *node, void *key)
{
    const char *name = reinterpret_cast<UtilExecBackGroup *>(node)->name;
    return name != nullptr && strcmp(name, static_cast<const char *>(key)) == 0;
}

void ReleaseCmd(UtilListNode *node)
{
    auto *record = reinterpret_cast<UtilExecBackCmd *>(node);
    free(record->cmd);
    record->cmd = nullptr;
}

// Appends a copy of cmd to the group; silently nothing when memory runs out.
void AddCmd(UtilExecBackGroup &group, const char *cmd)
{
    auto *record = NewRecord<UtilExecBackCmd>();
    if (record == nullptr)
        return;
    record->cmd = CopyText(cmd);
    if (record->cmd == nullptr) {
        free(record);
        return;
    }
    ZAN_ListAppend(&group.cmds, &record->link);
}

UtilExecBackGroup *FirstPendingGroup()
{
    for (UtilListNode *node = g_groups; node != nullptr; node = node->next) {
        auto *group = reinterpret_cast<UtilExecBackGroup *>(node);
        if (group->cmds != nullptr)
            return group;
    }
    return nullptr;
}

} // namespace
} // namespace rzd

extern "C" {

void EXEC_BACK_AppendCmd(const char *group, const char *cmd)
{
    using rzd::UtilExecBackGroup;
    if (group == nullptr || cmd == nullptr)
        return;
    UtilListNode *found = ZAN_ListFindItem(rzd::g_groups, const_cast<char *>(group), rzd::MatchName);
    if (found != nullptr) {
        rzd::AddCmd(*reinterpret_cast<UtilExecBackGroup *>(found), cmd);
        return;
    }
    auto *created = rzd::NewRecord<UtilExecBackGroup>();
    if (created == nullptr)
        return;
    created->name = rzd::CopyText(group);
    if (created->name == nullptr) {
        free(created);
        return;
    }
    // The group joins the queue even when its first command could not be
    // added; it then waits, empty, for the next append.
    rzd::AddCmd(*created, cmd);
    ZAN_ListAppend(&rzd::g_groups, &created->link);
}

char *ZAN_UTIL_GetFirstExecBackCmd(void)
{
    rzd::UtilExecBackGroup *group = rzd::FirstPendingGroup();
    return group != nullptr ? reinterpret_cast<rzd::UtilExecBackCmd *>(group->cmds)->cmd : nullptr;
}

void ZAN_UTIL_DelFirstExecBackCmd(void)
{
    rzd::UtilExecBackGroup *group = rzd::FirstPendingGroup();
    if (group != nullptr)
        ZAN_ListDeleteItem(&group->cmds, group->cmds, rzd::ReleaseCmd);
}

} // extern "C"
