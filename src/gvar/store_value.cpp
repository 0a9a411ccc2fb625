// SPDX-License-Identifier: MIT
// Reading, setting and deleting variables of the store. Writers hold all 10
// units of the module's lock; readers read without it, checked by the
// journal's sequence word, and take 1 unit when that does not do.
#include "ririzodizi.h"

#include "base/safe.h"
#include "gvar/store_journal.h"
#include "gvar/store_module.h"
#include "gvar/store_read.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
        write.Unlisted(record);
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
    write.Listed(record);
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

// The variable's value and length, found without the lock when the module
// allows it, else under the read lock; null when it is missing or the call
// fails.
const void *ReadValue(unsigned int id, uint32_t *length)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (!rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return nullptr;
    rzd::GvarFound found{};
    switch (rzd::GvarReadUnlocked(segment, id, rzd::GvarStage{nullptr, 0, 0}, &found)) {
    case rzd::GvarRead::Done:
        *length = found.length;
        return found.value;
    case rzd::GvarRead::Failed:
        return nullptr;
    case rzd::GvarRead::TooLong: // copies nothing
    case rzd::GvarRead::UseLock:
        break;
    }
    const GvarLock lock(segment, rzd::kGvarReadUnits);
    bool failed = false;
    return lock.held() ? FindValue(segment, id, length, &failed) : nullptr;
}

} // namespace

extern "C" {

unsigned int ZAN_GVAR_CopyValue(unsigned int id, void *buffer, unsigned int size)
{
    rzd::GvarWindowHold hold;
    GvarSegment segment{};
    if (buffer == nullptr || !rzd::GvarFindModule(ModuleOf(id), &segment, hold))
        return 1;
    // The caller's buffer takes only a copy the sequence word vouched for:
    // a missing variable leaves it untouched, and no torn attempt is left
    // in it. A value longer than the stack's stage gets one of its size.
    char small[rzd::kGvarStageBytes];
    rzd::GvarStage stage{small, rzd::kGvarStageBytes, size};
    rzd::GvarFound found{};
    rzd::GvarRead read = rzd::GvarReadUnlocked(segment, id, stage, &found);
    for (int grown = 0; read == rzd::GvarRead::TooLong && grown < 3; ++grown) {
        if (stage.stage != small)
            free(stage.stage);
        stage.room = size < found.length ? size : found.length;
        stage.stage = malloc(stage.room);
        if (stage.stage == nullptr)
            break; // read stays TooLong
        read = rzd::GvarReadUnlocked(segment, id, stage, &found);
    }
    if (read == rzd::GvarRead::Done && found.value != nullptr)
        rzd::memcpy_s(buffer, size, stage.stage, size < found.length ? size : found.length);
    if (stage.stage != small)
        free(stage.stage);
    if (read == rzd::GvarRead::Done || read == rzd::GvarRead::Failed)
        return read == rzd::GvarRead::Done ? 0 : 1;
    // A value that keeps growing past its stage, or no memory for one: the
    // read lock keeps writers out for the copy. A module without semaphore
    // has no such lock, and a copy it did not vouch for may be torn.
    if (read == rzd::GvarRead::TooLong && rzd::GvarLoad(segment.header->semaphoreId) == -1)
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
    uint32_t length = 0;
    return const_cast<void *>(ReadValue(id, &length));
}

void *ZAN_UTIL_GVarGetValue(unsigned int id)
{
    return ZAN_GVAR_GetValue(id);
}

unsigned int ZAN_GVAR_GetValueLength(unsigned int id)
{
    uint32_t length = 0;
    return ReadValue(id, &length) != nullptr ? length : 0;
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
