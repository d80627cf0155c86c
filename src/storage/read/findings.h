// Reporting from inside the reader to the FindingSink of a root opened with
// open_root_reporting (storage/tool_interface.h): what a check found, and
// which sectors the reader uses for what.
//
// Every helper does nothing when the sink is null, as it is for every root
// opened the ordinary way, and none throws: a report that memory cannot hold
// is dropped. So a report never changes what the reader does or returns, and
// the ordinary path pays one comparison with null where something fails.
#ifndef KA_STORAGE_READ_FINDINGS_H
#define KA_STORAGE_READ_FINDINGS_H

#include "storage/tool_interface.h"

#include <cstdint>

namespace ka::storage {

// Tells the sink of damage found, in a text made from a printf format.
// Where the arguments cost something to work out, callers test the sink
// first.
void damage(FindingSink *sink, Part part, uint32_t index, const char *format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

// Tells the sink that a sector holds part of `part`; true when there is no
// sink or the sink wants the chain followed further.
bool report_use(FindingSink *sink, Part part, uint32_t index, uint32_t sector, bool mini = false) noexcept;

// Short texts made in place, without the heap.
struct Word {
    char text[40];
};
struct Phrase {
    char text[200];
};

// What a value that ends a chain (or names no sector) stands for: "end of
// chain", "free (0xFFFFFFFF)", "4660" ...
Word sector_value(uint32_t value) noexcept;

// Why sector s of a file of `fileSectors` sectors cannot be read: "sector 90
// lies beyond the end of the file (12 sectors)", ...
Phrase unreadable(uint32_t s, uint32_t fileSectors) noexcept;

// How the chain from `start` in `table` (of `limit` entries, named `name`,
// "FAT" or "mini FAT") ends after its `usable` sectors, the usable length
// that chain.h gives: "sector 7 links back to sector 5 (a loop)", "sector 7
// links to free (0xFFFFFFFF), outside the FAT", "it ends at sector 7", or,
// for a chain of no sectors, "its start 0x00FFFFFF is no sector of the FAT".
Phrase chain_end(const uint32_t *table, uint32_t limit, uint32_t start, uint32_t usable, const char *name) noexcept;

// Reports that the chain from `start` holds fewer sectors (`usable`) than
// data of `size` bytes needs, and how it ends; mini sectors of the mini FAT
// when `mini`.
void report_short_chain(FindingSink *sink, Part part, uint32_t index, const uint32_t *table, uint32_t limit,
                        uint32_t start, uint32_t usable, uint32_t size, bool mini) noexcept;

} // namespace ka::storage

#endif
