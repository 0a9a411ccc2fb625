// Read-only views of a module for tools.
#include "gvar/store_walk.h"

#include "gvar/pool.h"
#include "gvar/store_module.h"

namespace rzd {

unsigned int GvarWalkModule(unsigned int module, GvarVisitFn visit, void *arg)
{
    GvarSegmentHeader *header = GvarFindModule(module);
    if (header == nullptr || visit == nullptr)
        return 1;
    const GvarLock lock(header, kGvarReadUnits);
    if (!lock.held())
        return 1;
    for (uint32_t at = header->firstRecord; at != 0;) {
        const GvarRecord *record = GvarAt<GvarRecord>(at);
        if (visit(GvarVariable{record->id, record->length, GvarAt<void>(record->value)}, arg) != 0)
            break;
        at = record->next;
    }
    return 0;
}

unsigned int GvarGetModuleFigures(unsigned int module, GvarModuleFigures *figures)
{
    GvarSegmentHeader *header = GvarFindModule(module);
    if (header == nullptr || figures == nullptr)
        return 1;
    const GvarLock lock(header, kGvarReadUnits);
    if (!lock.held())
        return 1;
    const BgetPool *pool = &header->poolControl;
    GvarModuleFigures f{header->poolLength + header->headerLength, pool->totalloc, 0, -1,
                        pool->numget, pool->numrel, 0};
    const uint32_t head = BgetEncodeLink(pool, pool);
    for (uint32_t link = pool->flink; link != head;) {
        const auto *block = static_cast<const BgetFreeBlock *>(BgetDecodeLink(pool, link));
        f.totalFree += block->bh.bsize;
        if (block->bh.bsize > f.maxFree)
            f.maxFree = block->bh.bsize;
        link = block->flink;
    }
    for (uint32_t at = header->firstRecord; at != 0; at = GvarAt<GvarRecord>(at)->next)
        ++f.variableCount;
    *figures = f;
    return 0;
}

} // namespace rzd
