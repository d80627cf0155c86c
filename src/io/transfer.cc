// Moving bytes through a stream handle: tavRead, tavWrite and tavSeek, with
// their routing (hook, provider, compound-file routes, buffer window).
//
// Buffered transfers copy whole runs with memcpy: the window fields and the
// bytes that reach the file come out exactly as a byte-by-byte loop over the
// window would leave them, refills and flushes happening at the same points.
// The exported tavRead and tavWrite serve a single byte that is already in
// (or fits into) the window inline, without a further call.
#include "doc_routes.h"
#include "stream.h"
#include "window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ka::io {
namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;

int32_t seek_failed(TavIO &t) {
    t.nError = -1;
    return -1;
}

// Grows a memory stream's block by whole increments until index `need`
// fits, as repeated growth by nGrowBy would; `want` is the index the whole
// call will reach, tried first so that a long write grows the block once.
// Returns false when even the growth for `need` fails.
bool grow_for(TavIO &t, int64_t need, int64_t want) {
    const int64_t step = t.nGrowBy;
    const int64_t base = t.nBufMax;
    for (int64_t target : {want, need}) {
        const int64_t steps = (target - base + step - 1) / step;
        const int64_t size = base + 1 + steps * step;
        if (size > 0 && grow_block(t, static_cast<uint64_t>(size))) {
            t.nBufMax = static_cast<int32_t>(size - 1);
            t.bDirty = 0;
            return true;
        }
        if (target == need)
            break;
    }
    return false;
}

// Repositions a file stream outside its window: writes a dirty window back,
// seeks the stdio stream and refills the window at the new position.
int32_t reposition_file(TavIO &t, int32_t offset, int whence) {
    if (t.bDirty && flush_window(t) == -1)
        t.nError = -1; // the seek goes on; the refill replaces the window
    const int64_t pos = unxSeek(t.fp, offset, whence);
    if (pos < 0 || pos > kMaxPosition)
        return seek_failed(t);
    t.lFilePos = static_cast<int32_t>(pos);
    if (fill_window(t) == -1)
        return seek_failed(t);
    return static_cast<int32_t>(pos);
}

// Sets the window to the `size` file bytes at `at`, of which the first
// `pos` are handed out: the state of a refill there followed by reads.
void window_at(TavIO &t, int64_t at, int32_t size, int32_t pos) {
    t.lFilePos = static_cast<int32_t>(at);
    commit_fill(t, size);
    t.nPos = pos;
}

// Sets the window to the empty one at file offset `at`, as a refill there
// that finds nothing (or a flush that ends there) leaves it.
void empty_window_at(TavIO &t, int64_t at) { window_at(t, at, 0, 0); }

// Whether `count` whole windows from lFilePos on stay below the 2 GiB limit
// of stream positions (a refill near it loads less than a window).
bool run_fits(const TavIO &t, int64_t count) { return int64_t{t.lFilePos} + count * kWindow <= kMaxPosition; }

// The `need` bytes that follow an exhausted, clean window of a file of the
// library's own, with one system call. The byte loop would refill window
// after window from lFilePos on, handing each out, until `need` bytes are
// out; those windows are read in one run straight into the caller's memory,
// except the part of the last one beyond the request, which lands in the
// window where the loop leaves it, and the part handed out is then copied
// there too. The window fields end as those refills would leave them.
// Returns the bytes handed out, or -1 when a refill would fail (nError -1).
int32_t read_run(TavIO &t, uint8_t *out, int32_t need) {
    const int64_t start = t.lFilePos;
    const int64_t windows = (int64_t{need} + kWindowMax) / kWindow;
    const int64_t last = (windows - 1) * kWindow; // the last window's offset in the run
    const int32_t head = static_cast<int32_t>(need - last);
    uint8_t *window = block_data(t.hBuf);
    bool failed = false;
    const int64_t got =
        read_at2(t, out, static_cast<size_t>(need), window + head, static_cast<size_t>(kWindow - head), start, failed);
    if (failed) {
        // The windows read whole were refills that worked (and lie in the
        // caller's memory); the one the failure struck was not.
        const int64_t full = got / kWindow;
        if (full > 0) {
            std::memcpy(window, out + (full - 1) * kWindow, kWindow);
            window_at(t, start + (full - 1) * kWindow, kWindow, kWindow);
        }
        t.nError = -1;
        return -1;
    }
    if (got < need) {
        // The file ends inside the request: the refill after its last byte
        // finds nothing.
        empty_window_at(t, start + got);
        return static_cast<int32_t>(got);
    }
    std::memcpy(window, out + last, static_cast<size_t>(head));
    window_at(t, start + last, static_cast<int32_t>(got - last), head);
    return need;
}

