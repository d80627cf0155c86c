// Allocation tables of a file being written: growing the FAT and the mini
// FAT as sectors are used, and planning the FAT region that the root's close
// lays out (FAT sectors, then DIFAT sectors).
//
// Both tables grow by one sector's worth (128 free entries) when an entry at
// or past their end is set. The arrays keep a capacity larger than what is in
// use, doubling when they must move, so that a file of n sectors costs O(n)
// copying in all rather than O(n^2).
#include "writer.h"

#include <cstring>

namespace ka::storage::writer {

namespace {

// Arrays are blocks of the pointer family: their capacity in entries is the
// block's size / 4.
uint32_t capacity_of(const uint32_t *array) { return array ? GlobalSize(tavPtrGlobalHandle(array)) / 4 : 0; }

// The largest table this writer makes: one entry per sector of a file below
// 2^31 bytes is 2^22 entries; allow the exported SetFatEntry some headroom
// but keep every byte count inside 32 bits.
constexpr uint32_t kMaxEntries = 0x3FFFFF00u;

} // namespace

bool ensure_entry(uint32_t *numSectors, uint32_t **holder, uint32_t index) {
    if (!numSectors || !holder)
        return false;
    const uint64_t inUse = uint64_t{*numSectors} * kEntriesPerTableSector;
    // Entry 0 never makes the table grow: a table of 0 sectors that has an
    // array takes it as it is. Only a missing array is made, so that nothing
    // is stored into no array.
    if (index < inUse || (index == 0 && *holder))
        return *holder != nullptr; // a table that claims sectors must have its array
    if (index >= kMaxEntries)
        return false;
    const uint32_t needed = index + kEntriesPerTableSector;
    uint32_t *array = *holder;
    uint32_t capacity = capacity_of(array);
    if (needed > capacity) {
        uint64_t grown = uint64_t{capacity} * 2;
        if (grown < needed)
            grown = needed;
        if (grown > kMaxEntries)
            grown = kMaxEntries;
        // A fresh block, so that the old table survives a failed allocation
        // (the flush then stops with every table intact).
        auto *fresh = static_cast<uint32_t *>(tavPtrGlobalAlloc(static_cast<uint32_t>(grown * 4)));
        if (!fresh)
            return false;
        if (array) {
            std::memcpy(fresh, array, std::size_t{capacity} * 4);
            tavPtrGlobalFree(array);
        }
        array = fresh;
        *holder = array;
    }
    // Entries between the old end and index stay as the array holds them
    // (zero when new); the new sector's worth becomes free.
    std::memset(array + index, 0xFF, std::size_t{kEntriesPerTableSector} * 4);
    *numSectors += 1;
    return true;
}

bool set_entry(uint32_t *numSectors, uint32_t **holder, uint32_t index, uint32_t value) {
    if (!ensure_entry(numSectors, holder, index))
        return false;
    (*holder)[index] = value;
    return true;
}

FatPlan plan_fat_region(uint32_t n, uint32_t f0) {
    // F as the classic formula gives it: the FAT in use plus its growth while
    // its own sectors are marked, plus the DIFAT's share.
    uint64_t f = uint64_t{n} + n / 128 + 1;
    if (f > kHeaderDifatSlots) {
        const uint64_t q = (f - kHeaderDifatSlots) / kDifatEntriesPerSector;
        f = f + (q + 1) / 128 + 1;
    }
    // D is exactly the DIFAT sectors that F entries need beyond the header's
    // 109 slots; the classic formula could add a spare sector of free entries.
    auto difatFor = [](uint64_t fat) -> uint64_t {
        return fat <= kHeaderDifatSlots
                   ? 0
                   : (fat - kHeaderDifatSlots + kDifatEntriesPerSector - 1) / kDifatEntriesPerSector;
    };
    uint64_t d = difatFor(f);
    // Large files: the F sectors must cover every sector of the finished file,
    // their own and the DIFAT's included, or marking them would outgrow the
    // region. Below n = 8191 this never runs.
    while (128 * f < uint64_t{f0} + f + d) {
        ++f;
        d = difatFor(f);
    }
    return {static_cast<uint32_t>(f), static_cast<uint32_t>(d)};
}

} // namespace ka::storage::writer

// SetFatEntry(numFatSectors, fat, index, value): FAT[index] = value, growing
// the FAT by one sector's worth first when index lies at or past its end.
// Returns 1, or 0 when the table cannot grow (it is then unchanged).
// Index 0 never grows the table, except that a missing array is made (one
// sector's worth) rather than stored into.
extern "C" int32_t SetFatEntry(uint32_t *numFatSectors, uint32_t **fatHolder, uint32_t index, uint32_t value) {
    return ka::storage::writer::set_entry(numFatSectors, fatHolder, index, value) ? 1 : 0;
}
