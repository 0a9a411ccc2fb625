// SPDX-License-Identifier: MIT
// Reading, setting and deleting variables of the store, each under the
// module's lock: 1 unit to read, all 10 to write.
#include "ririzodizi.h"

#include "base/safe.h"
#include "gvar/store_journal.h"
#include "gvar/store_module.h"

#include <unistd.h>

#include <cstdio>

namespace {

using rzd::GvarAt;
using rzd::GvarChange;
using rzd::GvarLoad;
using rzd::GvarLock;
using rzd::GvarSegment;

inline unsigned int ModuleOf(unsigned int id)
{
    return id >> 16;
}

// Unlinks and releases the variable's record and value, if it exists. False
// when the record list is broken or the journal cannot be owned. locking:
// the module has a semaphore, whose write lock the caller holds.
bool DeleteVariable(const GvarSegment &segment, unsigned int id, bool locking)
{
    bool written = true;
    BgetPool *const pool = &segment.header->poolControl;
    const rzd::GvarWalk walk = rzd::GvarForEachRecord(segment, [&](GvarRecord *record, uint32_t *link) {
        if (GvarLoad(record->id) != id)
            return false;
        const uint32_t value = GvarLoad(record->value);
        rzd::GvarJournalledWrite write(segment);
        written = write.Begin(GvarChange::Delete, record, value, 0, locking);
        if (!written)
            return true;
        write.Commit();
        *link = GvarLoad(record->next);
        ZAN_BGET_Free(pool, GvarAt<char>(segment, value));
        ZAN_BGET_Free(pool, record);
        return true;
    });
    if (walk == rzd::GvarWalk::Damaged)
        rzd::GvarReportDamaged();
    return walk != rzd::GvarWalk::Damaged && written;
}

// Copies the value into a new block before anything is released, so a value
// taken from the variable itself is stored intact. On failure the variable
// keeps its old value. The record list and a record change in one store
// each, after the commit, so a writer killed anywhere leaves a change the
// next lock holder finishes or undoes whole.
unsigned int StoreVariable(const GvarSegment &segment, unsigned int id, const void *value, unsigned int length,
                           bool locking)
{
    BgetPool *const pool = &segment.header->poolControl;
    GvarRecord *record = nullptr;
    if (rzd::GvarFindRecord(segment, id, &record) == rzd::GvarWalk::Damaged)
        return 1;
    // The old value as journalled is the block released: one read of the word.
    const uint32_t old = record != nullptr ? GvarLoad(record->value) : 0;
    rzd::GvarJournalledWrite write(segment);
    if (!write.Begin(record != nullptr ? GvarChange::Replace : GvarChange::Create, record, old, length, locking))
        return 1;
    void *const block = write.AllocateValue();
    if (block == nullptr) {
        printf("[gvar][error][pid %d] gvar bget malloc failed\n", getpid());
        return 1;
    }
    rzd::memcpy_s(block, length, value, length);
    if (record != nullptr) {
        write.Commit();
        record->value = rzd::GvarAddress(block);
        record->length = length;
        ZAN_BGET_Free(pool, GvarAt<char>(segment, old));
        return 0;
    }
    record = write.AllocateRecord();
    if (record == nullptr) {
        ZAN_BGET_Free(pool, block);
        return 1;
    }
    *record = GvarRecord{id, rzd::GvarAddress(block), length, GvarLoad(segment.header->firstRecord)};
    write.Commit();
    segment.header->firstRecord = rzd::GvarAddress(record);
    return 0;
}

// The variable's value under a held lock: its address and length, or null
// when it is missing. *failed (reported) when the module is damaged.
const void *FindValue(const GvarSegment &segment, unsigned int id, uint32_t *length, bool *failed)
{
    GvarRecord *record = nullptr;
    *failed = rzd::GvarFindRecord(segment, id, &record) == rzd::GvarWalk::Damaged;
    if (record == nullptr)
        return nullptr;
    const void *value = rzd::GvarValueOf(segment, *record, length);
    if (value == nullptr) {
        rzd::GvarReportDamaged();
        *failed = true;
    }
    return value;
}

} // namespace

extern "C" {

unsigned int ZAN_GVAR_CopyValue(unsigned int id, void *buffer, unsigned int size)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (buffer == nullptr || !rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return 1;
    const GvarLock lock(segment, rzd::kGvarReadUnits);
    if (!lock.held())
        return 1;
    uint32_t length = 0;
    bool failed = false;
    if (const void *value = FindValue(segment, id, &length, &failed))
        rzd::memcpy_s(buffer, size, value, size < length ? size : length);
    return failed ? 1 : 0;
}

unsigned int ZAN_UTIL_GVarGetValueEx(unsigned int id, void *buffer, unsigned int size)
{
    return ZAN_GVAR_CopyValue(id, buffer, size);
}

void *ZAN_GVAR_GetValue(unsigned int id)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (!rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return nullptr;
    const GvarLock lock(segment, rzd::kGvarReadUnits);
    uint32_t length = 0;
    bool failed = false;
    return lock.held() ? const_cast<void *>(FindValue(segment, id, &length, &failed)) : nullptr;
}

void *ZAN_UTIL_GVarGetValue(unsigned int id)
{
    return ZAN_GVAR_GetValue(id);
}

unsigned int ZAN_GVAR_GetValueLength(unsigned int id)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (!rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return 0;
    const GvarLock lock(segment, rzd::kGvarReadUnits);
    uint32_t length = 0;
    bool failed = false;
    return lock.held() && FindValue(segment, id, &length, &failed) != nullptr ? length : 0;
}

unsigned int ZAN_GVAR_SetValue(unsigned int id, const void *value, unsigned int length)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (value == nullptr || !rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return 1;
    const GvarLock lock(segment, rzd::kGvarWriteUnits);
    if (!lock.held())
        return 1;
    if (length == 0)
        return DeleteVariable(segment, id, lock.locking()) ? 0 : 1;
    return StoreVariable(segment, id, value, length, lock.locking());
}

unsigned int ZAN_UTIL_GVarSetValue(unsigned int id, const void *value, unsigned int length)
{
    return ZAN_GVAR_SetValue(id, value, length);
}

} // extern "C"
