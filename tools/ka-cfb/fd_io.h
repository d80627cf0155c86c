// Whole transfers on file descriptors for ka-cfb: each call is made again
// when a signal interrupts it and continued after a short count, so that a
// short result means the end of the file and -1 (or false) an error, with
// errno set.
#ifndef KA_CFB_FD_IO_H
#define KA_CFB_FD_IO_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace ka::tools::cfb {

// Reads n bytes from fd's position (read_full) or from offset `at`
// (pread_full) until they are all read or the file ends: the count read, or
// -1 on an error.
ssize_t read_full(int fd, void *dst, size_t n);
ssize_t pread_full(int fd, void *dst, size_t n, uint64_t at);

// Writes all n bytes at fd's position (write_full) or at offset `at`
// (pwrite_full); false on an error, or when the system takes none (errno
// is ENOSPC then).
bool write_full(int fd, const void *src, size_t n);
bool pwrite_full(int fd, const void *src, size_t n, int64_t at);

} // namespace ka::tools::cfb

#endif
