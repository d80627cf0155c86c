// What an open reads from the container: the header record and its checks,
// and, for a root storage, the allocation tables: the DIFAT (the list of FAT
// sectors), the FAT built from it, and the mini FAT chained through the FAT.
// Every function reads through a record whose bDocIO is 0; the tables come
// back as holders in the layout of storage/tables.h. Given a sink
// (read/findings.h), each one says why it refuses or stops, and which
// sectors it read for which table.
//
// Counts come from the header and are bounded before anything is allocated:
// a table may not have more sectors than the container holds (`fileSectors`)
// and a small allowance (table_sector_limit), so a crafted header cannot make
// the reader allocate far beyond the file's size, and every loop is bounded
// by what it reads. The allowance keeps files readable whose FAT sector count
// exceeds the sectors they list (the missing DIFAT entries stay 0, and sector
// 0 is read for them).
#ifndef KA_STORAGE_READ_LOAD_TABLES_H
#define KA_STORAGE_READ_LOAD_TABLES_H

#include "storage/format.h"
#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"

#include <cstdint>

namespace ka::storage {

// The most sectors a FAT or mini FAT of a container of `fileSectors` sectors
// may claim: its sectors plus 2048 (1 MiB of table).
constexpr uint32_t table_sector_limit(uint32_t fileSectors) {
    return fileSectors > 0xFFFFFFFFu - 2048 ? 0xFFFFFFFFu : fileSectors + 2048;
}

// Seeks the container to 0 and reads the 76-byte header record. False when
// it cannot be read in full.
bool read_header(HTAV container, StorageHeader &h);

// The open's checks, in order: signature; the container is not a stream
// inside a storage; byte order 0xFFFE and 512-byte sectors; 64-byte mini
// sectors; a mini-stream cutoff of 4096. Versions, class id and reserved
// bytes are not looked at.
// A sink (read/findings.h) hears of every field out of range.
bool header_acceptable(const StorageHeader &h, const TavIO &container, FindingSink *sink = nullptr);

// Whole or partial sectors after the header that the container holds,
// measured by seeking to its end (which moves it). A container whose length
// cannot be had counts as the largest file positions can address.
uint32_t container_sectors(HTAV container);

// Reads the DIFAT, the container standing right after the 76-byte header
// record. Returns the holder (its array null when numFatSectors is 0), or
// null when the DIFAT cannot be loaded (memory running out among the reasons).
uint32_t **load_difat(HTAV from, const StorageHeader &h, uint32_t fileSectors, FindingSink *sink = nullptr);

// Builds the FAT from the DIFAT. Returns the holder (array null when
// numFatSectors is 0), or null when the FAT cannot be loaded, for want of
// memory among other reasons.
uint32_t **load_fat(HTAV from, const StorageHeader &h, uint32_t **difat, uint32_t fileSectors = 0,
                    FindingSink *sink = nullptr);

// Reads the mini FAT chain. Returns the holder, or null when there is no
// mini FAT (none declared, or its chain cannot be read whole), and null with
// outOfMemory set when its array could not be had.
uint32_t **load_mini_fat(HTAV from, const StorageHeader &h, uint32_t **fat, uint32_t fileSectors, bool &outOfMemory,
                         FindingSink *sink = nullptr);

// Seeks `from` to byte `within` of sector s and reads `count` table entries
// into `dst`. False when the sector lies beyond any 32-bit position, the
// seek fails, or fewer entries arrive.
bool read_table_entries(HTAV from, uint32_t s, uint32_t within, uint32_t *dst, uint32_t count);

} // namespace ka::storage

#endif
