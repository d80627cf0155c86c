// Parallel copying of large pieces into a file.
//
// A buffered write() into one file runs on one processor: the kernel holds
// the file's lock for the whole copy into the page cache, so one large
// stream's data goes no faster than one processor copies memory. Writing
// the same pages through shared mappings of the file has no such lock, so
// several threads can each copy a part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ka::tools::cfb {

// Copies n bytes from src to the file fd (open for reading and writing) at
// offset at, split among up to `threads` threads (one part per thread, each
// at least a few MiB). Each part is copied through its own shared mapping
// of the file, or with pwrite where the file cannot be mapped.
//
// The range must lie inside the file, with its blocks already allocated
// (fallocate): a mapping that writes past the end of the file, or into a
// hole the file system cannot fill, faults. A fault (SIGBUS) while copying,
// also one from the source (a mapped file cut short under us), ends that
// part and makes the copy fail instead of ending the process.
//
// Returns false if any part failed; the range then holds unspecified data.
bool CopyIntoFile(int fd, int64_t at, const uint8_t *src, size_t n, unsigned threads);

// pwrite until all n bytes are written at offset at; false on an error.
bool WriteFully(int fd, const uint8_t *src, size_t n, int64_t at);

} // namespace ka::tools::cfb
