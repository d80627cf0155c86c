// The reading side's internal interface: the directory lookup that opens
// storages and streams, and the directory walk that tools use to list a
// storage's children in the order the lookup sees them.
#ifndef KA_STORAGE_READER_H
#define KA_STORAGE_READER_H

#include "format.h"

#include "ka_xbm2/io.h"

#include <cstdint>
#include <functional>

namespace ka::storage {

// Searches the children of the entry that record h stands for (from its
// nChildDid) for `name` and the wanted type, and records the entry found in
// h: lStartSect, lStreamSize and nChildDid, and for a root record lMiniStart
// and lMiniSize. Returns 0 when found, 1 when not. h's bDocIO is 1 after.
int32_t LookupDirEntry(HTAV h, const char *name, uint8_t wanted);

// The search behind LookupDirEntry, from directory index *sid: 0 with the
// entry in *e and its index in *sid when found, 1 when not. `depth` is
// accepted for the interface's sake; the search has no depth limit (see
// directory.h). h's bDocIO must be 0 while it runs.
int32_t FindDirEntry(HTAV h, const char *name, uint32_t *sid, DirEntry *e, uint8_t wanted, uint32_t depth);

// Calls visit for every child of the storage behind handle h (a storage from
// tavOpenStorage) in the search's pre-order, each entry at most once, with
// the entry's index and its contents (name narrowed to 8 bits). Entries that
// cannot be read or hide their subtrees are left out, as the search leaves
// them out. False when h is not a storage opened for reading, or when the
// file's directory has used up its work budget (see directory.h).
bool walk_storage(HTAV h, const std::function<void(uint32_t sid, const DirEntry &)> &visit);

} // namespace ka::storage

#endif
