// Loading the allocation tables of a root storage: the DIFAT (the list of
// FAT sectors), the FAT built from it, and the mini FAT chained through the
// FAT. Every function reads through `from` (a record whose bDocIO is 0) and
// hands back holders in the layout of records.h.
//
// Counts come from the header and are bounded before anything is allocated:
// a table may not have more sectors than the container holds (`fileSectors`),
// so a crafted header cannot make the reader allocate far beyond the file's
// size, and every loop is bounded by what it reads.
#ifndef KA_STORAGE_TABLES_H
#define KA_STORAGE_TABLES_H

#include "format.h"

#include "ka_xbm2/io.h"

#include <cstdint>

namespace ka::storage {

// Reads the DIFAT, the container standing right after the 76-byte header
// record. Returns the holder (its array null when numFatSectors is 0 or the
// array could not be had), or null when the DIFAT cannot be loaded.
uint32_t **load_difat(HTAV from, const StorageHeader &h, uint32_t fileSectors);

// Builds the FAT from the DIFAT. Returns the holder (array null when
// numFatSectors is 0), or null when the FAT cannot be loaded.
uint32_t **load_fat(HTAV from, const StorageHeader &h, uint32_t **difat);

// Reads the mini FAT chain. Returns the holder, or null when there is no
// mini FAT (none declared, or its chain cannot be read whole).
uint32_t **load_mini_fat(HTAV from, const StorageHeader &h, uint32_t **fat, uint32_t fileSectors);

// Seeks `from` to byte `within` of sector s and reads `count` table entries
// into `dst`. False when the sector lies beyond any 32-bit position, the
// seek fails, or fewer entries arrive.
bool read_table_entries(HTAV from, uint32_t s, uint32_t within, uint32_t *dst, uint32_t count);

} // namespace ka::storage

#endif
