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
using rzd::GvarLock;

inline unsigned int ModuleOf(unsigned int id)
{
    return id >> 16;
}

// Unlinks and releases the variable's record and value, if it exists.
void DeleteVariable(GvarSegmentHeader *header, unsigned int id)
{
    for (uint32_t *link = &header->firstRecord; *link != 0;) {
        GvarRecord *record = GvarAt<GvarRecord>(*link);
        if (record->id == id) {
            rzd::GvarJournalledWrite write(header, GvarChange::Delete, record, 0);
            write.Commit();
            *link = record->next;
            ZAN_BGET_Free(&header->poolControl, GvarAt<void>(record->value));
            ZAN_BGET_Free(&header->poolControl, record);
            return;
        }
        link = &record->next;
    }
}

// Copies the value into a new block before anything is released, so a value
// taken from the variable itself is stored intact. On failure the variable
// keeps its old value. The record list and a record change in one store
// each, after the commit, so a writer killed anywhere leaves a change the
// next lock holder finishes or undoes whole.
unsigned int StoreVariable(GvarSegmentHeader *header, unsigned int id, const void *value,
                           unsigned int length)
{
    BgetPool *const pool = &header->poolControl;
    GvarRecord *record = rzd::GvarFindRecord(header, id);
    rzd::GvarJournalledWrite write(header, record != nullptr ? GvarChange::Replace : GvarChange::Create,
                                   record, length);
    void *const block = write.AllocateValue();
    if (block == nullptr) {
        printf("[gvar][error][pid %d] gvar bget malloc failed\n", getpid());
        return 1;
    }
    rzd::memcpy_s(block, length, value, length);
    if (record != nullptr) {
        void *const old = GvarAt<void>(record->value);
        write.Commit();
        record->value = rzd::GvarAddress(block);
        record->length = length;
        ZAN_BGET_Free(pool, old);
        return 0;
    }
    record = write.AllocateRecord();
    if (record == nullptr) {
        ZAN_BGET_Free(pool, block);
        return 1;
    }
    *record = GvarRecord{id, rzd::GvarAddress(block), length, header->firstRecord};
    write.Commit();
    header->firstRecord = rzd::GvarAddress(record);
    return 0;
}

} // namespace

extern "C" {

unsigned int ZAN_GVAR_CopyValue(unsigned int id, void *buffer, unsigned int size)
{
    if (buffer == nullptr)
        return 1;
    GvarSegmentHeader *header = rzd::GvarFindModule(ModuleOf(id));
    if (header == nullptr)
        return 1;
    const GvarLock lock(header, rzd::kGvarReadUnits);
    if (!lock.held())
        return 1;
    if (const GvarRecord *record = rzd::GvarFindRecord(header, id)) {
        const unsigned int count = size < record->length ? size : record->length;
        rzd::memcpy_s(buffer, size, GvarAt<void>(record->value), count);
    }
    return 0;
}

unsigned int ZAN_UTIL_GVarGetValueEx(unsigned int id, void *buffer, unsigned int size)
{
    return ZAN_GVAR_CopyValue(id, buffer, size);
}

void *ZAN_GVAR_GetValue(unsigned int id)
{
    GvarSegmentHeader *header = rzd::GvarFindModule(ModuleOf(id));
    if (header == nullptr)
        return nullptr;
    const GvarLock lock(header, rzd::kGvarReadUnits);
    const GvarRecord *record = lock.held() ? rzd::GvarFindRecord(header, id) : nullptr;
    return record != nullptr ? GvarAt<void>(record->value) : nullptr;
}

void *ZAN_UTIL_GVarGetValue(unsigned int id)
{
    return ZAN_GVAR_GetValue(id);
}

unsigned int ZAN_GVAR_GetValueLength(unsigned int id)
{
    GvarSegmentHeader *header = rzd::GvarFindModule(ModuleOf(id));
    if (header == nullptr)
        return 0;
    const GvarLock lock(header, rzd::kGvarReadUnits);
    const GvarRecord *record = lock.held() ? rzd::GvarFindRecord(header, id) : nullptr;
    return record != nullptr ? record->length : 0;
}

unsigned int ZAN_GVAR_SetValue(unsigned int id, const void *value, unsigned int length)
{
    if (value == nullptr)
        return 1;
    GvarSegmentHeader *header = rzd::GvarFindModule(ModuleOf(id));
    if (header == nullptr)
        return 1;
    const GvarLock lock(header, rzd::kGvarWriteUnits);
    if (!lock.held())
        return 1;
    if (length == 0) {
        DeleteVariable(header, id);
        return 0;
    }
    return StoreVariable(header, id, value, length);
}

unsigned int ZAN_UTIL_GVarSetValue(unsigned int id, const void *value, unsigned int length)
{
    return ZAN_GVAR_SetValue(id, value, length);
}

} // extern "C"
