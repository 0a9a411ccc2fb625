// SPDX-License-Identifier: MIT
// A module's pool for callers' own shared data: the memory handle and the
// pool functions run on it. They take no module lock: a pool call marks the
// module's journal for itself instead, so it never runs beside a writer, a
// repair or another pool call, and its own death is repaired like a
// writer's.
#include "ririzodizi.h"

#include "gvar/store_journal.h"
#include "gvar/store_module.h"

namespace {

using rzd::GvarEntry;
using rzd::GvarSettled;

// The module's pool once its journal lets the caller in: for Pool the
// journal is then marked for the caller (*marked and *mark, to clear after
// the call); for Handle it was clear. A pending change is settled under the
// write lock first. Null when the module is damaged or busy past the call's
// deadline.
BgetPool *EnterPool(const rzd::GvarSegment &segment, GvarEntry entry, rzd::GvarJournal **marked, uint64_t *mark)
{
    *marked = nullptr;
    rzd::GvarJournal *journal = nullptr;
    if (!rzd::GvarFindJournal(segment, &journal))
        return nullptr;
    if (journal == nullptr)
        return &segment.header->poolControl;
    const bool locking = rzd::GvarLoad(segment.header->semaphoreId) != -1;
    for (bool again = false;; again = true) {
        if (again && rzd::GvarOutOfTime(segment))
            return nullptr;
        const GvarSettled result = rzd::GvarSettle(segment, journal, entry, locking, mark);
        if (result == GvarSettled::Ready)
            break;
        // Each round under the write lock settles what it finds; the call's
        // deadline bounds the rounds that writers coming in between cause.
        if (result == GvarSettled::Failed || !rzd::GvarLock(segment, rzd::kGvarWriteUnits).held())
            return nullptr;
    }
    if (!rzd::GvarIsPublished(segment.header)) { // deleted by the library meanwhile
        if (entry == GvarEntry::Pool)
            rzd::GvarClearMark(journal, *mark);
        return nullptr;
    }
    if (entry == GvarEntry::Pool)
        *marked = journal;
    return &segment.header->poolControl;
}

// Runs call(pool) on the module's pool with the journal marked for it;
// `failed` when the module does not exist or its pool cannot be entered.
template <typename Result, typename Call> Result WithPool(unsigned int module, Result failed, Call call)
{
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    if (!rzd::GvarFindModule(module, &segment, hold))
        return failed;
    rzd::GvarJournal *marked = nullptr;
    uint64_t mark = 0;
    BgetPool *pool = EnterPool(segment, GvarEntry::Pool, &marked, &mark);
    if (pool == nullptr)
        return failed;
    const Result result = call(pool);
    if (marked != nullptr)
        rzd::GvarClearMark(marked, mark);
    return result;
}

} // namespace

extern "C" {

BgetPool *ZAN_UTIL_GVarGetMemHandle(unsigned int module)
{
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    if (!rzd::GvarFindModule(module, &segment, hold))
        return nullptr;
    rzd::GvarJournal *marked = nullptr;
    uint64_t mark = 0;
    return EnterPool(segment, GvarEntry::Handle, &marked, &mark);
}

void *ZAN_GVAR_Malloc(unsigned int module, int size)
{
    return WithPool<void *>(module, nullptr, [&](BgetPool *pool) { return ZAN_BGET_Malloc(pool, size); });
}

void *ZAN_GVAR_Calloc(unsigned int module, int size)
{
    return WithPool<void *>(module, nullptr, [&](BgetPool *pool) { return ZAN_BGET_Calloc(pool, size); });
}

void *ZAN_GVAR_Realloc(unsigned int module, void *buffer, int size)
{
    return WithPool<void *>(module, nullptr,
                            [&](BgetPool *pool) { return ZAN_BGET_Realloc(pool, buffer, size); });
}

char *ZAN_GVAR_Strdup(unsigned int module, const char *text)
{
    return WithPool<char *>(module, nullptr, [&](BgetPool *pool) { return ZAN_BGET_Strdup(pool, text); });
}

void ZAN_GVAR_Free(unsigned int module, void *buffer)
{
    WithPool<bool>(module, false, [&](BgetPool *pool) {
        ZAN_BGET_Free(pool, buffer);
        return true;
    });
}

} // extern "C"
