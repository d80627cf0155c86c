// The mini FAT of a root storage (load_tables.h): numMiniFatSectors sectors
// chained through the FAT from firstMiniFatSector, 128 entries each.
#include "findings.h"
#include "load_tables.h"

#include "storage/chain.h"
#include "storage/records.h"

#include "ka_xbm2/compat.h"

namespace ka::storage {

namespace {

// Whether the chain from `first` can give `sectors` sectors to read: every
// one but the last must be a real sector (its link is followed), and none
// may come back to a sector read before; the last one, when it is not a
// real sector, is read all the same (the read fails unless a file position
// names it). A chain that comes back ends the load like one that leaves
// the FAT, instead of handing the same entries out again as further mini
// FAT sectors.
bool chain_gives(const uint32_t *fat, uint32_t fatEntries, uint32_t first, uint32_t sectors) {
    const uint32_t usable = walk_chain_length(fat, fatEntries, first);
    if (sectors <= usable)
        return true;
    if (sectors > uint64_t{usable} + 1)
        return false;
    // sectors == usable + 1: the sector after the usable ones is read last.
    uint32_t s = first;
    for (uint32_t i = 0; i < usable; ++i)
        s = fat[s];
    const bool real = fat && s < fatEntries; // then it is a repeat
    return !real;
}

} // namespace

uint32_t **load_mini_fat(HTAV from, const StorageHeader &h, uint32_t **fatHolder, uint32_t fileSectors,
                         bool &outOfMemory, FindingSink *sink) {
    outOfMemory = false;
    const uint32_t sectors = h.numMiniFatSectors;
    if (sectors == 0)
        return nullptr;
    if (sectors > table_sector_limit(fileSectors)) {
        damage(sink, Part::kHeader, kNoIndex,
               "its numMiniFatSectors is %u, far more than the file's %u sectors hold: no mini FAT is loaded", sectors,
               fileSectors);
        return nullptr;
    }
    const uint32_t *fat = fatHolder ? *fatHolder : nullptr;
    const uint32_t fatEntries = table_entries(h.numFatSectors);
    if (!chain_gives(fat, fatEntries, h.firstMiniFatSector, sectors)) {
        if (sink) {
            const uint32_t usable = walk_chain_length(fat, fatEntries, h.firstMiniFatSector);
            damage(sink, Part::kMiniFat, kNoIndex,
                   "its chain holds %u sector%s, where numMiniFatSectors is %u: %s; no mini FAT is loaded", usable,
                   usable == 1 ? "" : "s", sectors,
                   chain_end(fat, fatEntries, h.firstMiniFatSector, usable, "FAT").text);
        }
        return nullptr;
    }
    uint32_t *array = static_cast<uint32_t *>(tavPtrGlobalAlloc(sectors * kSectorSize));
    uint32_t **holder = array ? make_holder(array) : nullptr;
    if (!holder) {
        if (array)
            tavPtrGlobalFree(array);
        outOfMemory = true;
        return nullptr;
    }
    uint32_t s = h.firstMiniFatSector;
    for (uint32_t k = 0; k < sectors; ++k) {
        if (!read_table_entries(from, s, 0, array + uint64_t{k} * kEntriesPerTableSector, kEntriesPerTableSector)) {
            damage(sink, Part::kMiniFat, k, "it cannot be read: %s; no mini FAT is loaded",
                   unreadable(s, fileSectors).text);
            free_holder(holder);
            return nullptr;
        }
        report_use(sink, Part::kMiniFat, k, s);
        if (k + 1 < sectors)
            s = fat[s]; // a real sector (chain_gives)
    }
    if (sink) {
        // The last sector may be the value that ends a chain one sector short.
        const uint32_t usable = walk_chain_length(fat, fatEntries, h.firstMiniFatSector);
        if (usable < sectors)
            damage(sink, Part::kMiniFat, kNoIndex,
                   "its chain holds %u sector%s, where numMiniFatSectors is %u: %s, which is read as the last", usable,
                   usable == 1 ? "" : "s", sectors,
                   chain_end(fat, fatEntries, h.firstMiniFatSector, usable, "FAT").text);
    }
    return holder;
}

} // namespace ka::storage
