// The module's write journal and the repair after a writer killed halfway.
#include "gvar/store_journal.h"

#include "gvar/pool.h"
#include "gvar/store_module.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace rzd {
namespace {

constexpr uint32_t kGvarJournalMagic = 0x4A5A4452; // tells the journal block from a value
// The writer mark of a module found damaged: no process has this id, and no
// call takes a negative mark over, so every later call fails again.
constexpr int32_t kDamaged = -1;
constexpr int32_t kJournalBlockSize = sizeof(GvarJournal) + sizeof(BgetBlockHead);

// The word that links the record at `record` into the module's list; null
// when it is not listed. *damaged when the list itself is broken.
uint32_t *LinkTo(const GvarSegment &segment, uint32_t record, bool *damaged)
{
    uint32_t *found = nullptr;
    const GvarWalk walk = GvarForEachRecord(segment, [&](GvarRecord *at, uint32_t *link) {
        if (GvarAddress(at) != record)
            return false;
        found = link;
        return true;
    });
    *damaged = walk == GvarWalk::Damaged;
    return found;
}

// The journal's words, read once.
GvarJournal ReadJournal(const GvarJournal &shared)
{
    return GvarJournal{GvarLoad(shared.magic),  GvarLoad(shared.writer), GvarLoad(shared.committed),
                       GvarLoad(shared.change), GvarLoad(shared.record), GvarLoad(shared.value),
                       GvarLoad(shared.length), GvarLoad(shared.old)};
}

// Whether a value block of the tiling holds the journal's length.
bool HoldsValue(const GvarSegment &segment, const GvarJournal &journal)
{
    const int32_t size = BgetAllocatedSize(segment.area, segment.areaLength, journal.value);
    return size > 0 && uint32_t(size) - sizeof(BgetBlockHead) >= journal.length;
}

// Brings the records to the state after the change, or back to the one
// before it, and marks free (in the tiling) the blocks that this leaves
// unused. False, writing nothing, when the journal names what no writer
// leaves: an unknown change, a record not where its change puts it, a new
// value that does not hold its length.
bool SettleChange(const GvarSegment &segment, const GvarJournal &journal)
{
    const auto release = [&](uint32_t buffer) { BgetMarkFree(segment.area, segment.areaLength, buffer); };
    const bool known = journal.change == GvarChange::Create || journal.change == GvarChange::Replace ||
                       journal.change == GvarChange::Delete;
    if (!known || journal.committed > 1)
        return false;
    if (journal.committed == 0) {
        // Nothing took effect: the new blocks go, if they became allocated.
        release(journal.value);
        if (journal.change == GvarChange::Create)
            release(journal.record);
        return true;
    }
    bool damaged = false;
    uint32_t *const link = LinkTo(segment, journal.record, &damaged);
    if (damaged)
        return false;
    switch (journal.change) {
    case GvarChange::Create:
        // The record was filled in, with next naming the first record, before
        // the commit.
        if (!HoldsValue(segment, journal) ||
            BgetAllocatedSize(segment.area, segment.areaLength, journal.record) <
                int32_t(sizeof(GvarRecord) + sizeof(BgetBlockHead)))
            return false;
        if (link == nullptr)
            segment.header->firstRecord = journal.record;
        break;
    case GvarChange::Replace: {
        // A replaced record never leaves the list.
        if (link == nullptr || !HoldsValue(segment, journal))
            return false;
        GvarRecord *record = GvarRecordAt(segment, journal.record);
        record->value = journal.value;
        record->length = journal.length;
        release(journal.old);
        break;
    }
    case GvarChange::Delete:
        if (link != nullptr)
            *link = GvarLoad(GvarRecordAt(segment, journal.record)->next);
        release(journal.old);
        release(journal.record);
        break;
    }
    return true;
}

// A writer mark that this process may take over: a process id, of a process
// that no longer exists unless the caller holds the write lock.
bool MarkIsGone(int32_t writer, bool lockHeld)
{
    return writer > 0 && (lockHeld || (kill(writer, 0) != 0 && errno == ESRCH));
}

bool Repair(const GvarSegment &segment, GvarJournal *shared)
{
    const GvarJournal journal = ReadJournal(*shared);
    if (!BgetTilingSound(segment.area, segment.areaLength) || !SettleChange(segment, journal)) {
        GvarReportDamaged();
        __atomic_store_n(&shared->writer, kDamaged, __ATOMIC_RELEASE);
        return false;
    }
    BgetRebuild(&segment.header->poolControl, segment.area, segment.areaLength);
    KeepStoreOrder();
    __atomic_store_n(&shared->writer, 0, __ATOMIC_RELEASE);
    return true;
}

} // namespace

