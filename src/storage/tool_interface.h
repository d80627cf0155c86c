// What the storage code offers programs built on the library beyond its
// exported C functions (ka-cfb, the tests, the fuzz targets).
//
// Reading (read/): the walk of a storage's children in the order the
// directory lookup sees them, with the names of the entries as the library
// compares them (8-bit) and as the file holds them (UTF-16), the opening of
// a child the walk gave by its index, and where a stream's data lies in the
// container file, for callers that move the bytes themselves (from one file
// descriptor to another, without passing them through a buffer of their
// own). The entries come as the directory records of storage/format.h.
// For ka-cfb check, a root that tells what the reader finds wrong on its way
// and which sectors it uses.
//
// Writing (write/): creating storages and streams under UTF-16 names,
// setting the fields of an entry that the exported functions leave at their
// defaults (class id, state bits, times), and reserve_sector_run, the
// counterpart of the file runs for a file being written.
//
// The exported functions keep their 8-bit names; nothing here changes what
// they do.
#ifndef KA_STORAGE_TOOL_INTERFACE_H
#define KA_STORAGE_TOOL_INTERFACE_H

#include "format.h"

#include "ka_xbm2/types.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace ka::storage {

// ---- Reading.

// Calls visit for every child of the storage behind handle h (a storage from
// tavOpenStorage) in the search's pre-order, each entry at most once, with
// the entry's index and its contents (name narrowed to 8 bits). Entries that
// cannot be read or hide their subtrees are left out, as the search leaves
// them out. False when h is not a storage opened for reading, when the
// file's directory has used up its work budget (read/directory.h), and when
// the walk stopped part of the way because memory ran out or visit threw
// (the entries visited until then were visited all the same). Never throws.
bool walk_storage(HTAV h, const std::function<void(uint32_t sid, const DirEntry &)> &visit) noexcept;

// As walk_storage, each entry also with its name as the file holds it: the
// UTF-16 code units of its name field (64 bytes, little-endian units) before
// the first zero unit, and no more than nameLength / 2 - 1 of them when
// nameLength is not 0 (a nameLength of 0 leaves the zero unit, or the
// field's end, to tell), unpaired surrogates included. The view lasts for
// the call.
using WideVisit = std::function<void(uint32_t sid, const DirEntry &, std::u16string_view name)>;
bool walk_storage_wide(HTAV h, const WideVisit &visit) noexcept;

// The name of an entry the walk gave, as an 8-bit string (up to its first
// zero byte).
std::string entry_name(const DirEntry &e);

// The key under which the directory lookup compares a name: ASCII letters in
// upper case, every other byte as it stands. Two names match when their keys
// are equal.
std::string fold_name(const char *name);

// A handle for the child `sid` of storage h, an index that walk_storage or
// walk_storage_wide gave for h: open_storage_at gives a storage handle (the
// entry must be a storage), open_stream_at a stream handle (the entry must
// be a stream), each as tavOpenStorage and tavOpenStream give them for a
// name, closed the same way. Null when h is not a storage opened for
// reading, the entry cannot be read or has another type, or memory runs
// out, and when called from a visit of a walk of h (h reads the directory
// then). Lookups by name reach only the first of several entries whose
// names the library takes for equal; by index every one is reached. Any
// storage handle of the file reaches every entry of it so, a child of its
// children too (an index walk_children gave, say). Never throws.
HTAV open_storage_at(HTAV storage, uint32_t sid) noexcept;
HTAV open_stream_at(HTAV storage, uint32_t sid) noexcept;

// The directory entry that a root storage handle (tavOpenStorage on a
// plain stream) stands for, the one its open took, with its index and its
// name as the file holds it. False for any other handle, or when the
// entry can no longer be read (memory ran out). Never throws.
bool root_entry(HTAV root, uint32_t &sid, DirEntry &e, std::u16string &name) noexcept;

// walk_storage_wide for the children of entry `sid` (a storage or the
// root) of the file that `root`, a storage handle of it, belongs to,
// through root's own record: no handle is opened for the entry, so that
// storages nested however deep are walked at no cost of their own. False
// when the entry cannot be read, and as walk_storage_wide gives it. Never
// throws.
bool walk_children(HTAV root, uint32_t sid, const WideVisit &visit) noexcept;

