// What the storage code offers programs built on the library beyond its
// exported C functions (ka-cfb, the tests, the fuzz targets): the walk of a
// storage's children in the order the directory lookup sees them, the names
// of the entries it gives, and where a stream's data lies in the container
// file, for callers that move the bytes themselves (from one file descriptor
// to another, without passing them through a buffer of their own). The
// entries come as the directory records of storage/format.h.
//
// The walk, the names and next_file_run are the reading side's (read/);
// reserve_sector_run, its counterpart for a file being written, is the
// writing side's (write/).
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

// ---- Writing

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

} // namespace ka::storage

#endif
