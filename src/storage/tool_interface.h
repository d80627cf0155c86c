// What the storage code offers programs built on the library beyond its
// exported C functions (ka-cfb, the tests, the fuzz targets): the walk of a
// storage's children in the order the directory lookup sees them, the names
// of the entries it gives, and where a stream's data lies in the container
// file, for callers that move the bytes themselves (from one file descriptor
// to another, without passing them through a buffer of their own). The
// entries come as the directory records of storage/format.h.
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

// The key under which the directory lookup compares a name: ASCII letters in
// upper case, every other byte as it stands. Two names match when their keys
// are equal.
std::string fold_name(const char *name);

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

} // namespace ka::storage

#endif
