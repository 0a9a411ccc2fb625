// SPDX-License-Identifier: MIT
// The module's id index: a table from variable id to record in a block of
// the module's pool, so that a lookup costs the same in a module of 1,000
// variables as in one of 10. The record list stays what every walk uses;
// the index only finds records sooner. Writers keep it under their change
// mark (and the odd sequence word), a repair builds it again, and a module
// whose pool had no room for it is looked up by walking the list.
//
// The block: capacity (a power of two, at least 16), count, then capacity
// slots, each a record's address or 0. Open addressing with linear probing;
// at most three quarters of the slots are used, so every probe meets an
// empty slot. Every word is checked like any other shared word.
#pragma once

#include "gvar/store_journal.h"
#include "gvar/store_module.h"

#include <cstdint>

namespace rzd {

// Looks variable id up, through the index when the module has one, else by
// walking the list: Stopped with *record set, Done when missing, Damaged when
// a word read breaks the rules (nothing is reported: a reader without the
// lock may have read mid-change). journal may be null.
GvarWalk GvarLookupRecord(const GvarSegment &segment, GvarJournal *journal, uint32_t id, GvarRecord **record);

// A writer, after linking record into the list: enters it, making or
// growing the index (announced in the journal's table word) when needed.
// An index that cannot be grown or is found broken is dropped: lookups then
// walk the list, and a later writer builds it again.
void GvarIndexAdd(const GvarSegment &segment, GvarJournal *journal, const GvarRecord *record);

// A writer, before releasing record: takes it out of the index.
void GvarIndexRemove(const GvarSegment &segment, GvarJournal *journal, const GvarRecord *record);

// A repair, before the pool's derived data is rebuilt: marks the index and
// any half-built table free in the tiling, and forgets them.
void GvarIndexRelease(const GvarSegment &segment, GvarJournal *journal);

// Builds the index afresh from the list (see GvarIndexAdd): a repair, once
// the pool is whole, and a writer whose index is missing or full.
void GvarIndexBuild(const GvarSegment &segment, GvarJournal *journal);

} // namespace rzd
