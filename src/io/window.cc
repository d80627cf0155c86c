// The buffer window under tavRead, tavWrite and tavSeek: refilling a file
// stream's window (FillTavIOBuf), writing it back (FlushTavIO), and growing a
// memory stream's block.
//
// A file stream's window holds the file bytes lBufStart .. lBufStart + nLast;
// lFilePos is where the next refill reads. The stdio stream's own position is
// never trusted: each refill reads at lFilePos and each flush writes at
// lBufStart, so several records may share one stdio stream. A memory
// stream's window is the caller's block itself (bytes 0 .. nBufMax, data
// 0 .. nLast).
//
// Files that tavOpen opened by name are unbuffered in stdio and belong to
// the library alone, so their refills and flushes read and write at the
// offset directly (pread, pwrite) rather than seeking first: the same bytes
// reach the same offsets at the same moment, with one system call instead
// of several. Caller stdio streams and the standard streams always go
// through stdio, seek first, then read or write.
#include "window.h"

#include "doc_routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ka::io {

bool private_file(const TavIO &t) { return t.bNamed && t.fp != stdin && t.fp != stdout; }

namespace {

// Moves `total` bytes with repeated calls of step(done), which transfers
// from byte `done` on and returns what one system call returns. Interrupted
// calls are made again; a call that moves nothing (the end of the file) or
// fails ends the run early, and `failed` tells the failure apart.
template <typename Step> size_t transfer_all(size_t total, bool &failed, Step step) {
    failed = false;
    size_t done = 0;
    while (done < total) {
        const ssize_t r = step(done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            failed = true;
            break;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

off_t offset_of(int64_t at, size_t done) { return static_cast<off_t>(at) + static_cast<off_t>(done); }

} // namespace

int64_t read_at(TavIO &t, uint8_t *dst, size_t n, int64_t at, bool &failed) {
    failed = false;
    if (at < 0) {
        failed = true;
        return 0;
    }
    const int fd = fileno(t.fp);
    const size_t got =
        transfer_all(n, failed, [&](size_t done) { return ::pread(fd, dst + done, n - done, offset_of(at, done)); });
    return static_cast<int64_t>(got);
}

// A failed write ends the run like a short one: the caller sees fewer bytes
// written than it asked for.
int64_t write_at(TavIO &t, const uint8_t *src, size_t n, int64_t at) {
    if (at < 0)
        return -1;
    const int fd = fileno(t.fp);
    bool failed = false;
    const size_t put =
        transfer_all(n, failed, [&](size_t done) { return ::pwrite(fd, src + done, n - done, offset_of(at, done)); });
    return static_cast<int64_t>(put);
}

namespace {

// The vector form of transfer_all for two runs of memory, a then b, that
// lie one after the other in the file from `at` on; op is preadv or pwritev.
template <typename Op>
size_t transfer_pair(int fd, uint8_t *a, size_t an, uint8_t *b, size_t bn, int64_t at, bool &failed, Op op) {
    return transfer_all(an + bn, failed, [&](size_t done) {
        struct iovec iov[2];
        int count = 0;
        if (done < an)
            iov[count++] = {a + done, an - done};
        const size_t in_b = done < an ? 0 : done - an;
        if (bn > in_b)
            iov[count++] = {b + in_b, bn - in_b};
        return op(fd, iov, count, offset_of(at, done));
    });
}

} // namespace

int64_t read_at2(TavIO &t, uint8_t *a, size_t an, uint8_t *b, size_t bn, int64_t at, bool &failed) {
    failed = false;
    if (at < 0) {
        failed = true;
        return 0;
    }
    return static_cast<int64_t>(transfer_pair(fileno(t.fp), a, an, b, bn, at, failed, ::preadv));
}

int64_t write_at2(TavIO &t, const uint8_t *a, size_t an, const uint8_t *b, size_t bn, int64_t at) {
    if (at < 0)
        return -1;
    bool failed = false;
    return static_cast<int64_t>(
        transfer_pair(fileno(t.fp), const_cast<uint8_t *>(a), an, const_cast<uint8_t *>(b), bn, at, failed, ::pwritev));
}

int64_t regular_file_length(int fd) {
    struct stat st;
#ifdef SYS_fstat
    const bool ok = fd >= 0 && ::syscall(SYS_fstat, fd, &st) == 0;
#else
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
#endif
    return ok && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t own_file_length(const TavIO &t) {
    const int fd = fileno(t.fp);
    return fd < 0 ? -1 : static_cast<int64_t>(::lseek(fd, 0, SEEK_END));
}

void measure_file(TavIO &t) {
    const int64_t length = private_file(t) ? regular_file_length(fileno(t.fp)) : -1;
    if (length >= 0)
        t.lSize = static_cast<int32_t>(length);
    else
        measure_length(t); // stdio says where the end is (of a device, too)
}

uint32_t refill_size(int64_t at) { return static_cast<uint32_t>(std::clamp<int64_t>(0x7FFFFFFF - at, 0, kWindow)); }

namespace {

int32_t load_private(TavIO &t, uint8_t *dst) {
    bool failed = false;
    const int64_t got = read_at(t, dst, refill_size(t.lFilePos), t.lFilePos, failed);
    return failed ? -1 : static_cast<int32_t>(got);
}

int32_t load_stdio(TavIO &t, uint8_t *dst) {
    if (unxSeek(t.fp, t.lFilePos, SEEK_SET) < 0)
        return -1;
    // A read error is a failed refill, not the end of the data. The error
    // indicator belongs to the stdio stream (a caller's stream keeps it for
    // the caller to see), so it is never cleared here: one already set
    // before this read cannot tell, and the short read is then taken as the
    // end of the data.
    const bool had_error = std::ferror(t.fp) != 0;
    const size_t want = refill_size(t.lFilePos);
    const size_t got = want ? std::fread(dst, 1, want, t.fp) : 0;
    if (got < want && !had_error && std::ferror(t.fp))
        return -1;
    return static_cast<int32_t>(got);
}

} // namespace

int32_t load_window(TavIO &t, uint8_t *dst) {
    const int32_t n = private_file(t) ? load_private(t, dst) : load_stdio(t, dst);
    if (n < 0)
        t.nError = -1;
    return n;
}

void commit_fill(TavIO &t, int32_t n) {
    t.nPos = 0;
    t.nLast = n - 1;
    t.nBufMax = kWindowMax;
    t.lBufStart = t.lFilePos;
    t.lFilePos += n;
}

int32_t store_window(TavIO &t, const uint8_t *src, int32_t n) {
    int64_t p, w;
    const size_t want = static_cast<size_t>(n);
    const bool own = private_file(t);
    if (own) {
        p = t.lBufStart;
        w = write_at(t, src, want, p);
    } else {
        p = unxSeek(t.fp, t.lBufStart, SEEK_SET);
        w = p == -1 ? -1 : static_cast<int64_t>(std::fwrite(src, 1, want, t.fp));
    }
    if (w == -1) {
        t.nError = -1;
        return -1;
    }
    int32_t result;
    if (static_cast<size_t>(w) < want) {
        // The window stays as it was; a later flush may try again.
        t.nError = -1;
        result = -1;
    } else {
        t.nPos = 0;
        t.nLast = -1;
        t.nBufMax = kWindowMax;
        t.lBufStart = t.lFilePos = static_cast<int32_t>(p + w);
        t.bDirty = 0;
        result = static_cast<int32_t>(w);
    }
    measure_file(t);
    return result;
}

int32_t fill_window(TavIO &t) {
    if (is_memory(t))
        return 0; // nothing lies beyond the block
    if (!t.fp || !t.hBuf) {
        // No stdio stream behind the record (a hook or provider stream asked
        // for a refill): the seek that starts every refill cannot be made.
        t.nError = -1;
        return -1;
    }
    if (t.bDirty && flush_window(t) == -1)
        t.nError = -1; // the refill goes on and overwrites the unwritten bytes
    // The bytes are loaded beside the window and take its place only when
    // the refill works: a refill that fails part of the way must not leave
    // some of its bytes in a window whose fields still describe the old
    // one (a seek back into it would hand them out as the old bytes, and a
    // flush of unwritten bytes would write them).
    uint8_t loaded[kWindow];
    const int32_t n = load_window(t, loaded);
    if (n < 0)
        return -1;
    std::memcpy(block_data(t.hBuf), loaded, static_cast<size_t>(n));
    commit_fill(t, n);
    return n;
}

bool grow_block(TavIO &t, uint64_t size) {
    // The block's highest index must stay a signed 32-bit position.
    if (size == 0 || size > 0x80000000u || !t.hBuf)
        return false;
    HGLOBAL grown = GlobalReAlloc(t.hBuf, static_cast<uint32_t>(size), 0);
    if (!grown)
        return false;
    t.hBuf = grown;
    void *data = GlobalLock(grown);
    if (t.lplpData)
        *t.lplpData = data;
    return true;
}

int32_t flush_window(TavIO &t) {
    if (is_memory(t)) {
        const int64_t size = int64_t(t.nBufMax) + 1 + int64_t(t.nGrowBy);
        if (size <= 0 || !grow_block(t, static_cast<uint64_t>(size)))
            return -1;
        t.nBufMax = static_cast<int32_t>(size - 1);
        t.bDirty = 0;
        return 1;
    }
    if (!t.bDirty)
        return 0;
    if (!t.fp || !t.hBuf) {
        t.nError = -1;
        return -1;
    }
    return store_window(t, block_data(t.hBuf), t.nLast + 1);
}

void measure_length(TavIO &t) {
    const int64_t here = unxSeek(t.fp, 0, SEEK_CUR);
    t.lSize = static_cast<int32_t>(unxSeek(t.fp, 0, SEEK_END));
    unxSeek(t.fp, static_cast<int32_t>(here), SEEK_SET);
}

} // namespace ka::io

using namespace ka::io;

extern "C" int32_t FillTavIOBuf(HTAV h) {
    if (!h)
        return -1;
    TavIO &t = *record_of(h);
    settle_held_bytes(h, t);
    return fill_window(t);
}

extern "C" int32_t FlushTavIO(HTAV h) {
    if (!h)
        return -1;
    TavIO &t = *record_of(h);
    // Hook and provider streams have no window; their writes are never held.
    if (!is_memory(t) && !t.fp)
        return 0;
    const bool settled = settle_held_bytes(h, t);
    const int32_t flushed = flush_window(t);
    return settled ? flushed : -1;
}
