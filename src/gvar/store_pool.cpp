// A module's pool for callers' own shared data: the memory handle and the
// pool functions run on it. No lock is taken here; callers serialise these
// with the module's writers.
#include "ririzodizi.h"

#include "gvar/store_journal.h"
#include "gvar/store_module.h"

extern "C" {

BgetPool *ZAN_UTIL_GVarGetMemHandle(unsigned int module)
{
    rzd::GvarWindowHold hold;
    rzd::GvarSegment segment{};
    if (!rzd::GvarFindModule(module, &segment, hold))
        return nullptr;
    // Callers keep writers out while they use the pool; a writer that died
    // inside the module is repaired after first.
    rzd::GvarJournal *journal = rzd::GvarJournalOf(segment);
    if (journal != nullptr && rzd::GvarRepairPending(journal) && !rzd::GvarSettlePending(segment, journal, false))
        return nullptr;
    return &segment.header->poolControl;
}
void *ZAN_GVAR_Malloc(unsigned int module, int size)
{
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(module);
    return pool != nullptr ? ZAN_BGET_Malloc(pool, size) : nullptr;
}

void *ZAN_GVAR_Calloc(unsigned int module, int size)
{
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(module);
    return pool != nullptr ? ZAN_BGET_Calloc(pool, size) : nullptr;
}

void *ZAN_GVAR_Realloc(unsigned int module, void *buffer, int size)
{
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(module);
    return pool != nullptr ? ZAN_BGET_Realloc(pool, buffer, size) : nullptr;
}

char *ZAN_GVAR_Strdup(unsigned int module, const char *text)
{
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(module);
    return pool != nullptr ? ZAN_BGET_Strdup(pool, text) : nullptr;
}

void ZAN_GVAR_Free(unsigned int module, void *buffer)
{
    BgetPool *pool = ZAN_UTIL_GVarGetMemHandle(module);
    if (pool != nullptr)
        ZAN_BGET_Free(pool, buffer);
}

} // extern "C"