// tavRead on the buffer window of a file or memory stream.
int32_t read_buffered(TavIO &t, uint8_t *out, int32_t n) {
    const bool file = !is_memory(t) && t.fp && t.hBuf;
    // A window loaded straight into the caller's memory (see below); it is
    // copied into the stream's own buffer only if the call ends with it
    // still being the window, so that the window always holds its bytes.
    const uint8_t *direct = nullptr;
    int32_t direct_n = 0;
    auto settle = [&] {
        if (direct)
            std::memcpy(block_data(t.hBuf), direct, static_cast<size_t>(direct_n));
        direct = nullptr;
    };
    int32_t copied = 0;
    while (copied < n) {
        const int64_t avail = int64_t(t.nLast) - t.nPos + 1;
        if (avail > 0) {
            const int32_t k = static_cast<int32_t>(std::min<int64_t>(avail, n - copied));
            std::memcpy(out + copied, block_data(t.hBuf) + t.nPos, static_cast<size_t>(k));
            t.nPos += k;
            copied += k;
            continue;
        }
        const int32_t need = n - copied;
        if (file && !t.bDirty && need > kWindow && private_file(t) &&
            run_fits(t, (int64_t{need} + kWindowMax) / kWindow)) {
            // A window loaded into the caller's memory before (near the
            // 2 GiB limit) is the window until the run replaces it.
            settle();
            const int32_t r = read_run(t, out + copied, need);
            return r < 0 ? -1 : copied + r;
        }
        if (file && !t.bDirty && need > kWindow) {
            // A window that will be handed out whole, and followed by
            // another refill, is loaded where its bytes are going: a caller's
            // stdio stream sees exactly the refills it would see through the
            // window.
            const int32_t r = load_window(t, out + copied);
            if (r < 0) {
                settle();
                return -1;
            }
            commit_fill(t, r);
            if (r == 0) {
                direct = nullptr;
                break;
            }
            direct = out + copied;
            direct_n = r;
            t.nPos = r;
            copied += r;
            continue;
        }
        const int32_t r = fill_window(t);
        if (r < 0) {
            // What this call copied is consumed but not reported.
            settle();
            t.nError = -1;
            return -1;
        }
        direct = nullptr;
        if (r == 0)
            break;
    }
    settle();
    return copied;
}

// Whether a file stream's window is full and more than a window of the
// call's bytes (`left`) follows, on a file of the library's own: the flush
// of the window and those of the whole windows after it can then be one
// write (flush_with_run).
bool full_run_follows(const TavIO &t, int32_t left) {
    return t.nPos == kWindow && t.nLast == kWindowMax && t.nBufMax == kWindowMax && t.nError == 0 && left > kWindow &&
           private_file(t);
}

