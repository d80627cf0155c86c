// The buffer window of file and memory streams (window.cc): refills and
// flushes, the reads and writes at offsets that serve files of the library's
// own, and the growth of a memory stream's block. Every function takes a
// record known to be buffered.
#ifndef KA_IO_WINDOW_H
#define KA_IO_WINDOW_H

#include "record.h"

#include <cstddef>
#include <cstdint>

namespace ka::io {

int32_t fill_window(TavIO &t);
int32_t flush_window(TavIO &t);
// A file stream's refill in two steps, so that a caller may load a window
// straight into its own memory: load_window reads up to 12288 bytes at
// lFilePos into dst (-1 on failure, nError then -1) and changes no window
// field; commit_fill then moves the window over the n bytes loaded.
int32_t load_window(TavIO &t, uint8_t *dst);
void commit_fill(TavIO &t, int32_t n);
// A file stream's flush of n bytes taken from src (the window's own bytes,
// or the same bytes still in a caller's memory): writes them at lBufStart,
// empties the window after them and measures the file again. Returns the
// bytes written, or -1 (the window fields then stay as they were).
int32_t store_window(TavIO &t, const uint8_t *src, int32_t n);
// Files that tavOpen opened by name (not the standard streams) belong to
// the library alone: their window moves by reading and writing at offsets
// (read_at, pwrite) rather than through stdio. write_at writes n bytes at
// `at` and returns how many were written (-1 for a negative offset),
// measure_file sets lSize to the file's length.
bool private_file(const TavIO &t);
int64_t write_at(TavIO &t, const uint8_t *src, size_t n, int64_t at);
// write_at of the an bytes at a followed by the bn bytes at b, in one
// system call where the system takes them all at once.
int64_t write_at2(TavIO &t, const uint8_t *a, size_t an, const uint8_t *b, size_t bn, int64_t at);
void measure_file(TavIO &t);
// read_at into the an bytes at a and then the bn bytes at b, in one system
// call where the file holds them all.
int64_t read_at2(TavIO &t, uint8_t *a, size_t an, uint8_t *b, size_t bn, int64_t at, bool &failed);
// Grows a memory stream's block to `size` bytes, keeping its data, and
// points hBuf and the caller's variable at the new block. False when the
// block could not be grown (it then stays as it was).
bool grow_block(TavIO &t, uint64_t size);
// Measures a file stream's length into lSize, keeping the stdio position.
void measure_length(TavIO &t);
// Bytes a refill at file offset `at` loads at most: a window, but never past
// the last position a signed 32-bit offset can name (streams stay below
// 2 GiB).
uint32_t refill_size(int64_t at);
// The length of the regular file open at fd; -1 when fd is not open on a
// regular file (a length then tells nothing about what a read finds).
// Where the kernel has the plain fstat call it is made directly, sparing the
// lookup of an empty path that the C library's fstat makes through fstatat.
int64_t regular_file_length(int fd);
// The length of the file behind a record of a file that tavOpen opened by
// name, or -1 when its descriptor cannot seek: where a seek to the end
// lands. This moves the descriptor's offset, which nothing reads there (the
// window moves by reading and writing at offsets, and seeks go to an
// absolute position or to the end), and costs half an fstat, since the
// kernel fills and copies back no record. Not for other private records:
// a record copied from one on a caller's stdio stream shares the caller's
// descriptor, whose offset the caller's stream relies on.
int64_t own_file_length(const TavIO &t);

} // namespace ka::io

#endif