void GvarCreateJournal(const GvarSegment &segment)
{
    // The first block of a fresh pool comes from its top.
    void *block = BgetAllocate(&segment.header->poolControl, sizeof(GvarJournal), nullptr);
    if (block != nullptr)
        *static_cast<GvarJournal *>(block) = GvarJournal{kGvarJournalMagic, 0, 0, GvarChange::Create, 0, 0, 0, 0};
}

GvarJournal *GvarJournalOf(const GvarSegment &segment)
{
    const uint32_t usable = BgetUsableLength(segment.areaLength);
    if (usable < kJournalBlockSize + kBgetMinArea)
        return nullptr;
    auto *block = reinterpret_cast<BgetBlockHead *>(segment.area + usable - sizeof(BgetBlockHead) -
                                                    kJournalBlockSize);
    auto *journal = reinterpret_cast<GvarJournal *>(block + 1);
    if (GvarLoad(block->bsize) != -kJournalBlockSize || GvarLoad(journal->magic) != kGvarJournalMagic)
        return nullptr;
    return journal;
}

bool GvarRepairPending(const GvarJournal *journal)
{
    return __atomic_load_n(&journal->writer, __ATOMIC_ACQUIRE) != 0;
}

bool GvarSettlePending(const GvarSegment &segment, GvarJournal *journal, bool lockHeld)
{
    int32_t writer = __atomic_load_n(&journal->writer, __ATOMIC_ACQUIRE);
    if (writer < 0) {
        GvarReportDamaged();
        return false;
    }
    if (!MarkIsGone(writer, lockHeld) ||
        !__atomic_compare_exchange_n(&journal->writer, &writer, int32_t(getpid()), false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return true; // unlocked: the marked writer may still be inside
    return Repair(segment, journal);
}

GvarJournalledWrite::GvarJournalledWrite(const GvarSegment &segment, GvarChange change, GvarRecord *record,
                                         unsigned int length)
    : pool_(&segment.header->poolControl), journal_(GvarJournalOf(segment)), length_(length)
{
    if (journal_ == nullptr)
        journal_ = &scratch_;
    journal_->committed = 0;
    journal_->change = change;
    journal_->record = record != nullptr ? GvarAddress(record) : 0;
    journal_->value = 0;
    journal_->length = length;
    journal_->old = record != nullptr ? GvarLoad(record->value) : 0;
    KeepStoreOrder();
    __atomic_store_n(&journal_->writer, int32_t(getpid()), __ATOMIC_RELAXED);
    KeepStoreOrder();
}

GvarJournalledWrite::~GvarJournalledWrite()
{
    KeepStoreOrder();
    __atomic_store_n(&journal_->writer, 0, __ATOMIC_RELEASE);
}

void *GvarJournalledWrite::AllocateValue()
{
    return BgetAllocate(pool_, length_, &journal_->value);
}

GvarRecord *GvarJournalledWrite::AllocateRecord()
{
    return static_cast<GvarRecord *>(BgetAllocate(pool_, sizeof(GvarRecord), &journal_->record));
}

void GvarJournalledWrite::Commit()
{
    KeepStoreOrder();
    journal_->committed = 1;
    KeepStoreOrder();
}

} // namespace rzd
