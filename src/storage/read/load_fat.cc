// The DIFAT and the FAT of a root storage (load_tables.h).
#include "findings.h"
#include "load_tables.h"

#include "storage/records.h"

#include "ka_xbm2/compat.h"

namespace ka::storage {

namespace {

// A holder for a new array of `count` items of `size` bytes; the holder's
// array is null when count is 0. Null when the holder or the array cannot be
// had: a table left without its array for want of memory would make the
// storage open and then fail every read, so running out fails the open.
uint32_t **new_table_holder(uint32_t count, uint32_t size) {
    uint32_t *array = count ? static_cast<uint32_t *>(tavPtrGlobalAlloc(count * size)) : nullptr;
    if (count && !array)
        return nullptr;
    uint32_t **holder = make_holder(array);
    if (!holder && array)
        tavPtrGlobalFree(array);
    return holder;
}

// How many sectors from list[i] on follow one another in the file, at
// most kMostRunSectors and only those a file position reaches.
constexpr uint32_t kMostRunSectors = 2048;
uint32_t following_sectors(const uint32_t *list, uint32_t i, uint32_t count) {
    uint32_t n = 1, unused;
    while (n < kMostRunSectors && i + n < count && list[i + n] == list[i] + n &&
           sector_position(list[i + n], 0, unused))
        ++n;
    return n;
}

} // namespace

bool read_table_entries(HTAV from, uint32_t s, uint32_t within, uint32_t *dst, uint32_t count) {
    uint32_t pos;
    if (!sector_position(s, within, pos))
        return false;
    // A failed seek would leave the stream where it was, and the entries
    // would come from the wrong place: it fails the read.
    if (tavSeek(from, static_cast<int32_t>(pos), 0) < 0)
        return false;
    return tavReadLong(from, reinterpret_cast<int32_t *>(dst), count) == static_cast<int32_t>(count);
}

uint32_t **load_difat(HTAV from, const StorageHeader &h, uint32_t fileSectors, FindingSink *sink) {
    const uint32_t total = h.numFatSectors;
    if (total > table_sector_limit(fileSectors)) {
        // Far more FAT sectors than the file can hold.
        damage(sink, Part::kHeader, kNoIndex,
               "its numFatSectors is %u, far more than the file's %u sectors hold: no FAT is loaded", total,
               fileSectors);
        return nullptr;
    }
    uint32_t **holder = new_table_holder(total, 4u);
    if (!holder)
        return nullptr;
    uint32_t *array = *holder;
    if (!array)
        return holder;

    // The header's slots, read from where the header record ended.
    const uint32_t inHeader = total < kHeaderDifatSlots ? total : kHeaderDifatSlots;
    uint32_t stored = 0;
    if (tavReadLong(from, reinterpret_cast<int32_t *>(array), inHeader) == static_cast<int32_t>(inHeader))
        stored = inHeader;
    else
        damage(sink, Part::kHeader, kNoIndex, "its DIFAT slots cannot be read whole: the file ends inside them");
    uint32_t remaining = total - stored;

    // The DIFAT sectors, counted by numDifatSectors. Once every entry is
    // stored, further sectors could only be read for nothing, so the walk
    // stops there: a huge sector count costs nothing.
    uint32_t s = h.firstDifatSector;
    for (uint32_t i = 0; i < h.numDifatSectors && remaining != 0; ++i) {
        const uint32_t k = remaining < kDifatEntriesPerSector ? remaining : kDifatEntriesPerSector;
        uint32_t next = kEndOfChain;
        if (!read_table_entries(from, s, 0, array + stored, k) ||
            (remaining > k && tavReadLong(from, reinterpret_cast<int32_t *>(&next), 1) != 1)) {
            damage(sink, Part::kDifat, i, "it cannot be read: %s; no FAT is loaded", unreadable(s, fileSectors).text);
            free_holder(holder);
            return nullptr;
        }
        report_use(sink, Part::kDifat, i, s);
        stored += k;
        remaining -= k;
        s = next;
    }
    if (remaining != 0)
        damage(sink, Part::kHeader, kNoIndex,
               "its numDifatSectors is %u: the DIFAT lists %u of the %u FAT sectors, and sector 0 is read for the "
               "other %u",
               h.numDifatSectors, stored, total, remaining);
    return holder;
}

uint32_t **load_fat(HTAV from, const StorageHeader &h, uint32_t **difat, uint32_t fileSectors, FindingSink *sink) {
    const uint32_t sectors = h.numFatSectors;
    const uint32_t *list = difat ? *difat : nullptr;
    if (sectors != 0 && !list)
        return nullptr;
    uint32_t **holder = new_table_holder(sectors, kSectorSize);
    if (!holder)
        return nullptr;
    uint32_t *array = *holder;
    if (!array)
        return holder;
    // Sectors that lie one after the other in a file are read with one
    // call a run: the same bytes, and the file's window left where reading
    // them one by one leaves it. A hook or a provider is asked sector by
    // sector, as it always is, and so is every sector of a run whose read
    // comes up short, which finds the sector that cannot be read.
    const bool byRuns = io::is_file_stream(*io::record_of(from));
    uint32_t runEnd = 0;
    bool runRead = false;
    for (uint32_t i = 0; i < sectors; ++i) {
        uint32_t *dst = array + uint64_t{i} * kEntriesPerTableSector;
        if (byRuns && i >= runEnd) {
            const uint32_t n = following_sectors(list, i, sectors);
            runEnd = i + n;
            runRead = n > 1 && read_table_entries(from, list[i], 0, dst, n * kEntriesPerTableSector);
        }
        if (!runRead && !read_table_entries(from, list[i], 0, dst, kEntriesPerTableSector)) {
            damage(sink, Part::kFat, i, "it cannot be read: %s; no FAT is loaded",
                   unreadable(list[i], fileSectors).text);
            free_holder(holder);
            return nullptr;
        }
        report_use(sink, Part::kFat, i, list[i]);
    }
    return holder;
}

} // namespace ka::storage
