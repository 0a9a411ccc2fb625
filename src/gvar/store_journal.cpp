// SPDX-License-Identifier: MIT
// The module's write journal and the repair after a writer killed halfway.
#include "gvar/store_journal.h"

#include "gvar/pool.h"
#include "gvar/store_index.h"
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
constexpr uint32_t kGvarJournalMagic = 0x4A5A4454;
constexpr int32_t kJournalBlockSize = sizeof(GvarJournal) + sizeof(BgetBlockHead);

// The record at `record` as the walk found and checked it, with the word
// that links it into the module's list in *link; null when it is not listed.
// *damaged when the list itself is broken. The record's block may change
// under the caller, so the walk's checked pointer is the one to use: a second
// lookup could fail where the first passed.
GvarRecord *ListedRecord(const GvarSegment &segment, uint32_t record, uint32_t **link, bool *damaged)
{
    GvarRecord *found = nullptr;
    const GvarWalk walk = GvarForEachRecord(segment, [&](GvarRecord *at, uint32_t *linkedBy) {
        if (GvarAddress(at) != record)
            return false;
        found = at;
        *link = linkedBy;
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
    uint32_t *link = nullptr;
    GvarRecord *const listed = ListedRecord(segment, journal.record, &link, &damaged);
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
        if (listed == nullptr)
            segment.header->firstRecord = journal.record;
        break;
    case GvarChange::Replace: {
        // A replaced record never leaves the list.
        if (listed == nullptr || !HoldsValue(segment, journal))
            return false;
        listed->value = journal.value;
        listed->length = journal.length;
        release(journal.old);
        break;
    }
    case GvarChange::Delete:
        if (listed != nullptr)
            *link = GvarLoad(listed->next);
        release(journal.old);
        release(journal.record);
        break;
    }
    return true;
}

// After the caller took a dead owner's mark over (its own mark now `mine`):
// finishes or undoes the change, rebuilds the pool's derived records, and
// clears the mark. False when the module is damaged: the mark then says so
// for every later call.
bool Repair(const GvarSegment &segment, GvarJournal *shared, uint64_t mine)
{
    // Readers without the lock see the repair as a change; a damaged module
    // keeps the word odd, so they take the locked path and fail there.
    const uint32_t odd = GvarSequenceOdd(shared);
    const Pending journal = ReadPending(shared);
    if (!BgetTilingSound(segment.area, segment.areaLength) || !SettleChange(segment, journal)) {
        GvarReportDamaged();
        __atomic_compare_exchange_n(GvarJournalOwner(shared), &mine, kGvarDamagedMark, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        return false;
    }
    GvarIndexRelease(segment, shared);
    BgetRebuild(&segment.header->poolControl, segment.area, segment.areaLength);
    GvarIndexBuild(segment, shared);
    KeepStoreOrder();
    GvarSequenceEven(shared, odd);
    GvarClearMark(shared, mine);
    return true;
}

// Takes the mark `seen` over and repairs. True also when another process
// took it first: the caller looks again.
bool TakeOverAndRepair(const GvarSegment &segment, GvarJournal *journal, uint64_t seen)
{
    const uint64_t mine = GvarOwnMark(GvarRole::Change);
    if (!__atomic_compare_exchange_n(GvarJournalOwner(journal), &seen, mine, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return true;
    return Repair(segment, journal, mine);
}

// Waits until the owner word no longer holds `seen`, or its owner died:
// false when the call's deadline passes first.
bool AwaitOwner(const GvarSegment &segment, GvarJournal *journal, uint64_t seen)
{
    const timespec pause{0, 1000000};
    for (;;) {
        if (__atomic_load_n(GvarJournalOwner(journal), __ATOMIC_ACQUIRE) != seen || !GvarMarkAlive(seen))
            return true;
        if (GvarOutOfTime(segment))
            return false;
        nanosleep(&pause, nullptr);
    }
}

GvarRole RoleOf(uint64_t mark)
{
    return GvarRole(uint32_t(mark) >> 30);
}

// Reads /proc/PID/<file> into text, NUL-terminated: false, with errno, when
// it cannot.
bool ReadProcFile(int32_t pid, const char *file, char *text, size_t size)
{
    char path[40];
    if (snprintf(path, sizeof path, "/proc/%d/%s", int(pid), file) < 0)
        return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return true;
}

// Reads the start time (field 22) and state (field 3) of /proc/PID/stat;
// false when it cannot be read.
bool ReadProcessStat(int32_t pid, uint32_t *startTime, char *state)
{
    char text[512];
    if (!ReadProcFile(pid, "stat", text, sizeof text))
        return false;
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

// Whether zombie pid still has running threads: a main thread that called
// pthread_exit leaves the leader a zombie while the rest of the process runs.
// /proc/PID/status counts the threads; a group that has wholly exited counts
// its zombie leader alone.
bool ThreadGroupRuns(int32_t pid)
{
    char text[2048];
    if (!ReadProcFile(pid, "status", text, sizeof text))
        return errno == EMFILE || errno == ENFILE; // cannot tell: the pid is there
    const char *threads = strstr(text, "\nThreads:");
    return threads != nullptr && strtol(threads + 9, nullptr, 10) > 1;
}

} // namespace

void GvarCreateJournal(const GvarSegment &segment)
{
    // The first block of a fresh pool comes from its top.
    void *block = BgetAllocate(&segment.header->poolControl, sizeof(GvarJournal), nullptr);
    if (block != nullptr)
        *static_cast<GvarJournal *>(block) = GvarJournal{kGvarJournalMagic, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0};
}

bool GvarFindJournal(const GvarSegment &segment, GvarJournal **journal)
{
    *journal = GvarJournalOf(segment);
    if (*journal != nullptr || !segment.hadJournal)
        return true;
    GvarReportDamaged();
    return false;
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
    if (!ReadProcessStat(pid, &start, &state))
        start = 0;
    return GvarMarkOf(pid, start, role);
}

uint64_t GvarOwnMark(GvarRole role)
{
    // Read once per process: a forked child has a pid and a start of its own.
    // A start time that could not be read (no descriptor free) is not kept:
    // the next mark tries again.
    static uint64_t known; // the change mark of process knownPid
    static int32_t knownPid;
    const int32_t pid = getpid();
    uint64_t mark = 0;
    if (__atomic_load_n(&knownPid, __ATOMIC_ACQUIRE) == pid) {
        mark = __atomic_load_n(&known, __ATOMIC_RELAXED);
    } else {
        mark = GvarMarkOfProcess(pid, GvarRole::Change);
        if (mark >> 32 != 0) {
            __atomic_store_n(&known, mark, __ATOMIC_RELAXED);
            __atomic_store_n(&knownPid, pid, __ATOMIC_RELEASE);
        }
    }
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
    // Start time 0: its owner could not read its own; only a reused pid
    // cannot be told from it.
    const uint32_t markStart = uint32_t(mark >> 32);
    if (markStart != 0 && start != markStart)
        return false;
    if (state == 'Z')
        return ThreadGroupRuns(pid);
    return state != 'X' && state != 'x';
}

uint32_t GvarSequenceOdd(GvarJournal *journal)
{
    const uint32_t odd = GvarLoad(journal->sequence) | 1;
    __atomic_store_n(&journal->sequence, odd, __ATOMIC_RELAXED);
    // Orders the odd word before the change's stores (dmb on ARM).
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return odd;
}

void GvarSequenceEven(GvarJournal *journal, uint32_t odd)
{
    __atomic_store_n(&journal->sequence, odd + 1, __ATOMIC_RELEASE);
}

void GvarClearMark(GvarJournal *journal, uint64_t mine)
{
    KeepStoreOrder();
    // A mark taken over meanwhile is the new owner's, its state too.
    GvarOwnerWord *const owner = GvarJournalOwner(journal);
    if (__atomic_load_n(owner, __ATOMIC_ACQUIRE) != mine)
        return;
    __atomic_store_n(GvarJournalState(journal), 0u, __ATOMIC_RELEASE);
    __atomic_compare_exchange_n(owner, &mine, uint64_t(0), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

GvarSettled GvarSettle(const GvarSegment &segment, GvarJournal *journal, GvarEntry entry, bool locking,
                       uint64_t *owned)
{
    GvarOwnerWord *const owner = GvarJournalOwner(journal);
    for (bool again = false;; again = true) {
        if (again && GvarOutOfTime(segment))
            return GvarSettled::Failed;
        uint64_t seen = __atomic_load_n(owner, __ATOMIC_ACQUIRE);
        if (seen == 0) {
            if (entry != GvarEntry::Write && entry != GvarEntry::Pool)
                return GvarSettled::Ready;
            const uint64_t mine = GvarOwnMark(entry == GvarEntry::Write ? GvarRole::Change : GvarRole::Pool);
            if (__atomic_compare_exchange_n(owner, &seen, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                *owned = mine;
                return GvarSettled::Ready;
            }
            continue;
        }
        if (seen == kGvarDamagedMark) {
            GvarReportDamaged();
            return GvarSettled::Failed;
        }
        // A process holding the module lock owns the journal with its change
        // mark across calls: its own reads and pool calls go on under it.
        if (entry != GvarEntry::Write && entry != GvarEntry::Settle && GvarModuleLockHeldHere(segment.module) &&
            seen == GvarOwnMark(GvarRole::Change))
            return GvarSettled::Ready;
        const bool writeLockHeld = locking && (entry == GvarEntry::Settle || entry == GvarEntry::Write);
        // Holding the write lock proves nothing of a mark's owner: anyone may
        // add units to the semaphore, and a module may run without it for a
        // while. A mark is taken over only when its owner is dead.
        const bool dead = !GvarMarkAlive(seen);
        const bool livePool = RoleOf(seen) == GvarRole::Pool && !dead;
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
        } else if (!AwaitOwner(segment, journal, seen)) {
            return GvarSettled::Failed;
        }
    }
}

GvarJournalledWrite::GvarJournalledWrite(const GvarSegment &segment)
    : segment_(segment), pool_(&segment.header->poolControl)
{
}

bool GvarJournalledWrite::Begin(GvarChange change, GvarRecord *record, uint32_t old, unsigned int length,
                                bool locking)
{
    if (!GvarFindJournal(segment_, &journal_))
        return false;
    if (journal_ == nullptr) {
        journal_ = &scratch_;
    } else if (GvarSettle(segment_, journal_, GvarEntry::Write, locking, &mark_) != GvarSettled::Ready) {
        journal_ = nullptr;
        return false;
    } else if (!GvarIsPublished(segment_.header)) { // deleted by the library meanwhile
        GvarClearMark(journal_, mark_);
        journal_ = nullptr;
        return false;
    }
    owned_ = true;
    if (journal_ != &scratch_)
        odd_ = GvarSequenceOdd(journal_);
    change_ = uint32_t(change);
    length_ = length;
    journal_->record = record != nullptr ? GvarAddress(record) : 0;
    journal_->value = 0;
    journal_->length = length;
    journal_->old = old;
    KeepStoreOrder();
    __atomic_store_n(GvarJournalState(journal_), change_, __ATOMIC_RELEASE);
    KeepStoreOrder();
    return true;
}

GvarJournalledWrite::~GvarJournalledWrite()
{
    if (owned_ && journal_ != &scratch_) {
        GvarSequenceEven(journal_, odd_);
        GvarClearMark(journal_, mark_);
    }
}

void *GvarJournalledWrite::AllocateValue()
{
    return BgetAllocate(pool_, length_, &journal_->value);
}

GvarRecord *GvarJournalledWrite::AllocateRecord()
{
    return static_cast<GvarRecord *>(BgetAllocate(pool_, sizeof(GvarRecord), &journal_->record));
}

void GvarJournalledWrite::Listed(const GvarRecord *record)
{
    if (journal_ != &scratch_)
        GvarIndexAdd(segment_, journal_, record);
}

void GvarJournalledWrite::Unlisted(const GvarRecord *record)
{
    if (journal_ != &scratch_)
        GvarIndexRemove(segment_, journal_, record);
}

void GvarJournalledWrite::Commit()
{
    KeepStoreOrder();
    __atomic_store_n(GvarJournalState(journal_), change_ | kGvarCommitted, __ATOMIC_RELEASE);
    KeepStoreOrder();
}

} // namespace rzd