// `length` bytes of an entry's data that lie one after the other at
// `offset` of the file open as `fd` (-1 for a file that a hook stream
// writes, see reserve_sector_run).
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

// ---- Entry fields beside the name and the data.

// What a directory entry says of itself besides its name, place and data:
// its class id (16 bytes as the file holds them), its state bits, and its
// creation and modification times (the 64-bit values of the file, 100 ns
// intervals since 1601-01-01 UTC in the published format; 0 for none).
struct EntryFields {
    uint8_t clsid[16];
    uint32_t stateBits;
    uint64_t creationTime;
    uint64_t modifiedTime;
};

// The fields of an entry read or built. The times are the 8 bytes of the
// entry's time fields, taken bit for bit.
inline EntryFields fields_of(const DirEntry &e) {
    EntryFields f;
    std::memcpy(f.clsid, e.clsid, sizeof f.clsid);
    f.stateBits = e.stateBits;
    std::memcpy(&f.creationTime, &e.creationTime, sizeof f.creationTime);
    std::memcpy(&f.modifiedTime, &e.modifiedTime, sizeof f.modifiedTime);
    return f;
}

// ---- Writing.

// As tavCreateStorage and tavCreateStream (a root when parent is null; a
// storage or stream inside a storage of a file being built otherwise), the
// entry named by UTF-16 code units: 1 to 31 of them, or none, with no zero
// unit among them. The file holds the units as given; names are told apart
// as the library tells them (ASCII letters without case, every other unit
// exactly), and a sibling with the same name is refused. Null on any
// failure, as for the exported functions. Never throws.
HTAV create_storage_wide(HTAV container, HTAV parent, std::u16string_view name) noexcept;
HTAV create_stream_wide(HTAV storage, std::u16string_view name) noexcept;

// Sets the class id, state bits and times of the entry behind h: a storage
// of a file being built (its root included) or a stream handle that
// tavCreateStream or create_stream_wide gave and that is not closed yet,
// before the root is closed. The values are written as given. False, with
// nothing changed, for any other handle. Never throws.
bool set_entry_fields(HTAV h, const EntryFields &fields) noexcept;

// Reserves the sectors that a tavWrite of `n` bytes on `stream` (a handle
// from tavCreateStream) would append straight to the container's end, for a
// caller that then puts those bytes into the container's file itself. Such
// a write sends every whole 4096-byte buffer's worth of its bytes straight
// to new sectors when the stream stands at its write buffer's start (at the
// stream's start, and again after every such run); the rest would stay in
// the write buffer, and is the caller's to write with tavWrite.
//
// The run is the first n / 4096 * 4096 bytes: its sectors are linked into
// the stream's chain, the stream moves on (position, size, write buffer) as
// that write would move it, and the container goes to the run's end. The
// caller then puts exactly the bytes it would have written, `run.length` of
// them, at `run.offset` of the container's file, before any other call on
// the file being written (the next one may write at the container's end or
// read what lies before it); the file is then byte for byte what the write
// would have made. `run.fd` is the container's file descriptor when the
// container is a file stream, and -1 when it is a hook stream, whose owner
// knows where its bytes go. A caller that cannot put the bytes there must
// not keep the file: the run holds whatever the file has there.
//
// False, with nothing changed (the FAT may have grown by free entries), when
// such a write would not go straight to new sectors: n is below 4096, the
// stream does not stand at its write buffer's start, the handle is not a
// stream being written, the container is neither a file nor a hook stream,
// or the file would reach 2 GiB or the FAT cannot grow (tavWrite, which is
// the way to go on, then fails as well). A container that does not move to
// the run's end fails the file too: the root's close reports -1. Never
// throws.
bool reserve_sector_run(HTAV stream, uint32_t n, FileRun &run) noexcept;

// ---- Memory.

// The memory requests of the library's code built into the program (the
// storage code's blocks and records among them) refused since the program
// started, and those the program's own operator new reports with
// note_memory_refused: a count that rises during a piece of work says that
// memory ran out in it, so that what the work found may come of that
// rather than of the file. Never throws.
uint64_t memory_requests_refused() noexcept;
void note_memory_refused() noexcept;

} // namespace ka::storage

#endif
