// Module lookup, record search and the module lock of the variable store.
#include "gvar/store_module.h"

#include <sys/ipc.h>

#include <cstdio>

namespace rzd {

key_t GvarModuleKey(unsigned int module)
{
    const key_t key = ftok("/var/", int(103 + module));
    if (key == -1)
        perror("ftok");
    return key;
}

int GvarFindSegment(unsigned int module)
{
    if (module > kGvarMaxModule)
        return -1;
    const key_t key = GvarModuleKey(module);
    return key == -1 ? -1 : ZAN_SHM_GetIdByKey(key);
}

GvarSegmentHeader *GvarFindModule(unsigned int module)
{
    return GvarFindSegment(module) < 0 ? nullptr : GvarModuleHeader(module);
}

GvarRecord *GvarFindRecord(const GvarSegmentHeader *header, uint32_t id)
{
    for (uint32_t at = header->firstRecord; at != 0;) {
        GvarRecord *record = GvarAt<GvarRecord>(at);
        if (record->id == id)
            return record;
        at = record->next;
    }
    return nullptr;
}

GvarLock::GvarLock(const GvarSegmentHeader *header, int units)
    : semId_(__atomic_load_n(&header->semaphoreId, __ATOMIC_RELAXED)), units_(units),
      held_(semId_ == -1 || ZAN_SEM_Wait(semId_, units) == 0)
{
}

GvarLock::~GvarLock()
{
    if (held_ && semId_ != -1)
        ZAN_SEM_Post(semId_, units_);
}

} // namespace rzd
