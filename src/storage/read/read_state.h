// What the reading side keeps for a root storage opened on a compound file,
// beside the header copy, FAT and mini FAT that the records share: the
// caches that make sequential reads and directory lookups cheap without
// changing a single result: chain lengths, the mini stream's sectors, the
// directory, and for every record that reads its place in its chain and
// its read-ahead.
//
// The state lives in the header copy's block: a root open allocates that
// block as a ReaderHeader (the 76 header bytes first, so lpHeader still
// points at a StorageHeader), and every record copied from the root reaches
// the state through its lpHeader. A header copy made by the writer is a
// plain StorageHeader block and carries no state; records of such files are
// read without caches.
#ifndef KA_STORAGE_READ_READ_STATE_H
#define KA_STORAGE_READ_READ_STATE_H

#include "directory.h"
#include "read_ahead.h"

#include "storage/chain.h"
#include "storage/format.h"
#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"

#include <cstdint>
#include <unordered_map>

namespace ka::storage {

// Where a record's last read ended in its chain: the chain that starts at
// `start` (in the FAT, or in the mini FAT when `mini`), its `index`-th
// sector being `sector`.
struct ChainPosition {
    uint32_t start;
    uint32_t index;
    uint32_t sector;
    bool mini;
};

// A stretch of a regular entry's chain whose sectors lie one after the other
// in the file: the entry's bytes from `from` to `from + length` are those at
// file position `filePos` on, and the chain's `index`-th sector is `sector`,
// the sectors after it following in number. A fact of the FAT, found when a
// read-ahead is fetched, that spares a read inside it the chain walk.
struct KnownRun {
    uint32_t start = 0; // the chain's first sector
    uint32_t from = 0;
    uint32_t length = 0;
    uint32_t filePos = 0;
    uint32_t index = 0;
    uint32_t sector = 0;
};

// What the state keeps for one record: where its last read ended, and its
// read-ahead.
struct RecordPlace {
    ChainPosition chain{};
    bool kept = false; // chain holds a position
    KnownRun run;      // length 0: none known
    // The entry position at which the record's last read ended.
    uint32_t readEnd = 0;
    bool ended = false;
    ReadAhead ahead;

    void keep(const ChainPosition &at) noexcept {
        chain = at;
        kept = true;
    }
    void note_end(uint32_t pos) noexcept {
        readEnd = pos;
        ended = true;
    }
    // Whether a read at entry position pos goes on where the last one ended.
    bool goes_on_at(uint32_t pos) const noexcept { return ended && readEnd == pos; }
};

struct ReadState {
    // Sectors that the container can hold (its length rounded up to whole
    // sectors); the header's counts are checked against it.
    uint32_t fileSectors = 0;
    ChainLengths fatChains;  // over the FAT
    ChainLengths miniChains; // over the mini FAT
    ChainMap miniStream;     // the mini stream's sectors, in order
    Directory directory;
    std::unordered_map<const TavIO *, RecordPlace> places;
    // One record's place, kept here when the map had no room for it.
    const TavIO *spareOwner = nullptr;
    RecordPlace spare;
    // The place found last, so that a record read call after call is
    // found without a lookup.
    const TavIO *lastOwner = nullptr;
    RecordPlace *lastPlace = nullptr;
    // The most a record's read-ahead fetches at once; 0 reads without one.
    uint32_t aheadLimit = kReadAheadBytes;
    // The container is a regular file tavOpen opened by name, whose
    // descriptor the library alone uses (the records copied from it are
    // private files, as are those copied from a caller's stdio stream, which
    // is not). Such a file stays a regular one: its read-ahead need not ask.
    bool ownRegularFile = false;
    // The index of the root entry the root open took.
    uint32_t rootSid = kNoStream;
    // Where what the reader finds is told (read/findings.h); null but for a
    // root opened with open_root_reporting.
    FindingSink *sink = nullptr;
};

// The place of record t; when it has none and `create` is set, a new one,
// in the spare slot when the map has no room (its earlier owner loses it);
// otherwise null. The place found last is at hand; the others are looked up.
RecordPlace *look_up_place(ReadState &state, const TavIO &t, bool create) noexcept;
inline RecordPlace *place_of(ReadState &state, const TavIO &t, bool create) noexcept {
    return state.lastOwner == &t ? state.lastPlace : look_up_place(state, t, create);
}

// The block behind a reader's lpHeader.
struct ReaderHeader {
    StorageHeader header;
    uint32_t tag;
    ReadState *state;
};

// A header copy holding `header` with fresh reader state; null when out of
// memory.
void *make_reader_header(const StorageHeader &header, uint32_t fileSectors);
// The reader's state of a record, or null when its header copy has none.
ReadState *read_state_of(const TavIO &t);

} // namespace ka::storage

#endif
