// The tables both sides of the compound-file code share, and how records
// reach them.
//
// Holders. A table is reached through a holder: a pointer-family block
// (tavPtrGlobalAlloc) whose only content is the table array's address, the
// array being another pointer-family block (or null when there is none).
// Records keep the holder's address, so when the writer replaces an array
// every copy sees the new one:
//
//   lplpFAT      -> holder -> uint32_t[numFatSectors * 128]
//   lplpMiniFAT  -> holder -> uint32_t[numMiniFatSectors * 128] (reader: the
//                             field is null when there is no mini FAT)
//   lplpDIFAT    -> holder -> uint32_t[...]   (reader: only during an open)
//   lplpDir      -> holder -> DirEntry[...]   (writer only)
//   lpDirCount   -> uint32_t count            (writer only)
//   lpHeader     -> StorageHeader             (the header copy, no holder)
//
// The record with bRoot = 1 owns all of them; release_shared_tables
// (records.h) frees whichever are present. A header copy made by the reader
// is a larger block that also carries the reader's caches
// (read/read_state.h); the writer's header copy is a plain block of
// sizeof(StorageHeader) bytes.
#ifndef KA_STORAGE_TABLES_H
#define KA_STORAGE_TABLES_H

#include "format.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <cstdint>

namespace ka::storage {

// The header copy of a storage record (null when it has none).
inline StorageHeader *header_of(const TavIO &t) { return static_cast<StorageHeader *>(t.lpHeader); }

// Table arrays through their holders; null when the holder or array is absent.
inline uint32_t *fat_of(const TavIO &t) { return t.lplpFAT ? *t.lplpFAT : nullptr; }
inline uint32_t *mini_fat_of(const TavIO &t) { return t.lplpMiniFAT ? *t.lplpMiniFAT : nullptr; }

// Makes a holder block holding `array` (which may be null); null when out of
// memory. The holder does not own the array until it is stored in a record.
template <typename T> T **make_holder(T *array) {
    T **holder = static_cast<T **>(tavPtrGlobalAlloc(sizeof(T *)));
    if (holder)
        *holder = array;
    return holder;
}
// Frees the array a holder holds and then the holder; null is ignored.
template <typename T> void free_holder(T **holder) {
    if (!holder)
        return;
    if (*holder)
        tavPtrGlobalFree(*holder);
    tavPtrGlobalFree(holder);
}

} // namespace ka::storage

#endif
