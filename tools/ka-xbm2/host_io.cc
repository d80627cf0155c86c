// The host I/O routine of ka-xbm2: buffered reads and seeks over a file
// descriptor.
#include "host_io.h"

#include "ka_xbm2/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace ka::tools::xbm2 {

namespace {

constexpr size_t kBufferSize = 1 << 16;

// Reads the next run of the file into the buffer; the bytes given out so far
// are done with. False at the end of the file or on an error, when the
// buffer keeps the last run (nothing was read over it).
bool refill(HostFile &f) {
    for (;;) {
        const ssize_t n = ::read(f.fd, f.buffer.data(), f.buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        f.start += static_cast<int64_t>(f.length);
        f.length = static_cast<size_t>(n);
        f.at = 0;
        if (f.start == static_cast<int64_t>(f.head.size()) && f.head.size() < HostFile::kHeadSize) {
            // A head that cannot grow stays short of what was read, which
            // head_is_all then tells; the read itself goes on.
            try {
                f.head.append(f.buffer.data(), std::min(f.length, HostFile::kHeadSize - f.head.size()));
            } catch (const std::bad_alloc &) {
            }
        }
        return true;
    }
}

intptr_t read_bytes(HostFile &f, char *out, int32_t count) {
    if (count < 0)
        return -1;
    int32_t got = 0;
    while (got < count) {
        if (f.at == f.length && !refill(f))
            break;
        const size_t n = std::min(f.length - f.at, static_cast<size_t>(count - got));
        std::memcpy(out + got, f.buffer.data() + f.at, n);
        f.at += n;
        got += static_cast<int32_t>(n);
    }
    return got;
}

intptr_t seek(HostFile &f, int32_t offset, int32_t origin) {
    int64_t target;
    if (origin == TAV_SEEK_SET) {
        target = offset;
    } else if (origin == TAV_SEEK_CUR) {
        target = f.start + static_cast<int64_t>(f.at) + offset;
    } else if (origin == TAV_SEEK_END) {
        const off_t end = ::lseek(f.fd, offset, SEEK_END) - f.base;
        if (end < 0 || end > INT32_MAX)
            return -1;
        f.start = end;
        f.length = f.at = 0;
        return static_cast<intptr_t>(end);
    } else {
        return -1;
    }
    if (target < 0 || target > INT32_MAX)
        return -1;
    // Inside the buffer (its end included): nothing to do on the file.
    if (target >= f.start && target <= f.start + static_cast<int64_t>(f.length)) {
        f.at = static_cast<size_t>(target - f.start);
        return static_cast<intptr_t>(target);
    }
    if (::lseek(f.fd, static_cast<off_t>(f.base + target), SEEK_SET) < 0)
        return -1;
    f.start = target;
    f.length = f.at = 0;
    return static_cast<intptr_t>(target);
}

// Every operation but the read of a byte held in the buffer; kept out of
// host_io so that its fast path saves no registers.
[[gnu::noinline]] intptr_t dispatch(HostFile *f, int32_t op, void *arg, int32_t count) noexcept {
    switch (op) {
    case TAV_HOOK_OPEN:
        if (f == nullptr)
            return 0;
        f->fd = f->given_fd != -1 ? ::fcntl(f->given_fd, F_DUPFD_CLOEXEC, 0)
                                  : ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f->fd < 0)
            return 0;
        // The routine is called from inside the library: no exception may
        // leave it, and a buffer that cannot be had fails the open.
        try {
            f->buffer.resize(kBufferSize);
        } catch (const std::bad_alloc &) {
            ::close(f->fd);
            f->fd = -1;
            return 0;
        }
        // Standard input is read from where it stood when it was first
        // opened (a script may have read a first part of its file), and
        // every later opening reads it from there again; a pipe has no
        // offset.
        if (f->base < 0) {
            const off_t here = ::lseek(f->fd, 0, SEEK_CUR);
            f->base = here > 0 ? here : 0;
        } else {
            ::lseek(f->fd, static_cast<off_t>(f->base), SEEK_SET);
        }
        f->start = 0;
        f->length = f->at = 0;
        return reinterpret_cast<intptr_t>(f);
    case TAV_HOOK_READ:
        return f == nullptr ? -1 : read_bytes(*f, static_cast<char *>(arg), count);
    case TAV_HOOK_WRITE: // the input is read only
        return -1;
    case TAV_HOOK_SEEK:
        return seek(*f, *static_cast<int32_t *>(arg), count);
    case TAV_HOOK_CLOSE:
        if (f->fd >= 0)
            ::close(f->fd);
        f->fd = -1;
        return 0;
    case TAV_HOOK_EXISTS:
        return arg != nullptr && ::access(static_cast<const char *>(arg), R_OK) == 0 ? 1 : -1;
    default: // delete and anything else: not done
        return 0;
    }
}

} // namespace

intptr_t host_io(void *cookie, int32_t op, void *arg, int32_t count) noexcept {
    HostFile *f = static_cast<HostFile *>(cookie);
    // The filter reads a byte per call: served before anything else.
    if (op == TAV_HOOK_READ && count == 1 && f != nullptr && f->at < f->length) [[likely]] {
        *static_cast<char *>(arg) = f->buffer[f->at++];
        return 1;
    }
    return dispatch(f, op, arg, count);
}

} // namespace ka::tools::xbm2
