// What the storage code offers programs built on the library beyond its
// exported C functions (ka-cfb, the tests, the fuzz targets): the walk of a
// storage's children in the order the directory lookup sees them, the names
// of the entries it gives, and where a stream's data lies in the container
// file, for callers that move the bytes themselves (from one file descriptor
// to another, without passing them through a buffer of their own), and, for
// ka-cfb check, what the reader finds wrong on its way and which sectors it
// uses. The entries come as the directory records of storage/format.h.
//
// Everything here is the reading side's (read/).
#ifndef KA_STORAGE_TOOL_INTERFACE_H
#define KA_STORAGE_TOOL_INTERFACE_H

#include "format.h"

#include "ka_xbm2/types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ka::storage {

// Calls visit for every child of the storage behind handle h (a storage from
// tavOpenStorage) in the search's pre-order, each entry at most once, with
// the entry's index and its contents (name narrowed to 8 bits). Entries that
// cannot be read or hide their subtrees are left out, as the search leaves
// them out. False when h is not a storage opened for reading, when the
// file's directory has used up its work budget (read/directory.h), and when
// the walk stopped part of the way because memory ran out or visit threw
// (the entries visited until then were visited all the same). Never throws.
bool walk_storage(HTAV h, const std::function<void(uint32_t sid, const DirEntry &)> &visit) noexcept;

// The name of an entry the walk gave, as an 8-bit string (up to its first
// zero byte).
std::string entry_name(const DirEntry &e);

// `length` bytes of an entry's data that lie one after the other at
// `offset` of the file open as `fd`.
struct FileRun {
    int fd;
    uint32_t offset;
    uint32_t length;
};

// The bytes that a read of up to `n` bytes from the current position of
// `stream` (a handle from tavOpenStream) would deliver first, as one run of
// the container file: the run of sectors that follow each other in the file
// from there, within the stream's size and the file's present length.
// Reading `run.length` bytes from `run.offset` of `run.fd`, then moving the
// stream on by that count (tavSeek, origin 1), leaves everything as reading
// them with tavRead would.
//
// False, with nothing changed, when the data at the position cannot be
// handed out so, and tavRead is the way to go on: the stream is at its end,
// is small (mini sectors), its chain does not cover its whole size, the
// container is not a file opened for reading, or the data there lies beyond
// the file's end. Never throws.
bool next_file_run(HTAV stream, uint32_t n, FileRun &run) noexcept;

// ---- What the reader finds, for ka-cfb check.
//
// A root storage opened with open_root_reporting tells a FindingSink what
// the reader meets while it opens the file and reads it, at every point where
// it would otherwise only fail or leave something out: header fields it
// refuses, tables it cannot load, directory entries it cannot read or hides,
// links it does not follow, reads that end before an entry's data does. The
// storages and streams opened in that root report to the same sink, and the
// sink hears which sectors the reader uses for what, so that its owner can
// tell sectors used twice or by nothing. Every other root has no sink, and
// nothing the reader returns depends on whether there is one.

enum class Severity : uint8_t {
    kDamage,  // something cannot be read as the file claims it
    kWarning, // nothing is lost, but the file is not as a writer leaves it
};

// What a finding or a sector's use is about, and how its index counts.
enum class Part : uint8_t {
    kHeader,     // the header sector
    kDifat,      // DIFAT sector number `index` of the chain
    kFat,        // FAT sector number `index` (its place in the DIFAT)
    kMiniFat,    // mini FAT sector number `index` of its chain
    kDirectory,  // the directory chain; `index` its sector number
    kMiniStream, // the mini stream
    kEntry,      // directory entry `index`
};

// An index that names nothing: the table or chain as a whole, and, for
// kEntry, the entry being read or walked at the time (a read knows its
// record, not the entry's index; a walk knows the first child it starts at,
// not the storage whose child that is).
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

struct Finding {
    Severity severity;
    Part part;
    uint32_t index;   // see Part
    std::string what; // what was found, said of the part: "its name length 66 is over 64"
};

// A sector the reader uses: file sector `sector` (or, with `mini`, mini
// sector `sector`) holds part `index` of `part`; for entries, index is the
// directory index.
struct SectorUse {
    Part part;
    uint32_t index;
    uint32_t sector;
    bool mini;
};

class FindingSink {
public:
    virtual void found(const Finding &finding) = 0;
    // False when the sector is taken already and the caller need not follow
    // the chain any further (the sink has what it needs).
    virtual bool uses(const SectorUse &use) = 0;

protected:
    ~FindingSink() = default;
};

// tavOpenStorage on a plain stream (the root open), reporting to `sink`,
// which must outlive the handle and everything opened in it. On success
// *rootSid is the root entry's index. Null as tavOpenStorage gives it. Never
// throws.
HTAV open_root_reporting(HTAV container, FindingSink &sink, uint32_t *rootSid) noexcept;

// Directory entries by their index, whatever their names, so that entries
// whose names read the same (two names apart only in their high bytes, say)
// are each reached for themselves. `root` is a storage handle of the file.
//
// walk_children: walk_storage for the children of entry `sid`, through the
// root's own record (no handle is opened). False when the entry cannot be
// read, and as walk_storage gives it.
//
// open_stream_at: a stream handle (read with tavRead, close with
// tavCloseStream) over entry `sid`; null when the entry cannot be read or
// memory runs out.
bool walk_children(HTAV root, uint32_t sid, const std::function<void(uint32_t sid, const DirEntry &)> &visit) noexcept;
HTAV open_stream_at(HTAV root, uint32_t sid) noexcept;

// Reports the sectors of a stream's chain (a handle from open_stream_at of
// entry `sid`), as far as docRead follows them, to the root's sink, and what
// the chain has too few or too many of for the stream's size. An entry of
// size 0 has no chain to follow. False when the stream belongs to no root
// opened with open_root_reporting.
bool trace_stream(HTAV stream, uint32_t sid) noexcept;

// The same for the mini stream of a root opened with open_root_reporting.
bool trace_mini_stream(HTAV root) noexcept;

// The tables a root storage loaded, as the reader uses them.
struct LoadedTables {
    const uint32_t *fat; // null when none was loaded
    uint32_t fatEntries;
    const uint32_t *miniFat; // null when none was loaded
    uint32_t miniFatEntries;
    uint32_t fileSectors;    // sectors after the header the file holds, the last perhaps in part
    uint32_t miniStreamSize; // the root entry's size
};
bool loaded_tables(HTAV root, LoadedTables &out) noexcept;

} // namespace ka::storage

#endif