// The full, dirty window's flush followed by the flushes of the whole
// windows of `src` that the byte loop would make before the last `left`
// bytes' window, in one write: the same bytes at the same offsets, within
// this call. Returns how many bytes of src were written, or -1 when one of
// the flushes fails (the window then holds, full, dirty and unwritten, the
// bytes of the one that failed, as its own flush would leave it).
int32_t flush_with_run(TavIO &t, const uint8_t *src, int32_t left) {
    const int32_t windows = (left - 1) / kWindow;
    const int64_t start = t.lBufStart;
    const int64_t run = int64_t{windows} * kWindow;
    const int64_t w = write_at2(t, block_data(t.hBuf), kWindow, src, static_cast<size_t>(run), start);
    if (w < kWindow) {
        // The window's own flush failed: it stays full and dirty.
        t.nError = -1;
        if (w >= 0)
            measure_file(t);
        return -1;
    }
    const int64_t done = (w - kWindow) / kWindow;
    t.lBufStart = t.lFilePos = static_cast<int32_t>(start + kWindow + done * kWindow);
    measure_file(t);
    if (w - kWindow == run) {
        t.nPos = 0;
        t.nLast = -1;
        t.bDirty = 0;
        return static_cast<int32_t>(run);
    }
    std::memcpy(block_data(t.hBuf), src + done * kWindow, kWindow);
    t.nError = -1;
    return -1;
}

} // namespace

int32_t read_bytes(HTAV h, void *buf, int32_t n) {
    if (!h)
        return 0;
    if (n < 0)
        return -1;
    TavIO &t = *record_of(h);
    if (t.lpfnHook)
        return static_cast<int32_t>(t.lpfnHook(t.lpHookData, TAV_HOOK_READ, buf, n));
    if (t.lpHookData) {
        TavProvider *p = provider_of(t);
        int32_t got = 0;
        const int32_t status = p->pfnRead(p, buf, n, &got);
        return status == -9 ? 0 : got;
    }
    if (t.bDocIO) {
        const DocRoutes *routes = doc_routes();
        return routes ? static_cast<int32_t>(routes->read(h, buf, static_cast<uint32_t>(n))) : 0;
    }

    settle_held_bytes(h, t);
    return read_buffered(t, static_cast<uint8_t *>(buf), n);
}

