// SPDX-License-Identifier: MIT
// Read-only views of a module for tools.
#include "gvar/store_walk.h"

#include "gvar/pool.h"
#include "gvar/store_module.h"

namespace rzd {

unsigned int GvarWalkModule(unsigned int module, GvarVisitFn visit, void *arg)
{
    // The hold keeps this process's window on the segment for the whole walk, and the read lock
    // keeps writers out, so each value pointer stays valid while its visit runs.
    GvarWindowHold hold;
    GvarSegment segment{};
    if (visit == nullptr || !GvarFindModule(module, &segment, hold))
        return 1;
    const GvarLock lock(segment, kGvarReadUnits);
    if (!lock.held())
        return 1;
    bool damaged = false;
    // Returning true stops the walk: either a record's value cannot be resolved (damaged is set)
    // or the visit returned non-zero.
    const GvarWalk walk = GvarForEachRecord(segment, [&](GvarRecord *record, uint32_t *) {
        uint32_t length = 0;
        const void *value = GvarValueOf(segment, *record, &length);
        damaged = value == nullptr;
        return damaged || visit(GvarVariable{GvarLoad(record->id), length, value}, arg) != 0;
    });
    // A bad value and a broken record list are both reported, and both fail the call.
    if (damaged || walk == GvarWalk::Damaged) {
        GvarReportDamaged();
        return 1;
    }
    return 0;
}

unsigned int GvarGetModuleFigures(unsigned int module, GvarModuleFigures *figures)
{
    GvarWindowHold hold;
    GvarSegment segment{};
    if (figures == nullptr || !GvarFindModule(module, &segment, hold))
        return 1;
    const GvarLock lock(segment, kGvarReadUnits);
    if (!lock.held())
        return 1;
    BgetPool *pool = &segment.header->poolControl;
    // segmentSize adds the header back to the pool area. totalFree, maxFree and the variable count
    // are filled in below.
    GvarModuleFigures f{segment.areaLength + kGvarHeaderLength, GvarLoad(pool->totalloc), 0, -1,
                        GvarLoad(pool->numget), GvarLoad(pool->numrel), 0};
    int64_t totalFree = 0;
    const bool listed = BgetFreeFigures(pool, &totalFree, &f.maxFree);
    f.totalFree = int32_t(totalFree);
    // The counter returns false so that every record is counted. figures is written only after
    // both checks pass.
    if (!listed || GvarForEachRecord(segment, [&](GvarRecord *, uint32_t *) {
                       ++f.variableCount;
                       return false;
                   }) == GvarWalk::Damaged) {
        GvarReportDamaged();
        return 1;
    }
    *figures = f;
    return 0;
}

} // namespace rzd
