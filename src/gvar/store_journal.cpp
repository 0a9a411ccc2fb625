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
// The writer mark of a module whose pool is past repair: no process has this
// id, so every later call finds the mark and fails again.
constexpr int32_t kDamaged = -1;
constexpr int32_t kJournalBlockSize = sizeof(GvarJournal) + sizeof(BgetBlockHead);

char *PoolArea(GvarSegmentHeader *header)
{
    return reinterpret_cast<char *>(header) + kGvarHeaderLength;
}

// The word that links the record into the module's list, or null when the
// record is not listed.
uint32_t *LinkTo(GvarSegmentHeader *header, uint32_t record)
{
    for (uint32_t *link = &header->firstRecord; *link != 0; link = &GvarAt<GvarRecord>(*link)->next) {
        if (*link == record)
            return link;
    }
    return nullptr;
}

// Brings the records to the state after the change, or back to the one
// before it, and marks free (in the tiling) the blocks that this leaves
// unused. Returns how many blocks it marked.
int32_t SettleChange(GvarSegmentHeader *header, const GvarJournal &journal)
{
    char *const area = PoolArea(header);
    const uint32_t length = header->poolLength;
    int32_t released = 0;
    const auto release = [&](uint32_t buffer) {
        if (buffer != 0 && BgetMarkFree(area, length, buffer))
            ++released;
    };
    if (journal.committed == 0) {
        // Nothing took effect: the new blocks go, if they became allocated.
        release(journal.value);
        if (journal.change == GvarChange::Create)
            release(journal.record);
        return released;
    }
    auto *record = GvarAt<GvarRecord>(journal.record);
    switch (journal.change) {
    case GvarChange::Create:
        // The record was filled in, with next naming the first record, before
        // the commit.
        if (LinkTo(header, journal.record) == nullptr)
            header->firstRecord = journal.record;
        break;
    case GvarChange::Replace:
        record->value = journal.value;
        record->length = journal.length;
        release(journal.old);
        break;
    case GvarChange::Delete:
        if (uint32_t *link = LinkTo(header, journal.record))
            *link = record->next;
        release(journal.old);
        release(journal.record);
        break;
    }
    return released;
}

} // namespace

void GvarCreateJournal(GvarSegmentHeader *header)
{
    // The first block of a fresh pool comes from its top.
    void *block = BgetAllocate(&header->poolControl, sizeof(GvarJournal), nullptr);
    if (block != nullptr)
        *static_cast<GvarJournal *>(block) = GvarJournal{kGvarJournalMagic, 0, 0, GvarChange::Create, 0, 0, 0, 0};
}

GvarJournal *GvarJournalOf(GvarSegmentHeader *header)
{
    const uint32_t usable = BgetUsableLength(header->poolLength);
    if (header->poolLength > kGvarMaxSize - kGvarHeaderLength || usable < kJournalBlockSize + kBgetMinArea)
        return nullptr;
    auto *block = reinterpret_cast<BgetBlockHead *>(PoolArea(header) + usable - sizeof(BgetBlockHead) -
                                                    kJournalBlockSize);
    auto *journal = reinterpret_cast<GvarJournal *>(block + 1);
    if (block->bsize != -kJournalBlockSize || journal->magic != kGvarJournalMagic)
        return nullptr;
    return journal;
}

bool GvarRepairPending(const GvarJournal *journal)
{
    return __atomic_load_n(&journal->writer, __ATOMIC_ACQUIRE) != 0;
}

bool GvarClaimRepair(GvarJournal *journal, bool lockHeld)
{
    int32_t writer = __atomic_load_n(&journal->writer, __ATOMIC_ACQUIRE);
    if (writer == 0)
        return false;
    const bool gone = lockHeld || writer < 0 || (kill(writer, 0) != 0 && errno == ESRCH);
    if (!gone)
        return false;
    return __atomic_compare_exchange_n(&journal->writer, &writer, int32_t(getpid()), false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

bool GvarRepair(GvarSegmentHeader *header, GvarJournal *journal)
{
    char *const area = PoolArea(header);
    if (!BgetTilingSound(area, header->poolLength)) {
        printf("[gvar][error][pid %d] gvar pool damaged\n", getpid());
        __atomic_store_n(&journal->writer, kDamaged, __ATOMIC_RELEASE);
        return false;
    }
    const int32_t released = SettleChange(header, *journal);
    BgetRebuild(&header->poolControl, area, header->poolLength);
    header->poolControl.numrel = int32_t(uint32_t(header->poolControl.numrel) + uint32_t(released));
    KeepStoreOrder();
    __atomic_store_n(&journal->writer, 0, __ATOMIC_RELEASE);
    return true;
}

GvarJournalledWrite::GvarJournalledWrite(GvarSegmentHeader *header, GvarChange change, GvarRecord *record,
                                         unsigned int length)
    : pool_(&header->poolControl), journal_(GvarJournalOf(header))
{
    if (journal_ == nullptr)
        journal_ = &scratch_;
    journal_->committed = 0;
    journal_->change = change;
    journal_->record = record != nullptr ? GvarAddress(record) : 0;
    journal_->value = 0;
    journal_->length = length;
    journal_->old = record != nullptr ? record->value : 0;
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
    return BgetAllocate(pool_, journal_->length, &journal_->value);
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