int32_t write_bytes(HTAV h, const void *buf, int32_t n) {
    if (!h)
        return 0;
    TavIO &t = *record_of(h);
    if (t.lpfnHook)
        return static_cast<int32_t>(t.lpfnHook(t.lpHookData, TAV_HOOK_WRITE, const_cast<void *>(buf), n));
    if (t.lpHookData) {
        TavProvider *p = provider_of(t);
        int32_t put = 0;
        p->pfnWrite(p, buf, n, &put);
        p->pfnSeek(p, 2, 0);
        p->pfnTell(p, &t.lSize);
        return put;
    }
    if (n <= 0)
        return 0;

    // After a failure, a write that does not fit into the room left is
    // refused as a whole: nothing of it is stored, so no part of a refused
    // write can reach the file later with another write's flush, nor land
    // after a memory block's end marker.
    if (t.nError == -1 && int64_t(n) > int64_t(t.nBufMax) - t.nPos + 1)
        return 0;

    const uint8_t *in = static_cast<const uint8_t *>(buf);
    const bool file = !is_memory(t) && t.fp && t.hBuf;
    int32_t written = 0;
    while (written < n) {
        if (file && t.nPos == 0 && t.nLast == -1 && t.nBufMax == kWindowMax && n - written > kWindow) {
            // An empty window that this call would fill and then flush
            // because more bytes follow: write those bytes from where they
            // are. Only if the write fails do they have to be in the window,
            // exactly as the flush would have left it.
            const uint8_t *src = in + written;
            const int32_t windows = private_file(t) ? (n - written - 1) / kWindow : 1;
            if (windows > 1) {
                // A file of the library's own takes the run of flushes in one
                // write: the same bytes at the same offsets, within this call.
                const int64_t start = t.lBufStart;
                const int64_t want = int64_t{windows} * kWindow;
                const int64_t w = write_at(t, src, static_cast<size_t>(want), start);
                if (w == want) {
                    t.lBufStart = t.lFilePos = static_cast<int32_t>(start + w);
                    t.nPos = 0;
                    t.nLast = -1;
                    t.nBufMax = kWindowMax;
                    t.bDirty = 0;
                    measure_file(t);
                    written += static_cast<int32_t>(want);
                    continue;
                }
                // The flushes before the failing one went through; the failing
                // one leaves its window full, dirty and unwritten.
                const int64_t done = w < 0 ? 0 : w / kWindow;
                if (done > 0)
                    t.lBufStart = t.lFilePos = static_cast<int32_t>(start + done * kWindow);
                std::memcpy(block_data(t.hBuf), src + done * kWindow, kWindow);
                t.nPos = kWindow;
                t.nLast = kWindowMax;
                t.bDirty = 1;
                t.nError = -1;
                if (w >= 0)
                    measure_file(t);
                return -1;
            }
            if (store_window(t, src, kWindow) == -1) {
                std::memcpy(block_data(t.hBuf), src, kWindow);
                t.nPos = kWindow;
                t.nLast = kWindowMax;
                t.bDirty = 1;
                t.nError = -1;
                return -1;
            }
            written += kWindow;
            continue;
        }
        const int64_t room = int64_t(t.nBufMax) - t.nPos + 1;
        if (room > 0) {
            const int32_t k = static_cast<int32_t>(std::min<int64_t>(room, n - written));
            std::memcpy(block_data(t.hBuf) + t.nPos, in + written, static_cast<size_t>(k));
            t.nLast = static_cast<int32_t>(std::max<int64_t>(t.nLast, int64_t{t.nPos} + k - 1));
            t.nPos += k;
            written += k;
            t.bDirty = 1;
            if (file && full_run_follows(t, n - written)) {
                const int32_t r = flush_with_run(t, in + written, n - written);
                if (r < 0)
                    return -1;
                written += r;
            }
            continue;
        }
        if (t.nError == -1)
            return 0;
        if (file && t.bDirty && full_run_follows(t, n - written)) {
            const int32_t r = flush_with_run(t, in + written, n - written);
            if (r < 0)
                return -1;
            written += r;
            continue;
        }
        if (is_memory(t)) {
            // A block with no growth increment cannot make room: the write
            // stops with what fitted.
            if (t.nGrowBy == 0)
                return written;
            const int64_t want = int64_t(t.nPos) + (n - written) - 1;
            if (want > kMaxPosition || !grow_for(t, t.nPos, want)) {
                t.nError = -1;
                return -1;
            }
            continue; // on at the same nPos in the grown block
        }
        const int32_t f = flush_window(t);
        if (f == -1) {
            t.nError = -1;
            return -1;
        }
        if (f == 0) {
            // The full window was clean (filled by reading): empty it where
            // it ends, as a flush would have.
            t.lBufStart = t.lFilePos = t.lBufStart + t.nPos;
            t.nPos = 0;
            t.nLast = -1;
            t.nBufMax = kWindowMax;
        }
    }
    return written;
}

