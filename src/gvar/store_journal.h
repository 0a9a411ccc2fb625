// The module's write journal: what the writer inside the module is changing,
// so that the next process to hold the lock can finish or undo the change of
// a writer that was killed halfway.
//
// The journal is the first block the creator allocates from a fresh pool, so
// it lies at the top of the pool area, at an address every process computes
// from the pool length. A writer fills it in, marks it with its pid, and
// clears the mark when done. Pool calls keep the block sizes tiling at every
// instruction (see pool.cpp), and each change of the record list or of a
// record commits in one store, so a journal still marked describes a module
// that BgetRebuild and the journal's own steps bring back to a whole state:
// either before the change or after it, with nothing leaked.
#pragma once

#include "gvar/store_module.h"

#include <cstdint>

namespace rzd {

enum class GvarChange : uint32_t { Create = 1, Replace = 2, Delete = 3 };

struct GvarJournal {
    uint32_t magic;     // kGvarJournalMagic
    int32_t writer;     // pid of the writer inside; 0 when none is
    uint32_t committed; // 0 until the change has begun to take effect
    GvarChange change;
    uint32_t record;    // the record changed; for Create, announced by its allocation
    uint32_t value;     // the new value block (Create, Replace), announced by its allocation
    uint32_t length;    // its length
    uint32_t old;       // the value block that goes (Replace, Delete)
};
static_assert(sizeof(GvarJournal) == 32, "every process of the device reads the journal alike");

// Sets up the journal of a module whose pool was just set up, before the
// module is published.
void GvarCreateJournal(const GvarSegment &segment);

// The module's journal, or null when the module has none (a segment formatted
// by other means): its writes then go unjournalled.
GvarJournal *GvarJournalOf(const GvarSegment &segment);

// True when the journal is marked: a writer is inside, or died inside, or
// the module was found damaged.
bool GvarRepairPending(const GvarJournal *journal);

// Settles a marked journal: when a writer that is gone left a change
// unfinished, takes the repair over and repairs. lockHeld: the caller holds
// the module's write lock, so a marked writer is gone; otherwise the marked
// process must no longer exist, and of several callers at once only one
// takes the repair. True when the caller may go on (repaired, or the writer
// is still inside an unlocked module); false, with the message, when the
// module is damaged: its journal or its block sizes break the rules every
// writer keeps. The journal then stays marked, so every later call fails
// the same way, and nothing the journal names has been written.
bool GvarSettlePending(const GvarSegment &segment, GvarJournal *journal, bool lockHeld);

// One journalled change by the writer holding the module: Begin marks the
// journal, the allocations announce their blocks in it, Commit records that
// the change starts to take effect, and the destructor clears the mark. A
// module without journal is written the same way through a scratch copy.
class GvarJournalledWrite {
public:
    GvarJournalledWrite(const GvarSegment &segment, GvarChange change, GvarRecord *record,
                        unsigned int length);
    ~GvarJournalledWrite();
    GvarJournalledWrite(const GvarJournalledWrite &) = delete;
    GvarJournalledWrite &operator=(const GvarJournalledWrite &) = delete;

    void *AllocateValue();   // length bytes, announced as the new value
    GvarRecord *AllocateRecord(); // a record, announced as the record created
    void Commit();

private:
    BgetPool *pool_;
    GvarJournal scratch_{};
    GvarJournal *journal_;
    unsigned int length_; // kept here: the journal's copy is shared
};

} // namespace rzd
