// SPDX-License-Identifier: MIT
// The id index of a module: open addressing over record addresses.
#include "gvar/store_index.h"

#include "gvar/pool.h"

namespace rzd {
namespace {

constexpr uint32_t kMinCapacity = 16;
constexpr uint32_t kIndexFrom = 8; // records; fewer are found as fast by walking

struct IndexHead {
    uint32_t capacity;
    uint32_t count;
};

// The slots of the index block at address, with its capacity, when its
// words hold: null otherwise.
uint32_t *Slots(const GvarSegment &segment, uint32_t address, uint32_t *capacity)
{
    const auto *head = GvarAt<IndexHead>(segment, address);
    if (head == nullptr)
        return nullptr;
    const uint32_t slots = GvarLoad(head->capacity);
    if (slots < kMinCapacity || (slots & (slots - 1)) != 0 || slots > segment.areaLength / 4 ||
        GvarBuffer(segment, address, uint32_t(sizeof(IndexHead)) + slots * 4) == nullptr)
        return nullptr;
    *capacity = slots;
    return reinterpret_cast<uint32_t *>(uintptr_t(address) + sizeof(IndexHead));
}

IndexHead *HeadOf(uint32_t *slots)
{
    return reinterpret_cast<IndexHead *>(slots) - 1;
}

uint32_t Home(uint32_t id, uint32_t capacity)
{
    return (id * 0x9E3779B1u) >> (32 - __builtin_ctz(capacity));
}

// Enters record at the first empty slot from its home; false when none is.
bool Enter(uint32_t *slots, uint32_t capacity, const GvarRecord &record)
{
    const uint32_t mask = capacity - 1;
    const uint32_t home = Home(GvarLoad(record.id), capacity);
    for (uint32_t probe = 0; probe < capacity; ++probe) {
        uint32_t &slot = slots[(home + probe) & mask];
        if (GvarLoad(slot) == 0) {
            slot = GvarAddress(&record);
            return true;
        }
    }
    return false;
}

void Release(const GvarSegment &segment, uint32_t address)
{
    if (address != 0)
        ZAN_BGET_Free(&segment.header->poolControl, GvarAt<char>(segment, address));
}

// Releases the index before forgetting it: a writer killed between the two
// leaves an index word naming a free block, which a repair ignores.
void Drop(const GvarSegment &segment, GvarJournal *journal)
{
    Release(segment, GvarLoad(journal->index));
    journal->index = 0;
}

} // namespace

// A new index of the list's records with room to grow, announced in the
// table word until it replaces the old one. Dropped when the pool has no
// room or the list is broken; nothing is made for a list shorter than
// kIndexFrom.
void GvarIndexBuild(const GvarSegment &segment, GvarJournal *journal)
{
    uint32_t count = 0;
    const GvarWalk walk = GvarForEachRecord(segment, [&](GvarRecord *, uint32_t *) {
        ++count;
        return false;
    });
    if (walk == GvarWalk::Damaged || count < kIndexFrom) {
        Drop(segment, journal);
        return;
    }
    uint32_t capacity = kMinCapacity;
    while (capacity < 2 * count)
        capacity *= 2;
    auto *head = static_cast<IndexHead *>(BgetAllocate(&segment.header->poolControl,
                                                        int64_t(sizeof(IndexHead)) + int64_t(capacity) * 4, &journal->table,
                                                        false));
    if (head == nullptr) {
        Drop(segment, journal);
        return;
    }
    *head = IndexHead{capacity, count};
    auto *slots = reinterpret_cast<uint32_t *>(head + 1);
    for (uint32_t slot = 0; slot < capacity; ++slot)
        slots[slot] = 0;
    GvarForEachRecord(segment, [&](GvarRecord *record, uint32_t *) { return !Enter(slots, capacity, *record); });
    Drop(segment, journal);
    KeepStoreOrder();
    journal->index = GvarAddress(head);
    KeepStoreOrder();
    journal->table = 0;
}

GvarWalk GvarLookupRecord(const GvarSegment &segment, GvarJournal *journal, uint32_t id, GvarRecord **record)
{
    *record = nullptr;
    const uint32_t index = journal != nullptr ? GvarLoad(journal->index) : 0;
    if (index == 0) {
        return GvarForEachRecord(segment, [&](GvarRecord *at, uint32_t *) {
            *record = GvarLoad(at->id) == id ? at : nullptr;
            return *record != nullptr;
        });
    }
    uint32_t capacity = 0;
    const uint32_t *slots = Slots(segment, index, &capacity);
    if (slots == nullptr)
        return GvarWalk::Damaged;
    const uint32_t home = Home(id, capacity);
    for (uint32_t probe = 0; probe < capacity; ++probe) {
        const uint32_t at = GvarLoad(slots[(home + probe) & (capacity - 1)]);
        if (at == 0)
            return GvarWalk::Done;
        GvarRecord *found = GvarRecordAt(segment, at);
        if (found == nullptr)
            return GvarWalk::Damaged;
        if (GvarLoad(found->id) == id) {
            *record = found;
            return GvarWalk::Stopped;
        }
    }
    return GvarWalk::Done;
}

void GvarIndexAdd(const GvarSegment &segment, GvarJournal *journal, const GvarRecord *record)
{
    uint32_t capacity = 0;
    uint32_t *slots = Slots(segment, GvarLoad(journal->index), &capacity);
    if (slots != nullptr) {
        IndexHead *head = HeadOf(slots);
        const uint32_t count = GvarLoad(head->count) + 1;
        if (count <= capacity / 4 * 3 && Enter(slots, capacity, *record)) {
            head->count = count;
            return;
        }
    }
    GvarIndexBuild(segment, journal);
}

void GvarIndexRemove(const GvarSegment &segment, GvarJournal *journal, const GvarRecord *record)
{
    const uint32_t index = GvarLoad(journal->index);
    uint32_t capacity = 0;
    uint32_t *slots = Slots(segment, index, &capacity);
    if (slots == nullptr) {
        if (index != 0)
            Drop(segment, journal);
        return;
    }
    const uint32_t mask = capacity - 1;
    const uint32_t address = GvarAddress(record);
    uint32_t hole = Home(GvarLoad(record->id), capacity);
    for (uint32_t probe = 0; GvarLoad(slots[hole]) != address; ++probe, hole = (hole + 1) & mask) {
        if (probe == capacity || GvarLoad(slots[hole]) == 0) {
            Drop(segment, journal); // the index did not hold a listed record
            return;
        }
    }
    // Shifts back every later record of the run that may sit in the hole,
    // so that no probe meets an empty slot before its record.
    for (uint32_t at = (hole + 1) & mask, probe = 0; probe < capacity; at = (at + 1) & mask, ++probe) {
        const uint32_t moved = GvarLoad(slots[at]);
        if (moved == 0)
            break;
        const GvarRecord *other = GvarRecordAt(segment, moved);
        if (other == nullptr) {
            Drop(segment, journal);
            return;
        }
        const uint32_t home = Home(GvarLoad(other->id), capacity);
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            slots[hole] = moved;
            hole = at;
        }
    }
    slots[hole] = 0;
    IndexHead *head = HeadOf(slots);
    head->count = GvarLoad(head->count) - 1;
}

void GvarIndexRelease(const GvarSegment &segment, GvarJournal *journal)
{
    BgetMarkFree(segment.area, segment.areaLength, GvarLoad(journal->table));
    BgetMarkFree(segment.area, segment.areaLength, GvarLoad(journal->index));
    journal->index = 0;
    journal->table = 0;
}

} // namespace rzd
