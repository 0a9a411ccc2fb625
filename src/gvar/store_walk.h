// SPDX-License-Identifier: MIT
// Read-only views of a module for tools: its variables and its pool figures,
// both taken under the module's read lock. Internal; the module must be
// attached in the calling process (ZAN_GVAR_Attach).
#pragma once

#include <cstdint>

namespace rzd {

struct GvarVariable {
    uint32_t id;
    uint32_t length;
    const void *value; // valid only while the visit runs
};

// Returns 0 to go on, non-zero to stop the walk.
using GvarVisitFn = int (*)(const GvarVariable &variable, void *arg);

// Visits the module's variables, newest first, under its read lock. 0 when
// the walk ran (completely or until a visit stopped it); 1 when the module
// does not exist, its lock could not be taken, or it is damaged (reported).
unsigned int GvarWalkModule(unsigned int module, GvarVisitFn visit, void *arg);

struct GvarModuleFigures {
    uint32_t segmentSize;   // header and pool
    int32_t allocBytes;     // bytes in allocated blocks, headers included
    int32_t totalFree;      // sum of the free blocks, headers included
    int32_t maxFree;        // largest free block, -1 when none is free
    int32_t numAlloc;       // allocations since the pool was set up
    int32_t numFree;        // releases since the pool was set up
    uint32_t variableCount; // records in the list
};

// Fills figures under the module's read lock: 0, or 1 (figures untouched)
// when the module does not exist, its lock could not be taken, or it is
// damaged (reported).
unsigned int GvarGetModuleFigures(unsigned int module, GvarModuleFigures *figures);

} // namespace rzd