int32_t seek_stream(HTAV h, int32_t offset, int32_t origin) {
    if (!h)
        return -1;
    TavIO &t = *record_of(h);
    if (t.lpfnHook) {
        int32_t off = offset;
        return static_cast<int32_t>(t.lpfnHook(t.lpHookData, TAV_HOOK_SEEK, &off, origin));
    }
    if (t.lpHookData) {
        TavProvider *p = provider_of(t);
        int32_t pos = 0;
        p->pfnSeek(p, origin, offset);
        p->pfnTell(p, &pos);
        return pos;
    }
    if (t.bDocIO) {
        const DocRoutes *routes = doc_routes();
        return routes ? static_cast<int32_t>(routes->seek(h, offset, origin)) : -1;
    }

    const bool memory = is_memory(t);
    const int64_t cur = int64_t(t.lBufStart) + t.nPos;
    // Telling the position needs nothing the writer of a compound file may
    // hold back; every other seek does.
    if (origin == SEEK_CUR && offset == 0)
        return static_cast<int32_t>(cur);
    settle_held_bytes(h, t);
    int64_t target;
    switch (origin) {
    case SEEK_SET:
    case SEEK_CUR:
        target = origin == SEEK_SET ? offset : cur + offset;
        if (target < 0 || target > kMaxPosition || (target > t.lSize && !is_writable(t)))
            return seek_failed(t);
        break;
    case SEEK_END:
        if (memory) {
            const int64_t pos = int64_t(t.nLast) + 1 + offset;
            if (pos < 0 || pos > kMaxPosition)
                return seek_failed(t);
            t.nPos = static_cast<int32_t>(pos);
            return t.nPos;
        }
        return reposition_file(t, offset, SEEK_END);
    default:
        if (!memory && t.bDirty && flush_window(t) == -1)
            t.nError = -1;
        return seek_failed(t);
    }

    if (target >= t.lBufStart && target <= int64_t(t.lBufStart) + t.nLast) {
        t.nPos = static_cast<int32_t>(target - t.lBufStart);
        return static_cast<int32_t>(target);
    }
    if (memory) {
        if (target <= t.nBufMax) {
            t.nPos = static_cast<int32_t>(target); // nLast stays: the data end only moves by writing
            return static_cast<int32_t>(target);
        }
        const uint64_t size = static_cast<uint64_t>(target) + 1 + t.nGrowBy;
        if (!grow_block(t, size))
            return -1; // the block and nError stay as they were
        t.nBufMax = static_cast<int32_t>(size - 1);
        t.bDirty = 0;
        t.nPos = static_cast<int32_t>(target);
        return static_cast<int32_t>(target);
    }
    return reposition_file(t, static_cast<int32_t>(target), SEEK_SET);
}

} // namespace ka::io

using namespace ka::io;

namespace {

// One byte already in a buffered stream's window: served without a call.
inline int32_t read_inline(HTAV h, void *buf, int32_t n) {
    if (h && n == 1) [[likely]] {
        TavIO &t = *record_of(h);
        const int32_t pos = t.nPos;
        if (pos <= t.nLast && is_buffered(t)) [[likely]] {
            *static_cast<uint8_t *>(buf) = block_data(t.hBuf)[pos];
            t.nPos = pos + 1;
            return 1;
        }
    }
    return read_bytes(h, buf, n);
}

// One byte that fits into a buffered stream's window.
inline int32_t write_inline(HTAV h, const void *buf, int32_t n) {
    if (h && n == 1) [[likely]] {
        TavIO &t = *record_of(h);
        const int32_t pos = t.nPos;
        if (pos <= t.nBufMax &&
            (reinterpret_cast<uintptr_t>(t.lpfnHook) | reinterpret_cast<uintptr_t>(t.lpHookData)) == 0) [[likely]] {
            block_data(t.hBuf)[pos] = *static_cast<const uint8_t *>(buf);
            if (pos > t.nLast)
                t.nLast = pos;
            t.nPos = pos + 1;
            t.bDirty = 1;
            return 1;
        }
    }
    return write_bytes(h, buf, n);
}

} // namespace

extern "C" int32_t tavRead(HTAV h, void *buf, int32_t n) { return read_inline(h, buf, n); }
extern "C" int32_t tavReadChar(HTAV h, void *buf, int32_t n) { return read_inline(h, buf, n); }
extern "C" int32_t tavWrite(HTAV h, const void *buf, int32_t n) { return write_inline(h, buf, n); }
extern "C" int32_t tavWriteChar(HTAV h, const void *buf, int32_t n) { return write_inline(h, buf, n); }
extern "C" int32_t tavSeek(HTAV h, int32_t offset, int32_t origin) { return seek_stream(h, offset, origin); }
