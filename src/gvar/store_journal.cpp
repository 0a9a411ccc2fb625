// SPDX-License-Identifier: MIT
// The module's write journal and the repair after a writer killed halfway.
#include "gvar/store_journal.h"

#include "gvar/pool.h"
#include "gvar/store_module.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

// Tells the journal block from a value, and this journal's layout from an
// earlier one.
constexpr uint32_t kGvarJournalMagic = 0x4A5A4453;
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

// What a repair needs of the journal, read once.
struct Pending {
    uint32_t state;
    uint32_t record;
    uint32_t value;
    uint32_t length;
    uint32_t old;
};

Pending ReadPending(GvarJournal *shared)
{
    return Pending{GvarLoad(*GvarJournalState(shared)), GvarLoad(shared->record), GvarLoad(shared->value),
                   GvarLoad(shared->length), GvarLoad(shared->old)};
}

// Whether a value block of the tiling holds the journal's length.
bool HoldsValue(const GvarSegment &segment, const Pending &journal)
{
    const int32_t size = BgetAllocatedSize(segment.area, segment.areaLength, journal.value);
    return size > 0 && uint32_t(size) - sizeof(BgetBlockHead) >= journal.length;
}

// Brings the records to the state after the change, or back to the one
// before it, and marks free (in the tiling) the blocks that this leaves
// unused. A journal describing no change leaves only the pool's derived
// records to rebuild. False, writing nothing, when the journal names what no
// writer leaves: an unknown change, a record not where its change puts it, a
// new value that does not hold its length.
bool SettleChange(const GvarSegment &segment, const Pending &journal)
{
    const auto release = [&](uint32_t buffer) { BgetMarkFree(segment.area, segment.areaLength, buffer); };
    const auto change = GvarChange(journal.state & 0xFF);
    const bool committed = (journal.state & kGvarCommitted) != 0;
    if ((journal.state & ~(0xFFu | kGvarCommitted)) != 0 || uint32_t(change) > uint32_t(GvarChange::Delete) ||
        (change == GvarChange::None && committed))
        return false;
    if (change == GvarChange::None)
        return true;
    if (!committed) {
        // Nothing took effect: the new blocks go, if they became allocated.
        release(journal.value);
        if (change == GvarChange::Create)
            release(journal.record);
        return true;
    }
    bool damaged = false;
    uint32_t *const link = LinkTo(segment, journal.record, &damaged);
    if (damaged)
        return false;
    switch (change) {
    case GvarChange::None:
        break;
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

// After the caller took a dead owner's mark over: finishes or undoes the
// change, rebuilds the pool's derived records, and clears the mark. False
// when the module is damaged: the mark then says so for every later call.
bool Repair(const GvarSegment &segment, GvarJournal *shared)
{
    const Pending journal = ReadPending(shared);
    if (!BgetTilingSound(segment.area, segment.areaLength) || !SettleChange(segment, journal)) {
        GvarReportDamaged();
        __atomic_store_n(GvarJournalOwner(shared), kGvarDamagedMark, __ATOMIC_RELEASE);
        return false;
    }
    BgetRebuild(&segment.header->poolControl, segment.area, segment.areaLength);
    KeepStoreOrder();
    GvarClearMark(shared);
    return true;
}

// Takes the mark `seen` over and repairs. True also when another process
// took it first: the caller looks again.
bool TakeOverAndRepair(const GvarSegment &segment, GvarJournal *journal, uint64_t seen)
{
    if (!__atomic_compare_exchange_n(GvarJournalOwner(journal), &seen, GvarOwnMark(GvarRole::Change), false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return true;
    return Repair(segment, journal);
}

// Waits until the owner word no longer holds `seen`, or its owner died:
// false when GvarLockWaitMs passes first.
bool AwaitOwner(GvarJournal *journal, uint64_t seen)
{
    const timespec pause{0, 1000000};
    for (long waited = 0; waited <= GvarLockWaitMs; ++waited) {
        if (__atomic_load_n(GvarJournalOwner(journal), __ATOMIC_ACQUIRE) != seen || !GvarMarkAlive(seen))
            return true;
        nanosleep(&pause, nullptr);
    }
    printf("[gvar][error][pid %d] gvar journal busy\n", getpid());
    return false;
}

GvarRole RoleOf(uint64_t mark)
{
    return GvarRole(uint32_t(mark) >> 30);
}

// Reads the start time (field 22) and state (field 3) of /proc/PID/stat;
// false when it cannot be read.
bool ReadProcessStat(int32_t pid, uint32_t *startTime, char *state)
{
    char path[32];
    if (snprintf(path, sizeof path, "/proc/%d/stat", int(pid)) < 0)
        return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The command name in parentheses may hold anything, a ')' included.
    const char *at = strrchr(text, ')');
    if (at == nullptr || at[1] != ' ')
        return false;
    *state = at[2];
    at += 2;
    for (int field = 3; field < 22; ++field) {
        at = strchr(at, ' ');
        if (at == nullptr)
            return false;
        ++at;
    }
    *startTime = uint32_t(strtoull(at, nullptr, 10));
    return true;
}

} // namespace

void GvarCreateJournal(const GvarSegment &segment)
{
    // The first block of a fresh pool comes from its top.
    void *block = BgetAllocate(&segment.header->poolControl, sizeof(GvarJournal), nullptr);
    if (block != nullptr)
        *static_cast<GvarJournal *>(block) = GvarJournal{kGvarJournalMagic, {0, 0, 0}, 0, 0, 0, 0};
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

GvarOwnerWord *GvarJournalOwner(GvarJournal *journal)
{
    uint32_t *first = journal->slots;
    return reinterpret_cast<GvarOwnerWord *>(uintptr_t(first) % 8 == 0 ? first : first + 1);
}

uint32_t *GvarJournalState(GvarJournal *journal)
{
    uint32_t *first = journal->slots;
    return uintptr_t(first) % 8 == 0 ? first + 2 : first;
}

uint64_t GvarMarkOf(int32_t pid, uint32_t startTime, GvarRole role)
{
    return uint64_t(startTime) << 32 | uint32_t(pid) | uint32_t(role) << 30;
}

uint64_t GvarMarkOfProcess(int32_t pid, GvarRole role)
{
    uint32_t start = 0;
    char state = 0;
    ReadProcessStat(pid, &start, &state);
    return GvarMarkOf(pid, start, role);
}

uint64_t GvarOwnMark(GvarRole role)
{
    // Read once per process: a forked child has a pid and a start of its own.
    static uint64_t known; // the change mark of process knownPid
    static int32_t knownPid;
    const int32_t pid = getpid();
    if (__atomic_load_n(&knownPid, __ATOMIC_ACQUIRE) != pid) {
        __atomic_store_n(&known, GvarMarkOfProcess(pid, GvarRole::Change), __ATOMIC_RELAXED);
        __atomic_store_n(&knownPid, pid, __ATOMIC_RELEASE);
    }
    const uint64_t mark = __atomic_load_n(&known, __ATOMIC_RELAXED);
    return GvarMarkOf(int32_t(uint32_t(mark) & 0x3FFFFFFF), uint32_t(mark >> 32), role);
}

bool GvarMarkAlive(uint64_t mark)
{
    const auto pid = int32_t(uint32_t(mark) & 0x3FFFFFFF);
    if (pid <= 0 || mark == kGvarDamagedMark)
        return false;
    uint32_t start = 0;
    char state = 0;
    if (!ReadProcessStat(pid, &start, &state))
        return !(kill(pid, 0) != 0 && errno == ESRCH);
    return state != 'Z' && state != 'X' && state != 'x' && start == uint32_t(mark >> 32);
}

void GvarClearMark(GvarJournal *journal)
{
    KeepStoreOrder();
    __atomic_store_n(GvarJournalState(journal), 0u, __ATOMIC_RELEASE);
    __atomic_store_n(GvarJournalOwner(journal), uint64_t(0), __ATOMIC_RELEASE);
}

GvarSettled GvarSettle(const GvarSegment &segment, GvarJournal *journal, GvarEntry entry, bool locking)
{
    GvarOwnerWord *const owner = GvarJournalOwner(journal);
    for (;;) {
        uint64_t seen = __atomic_load_n(owner, __ATOMIC_ACQUIRE);
        if (seen == 0) {
            if (entry != GvarEntry::Write && entry != GvarEntry::Pool)
                return GvarSettled::Ready;
            const GvarRole role = entry == GvarEntry::Write ? GvarRole::Change : GvarRole::Pool;
            if (__atomic_compare_exchange_n(owner, &seen, GvarOwnMark(role), false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                return GvarSettled::Ready;
            continue;
        }
        if (seen == kGvarDamagedMark) {
            GvarReportDamaged();
            return GvarSettled::Failed;
        }
        const bool writeLockHeld = locking && (entry == GvarEntry::Settle || entry == GvarEntry::Write);
        // Change marks are made under the write lock: its holder finds only
        // abandoned ones. Pool calls mark without the lock.
        const bool livePool = RoleOf(seen) == GvarRole::Pool && GvarMarkAlive(seen);
        const bool dead = writeLockHeld ? !livePool : !GvarMarkAlive(seen);
        if (locking && !writeLockHeld) {
            // Readers and pool calls go on beside a live pool call, or wait
            // for it; anything else is settled under the write lock.
            if (livePool && entry == GvarEntry::Read)
                return GvarSettled::Ready;
            if (!livePool)
                return GvarSettled::NeedWriteLock;
        } else if (locking && livePool && entry == GvarEntry::Settle) {
            return GvarSettled::Ready; // the writer waits for it when it marks
        }
        if (dead) {
            if (!TakeOverAndRepair(segment, journal, seen))
                return GvarSettled::Failed;
        } else if (!AwaitOwner(journal, seen)) {
            return GvarSettled::Failed;
        }
    }
}

GvarJournalledWrite::GvarJournalledWrite(const GvarSegment &segment)
    : segment_(segment), pool_(&segment.header->poolControl), journal_(GvarJournalOf(segment))
{
}

bool GvarJournalledWrite::Begin(GvarChange change, GvarRecord *record, unsigned int length, bool locking)
{
    if (journal_ == nullptr) {
        journal_ = &scratch_;
    } else if (GvarSettle(segment_, journal_, GvarEntry::Write, locking) != GvarSettled::Ready) {
        journal_ = nullptr;
        return false;
    }
    owned_ = true;
    change_ = uint32_t(change);
    length_ = length;
    journal_->record = record != nullptr ? GvarAddress(record) : 0;
    journal_->value = 0;
    journal_->length = length;
    journal_->old = record != nullptr ? GvarLoad(record->value) : 0;
    KeepStoreOrder();
    __atomic_store_n(GvarJournalState(journal_), change_, __ATOMIC_RELEASE);
    KeepStoreOrder();
    return true;
}

GvarJournalledWrite::~GvarJournalledWrite()
{
    if (owned_)
        GvarClearMark(journal_);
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
    __atomic_store_n(GvarJournalState(journal_), change_ | kGvarCommitted, __ATOMIC_RELEASE);
    KeepStoreOrder();
}

} // namespace rzd
