// Whole transfers on file descriptors: see fd_io.h.
#include "fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace ka::tools::cfb {

namespace {

// Moves n bytes with repeated calls of step(done), which transfers from
// byte `done` on and returns what one system call returns: the count moved,
// stopping early at a call that moves nothing; -1 on an error.
template <typename Step> ssize_t transfer(size_t n, Step step) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = step(done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// Whether a write of n bytes that moved `moved` took them all. A write that
// took nothing without an error leaves errno as it was; it is then set to
// ENOSPC, as a device that takes no more bytes is full, so that the message
// made of errno tells no stale cause.
bool wrote_all(ssize_t moved, size_t n) {
    if (moved == static_cast<ssize_t>(n))
        return true;
    if (moved >= 0)
        errno = ENOSPC;
    return false;
}

char *bytes(void *p) { return static_cast<char *>(p); }
const char *bytes(const void *p) { return static_cast<const char *>(p); }

} // namespace

ssize_t read_full(int fd, void *dst, size_t n) {
    return transfer(n, [&](size_t done) { return ::read(fd, bytes(dst) + done, n - done); });
}

ssize_t pread_full(int fd, void *dst, size_t n, uint64_t at) {
    return transfer(n, [&](size_t done) { return ::pread(fd, bytes(dst) + done, n - done, off_t(at + done)); });
}

bool write_full(int fd, const void *src, size_t n) {
    return wrote_all(transfer(n, [&](size_t done) { return ::write(fd, bytes(src) + done, n - done); }), n);
}

bool pwrite_full(int fd, const void *src, size_t n, int64_t at) {
    return wrote_all(transfer(n,
                              [&](size_t done) {
                                  return ::pwrite(fd, bytes(src) + done, n - done,
                                                  static_cast<off_t>(at + int64_t(done)));
                              }),
                     n);
}

} // namespace ka::tools::cfb
