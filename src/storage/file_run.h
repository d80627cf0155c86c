// Where a stream's data lies in the container file, for callers that move
// the bytes themselves (from one file descriptor to another, without
// passing them through a buffer of their own).
#ifndef KA_STORAGE_FILE_RUN_H
#define KA_STORAGE_FILE_RUN_H

#include "ka_xbm2/types.h"

#include <cstdint>

namespace ka::storage {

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
