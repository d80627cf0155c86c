// The mini FAT of a root storage (tables.h): numMiniFatSectors sectors
// chained through the FAT from firstMiniFatSector, 128 entries each.
#include "tables.h"

#include "records.h"

#include "ka_xbm2/compat.h"

#include <vector>

namespace ka::storage {

uint32_t **load_mini_fat(HTAV from, const StorageHeader &h, uint32_t **fatHolder, uint32_t fileSectors) {
    const uint32_t sectors = h.numMiniFatSectors;
    if (sectors == 0 || sectors > table_sector_limit(fileSectors))
        return nullptr;
    uint32_t *array = static_cast<uint32_t *>(tavPtrGlobalAlloc(sectors * kSectorSize));
    if (!array)
        return nullptr;
    uint32_t **holder = make_holder(array);
    if (!holder) {
        tavPtrGlobalFree(array);
        return nullptr;
    }
    const uint32_t *fat = fatHolder ? *fatHolder : nullptr;
    const uint32_t fatEntries = table_entries(h.numFatSectors);
    // A chain that comes back to a sector it has read is broken: it ends the
    // load like a chain that leaves the FAT, instead of handing the same
    // sector's entries out again as further mini FAT sectors.
    std::vector<bool> seen;
    uint32_t s = h.firstMiniFatSector;
    for (uint32_t k = 0; k < sectors; ++k) {
        if (s < fatEntries && fat) {
            if (seen.empty())
                seen.assign(fatEntries, false);
            if (seen[s]) {
                free_holder(holder);
                return nullptr;
            }
            seen[s] = true;
        }
        if (!read_table_entries(from, s, 0, array + uint64_t{k} * kEntriesPerTableSector, kEntriesPerTableSector)) {
            free_holder(holder);
            return nullptr;
        }
        if (k + 1 < sectors) {
            if (!fat || s >= fatEntries) {
                free_holder(holder);
                return nullptr;
            }
            s = fat[s];
        }
    }
    return holder;
}

} // namespace ka::storage
