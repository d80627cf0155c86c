// Appending runs of whole sectors at the container's end.
//
// Through tavWrite, a run passes the container's 12288-byte window: the
// stream layer flushes whole windows, and the file sees writes of multiples
// of 12288 bytes at multiples of 12288, which rarely meet the page cache's
// large pages on their boundaries, and one write for every call however
// small the caller's pieces. When the container is a file that the library
// opened itself (the stream layer writes it at offsets, with no stdio
// buffer of its own) and a run would overflow the window anyway, the run
// goes another way:
//
//   - the bytes that the stream layer's flushes of full windows would
//     write (the window's own and the run's, up to the end of the last
//     window it would flush) are gathered, with those of the appends that
//     follow, in a 256 KiB buffer of the file's (WriterShared) that is
//     written out whenever it reaches a multiple of 256 KiB of the file, so
//     that the file takes writes of 256 KiB at 256 KiB boundaries whatever
//     the caller's pieces; a run that finds the buffer empty at such a
//     boundary goes out straight from the caller's memory, in whole 256 KiB
//     pieces;
//   - the window is left as those flushes leave it: it holds the last 1 to
//     12288 bytes, dirty, from where the gathered bytes end, and lSize is
//     the length they would have measured; appends that fit into it go
//     there. Every other operation of the writer on the container (a seek,
//     a flush, a write that is not such an append) first writes the
//     gathered bytes out (settle), so that nothing reads or writes around
//     them;
//   - without the buffer (no memory for it), the window's bytes and the run
//     up to the end of that last full window go out in one write, the rest
//     of the run into the emptied window.
//
// Either way the file receives the same bytes at the same offsets, and the
// container's window fields, lSize and flushes are those of the stream
// layer's window: it holds the bytes from lBufStart on, the file's length
// is as measured after each flush, a failed write sets nError and the file
// is marked failed (a gathered write fails later than the window's flush
// would, when it is written out). Gathered bytes are in the file once
// written out: at the writer's next operation on the container, at the
// latest when the root is closed, or, like a dirty window's bytes, when a
// caller reads, seeks, flushes, refills or closes the container record
// itself (the stream layer's settle route, io/doc_routes.h, comes here
// first). Bytes are gathered only where that route is linked.
//
// Such a file also has its blocks allocated ahead of the writes
// (fallocate, keeping the file's length), in steps that grow with the file:
// writing into blocks already allocated costs the file system much less
// than allocating them write by write. The root's close gives back what
// lies beyond the file's end. Where the file system cannot allocate ahead,
// the writes simply allocate as they go.
#include "writer.h"

#include "io/doc_routes.h"
#include "io/window.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ka::storage::writer {

namespace {

constexpr uint32_t kGather = 256u << 10;
constexpr uint32_t kMinStep = 8u << 20;
constexpr uint32_t kMaxStep = 64u << 20;

// The record of a container that is a file the library opened, not failed.
TavIO *own_file(HTAV container) {
    TavIO *c = record_of(container);
    if (!c || !is_file_stream(*c) || !io::private_file(*c) || !c->hBuf || c->nError != 0 || c->nBufMax != kWindowMax ||
        c->lBufStart < 0)
        return nullptr;
    return c;
}

// The container's record when a run of n bytes may bypass its window: its
// window ends where the container stands (its bytes, if any, not yet
// written) and cannot take the run.
TavIO *direct_file(HTAV container, uint32_t n) {
    TavIO *c = own_file(container);
    if (!c || c->nPos < 0 || c->nLast != c->nPos - 1 || (c->nPos > 0 && !c->bDirty))
        return nullptr;
    return uint64_t{static_cast<uint32_t>(c->nPos)} + n > static_cast<uint32_t>(kWindow) ? c : nullptr;
}

// Whether the container stands where gathering left it: its window begins
// where the gathered bytes end.
bool still_gathering(const WriterShared &shared, const TavIO &c) {
    return c.lBufStart >= 0 && static_cast<uint32_t>(c.lBufStart) == shared.nGatherStart + shared.nGatherUsed;
}

void empty_container_window_at(TavIO &c, uint64_t pos) {
    c.nPos = 0;
    c.nLast = -1;
    c.bDirty = 0;
    c.lBufStart = c.lFilePos = static_cast<int32_t>(pos);
}

// Allocates the file's blocks up to `upTo` at least, a step ahead.
void allocate_ahead(WriterShared &shared, const TavIO &c, uint64_t upTo) {
    if (shared.nAllocation == kStopped || upTo <= shared.nAllocatedTo)
        return;
    const uint64_t from = std::max<uint64_t>(shared.nAllocatedTo, static_cast<uint32_t>(c.lBufStart));
    const uint64_t step = std::clamp<uint64_t>(from, kMinStep, kMaxStep);
    const uint64_t to = std::min<uint64_t>(std::max(upTo, from + step), kMaxFileEnd);
    if (to <= from) {
        shared.nAllocation = kStopped;
        return;
    }
    const bool done =
        ::fallocate(fileno(c.fp), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0;
    shared.nAllocation = done ? kAllocating : kStopped;
    if (done)
        shared.nAllocatedTo = static_cast<uint32_t>(to);
}

// Writes n bytes at `at` of the container's file, as a flush would (the
// file measured again); false, with the container and the file marked
// failed, unless all went out.
bool write_out(WriterShared &shared, TavIO &c, const uint8_t *src, uint32_t n, uint64_t at) {
    allocate_ahead(shared, c, at + n);
    const int64_t w = io::write_at(c, src, n, static_cast<int64_t>(at));
    io::measure_file(c);
    if (w == static_cast<int64_t>(n))
        return true;
    c.nError = -1;
    shared.bFailed = 1;
    return false;
}

// How many of the window's `head` bytes and a run of n bytes after them
// the stream layer writes out in full windows, from the window's start: a
// full window goes when another byte comes, so the last 1 to 12288 bytes
// stay. At least one window goes when head + n overflows it (direct_file).
uint32_t flushed_by_windows(uint32_t head, uint32_t n) {
    return static_cast<uint32_t>((uint64_t{head} + n - 1) / kWindow * kWindow);
}

// Takes n bytes at the gathered bytes' end into the buffer, which goes out
// whenever it reaches a 256 KiB boundary of the file; when the buffer is
// empty at such a boundary, whole 256 KiB pieces go out straight from
// `data`. False when a write out failed.
bool take(WriterShared &shared, TavIO &c, const uint8_t *data, uint32_t n) {
    uint8_t *buf = shared.lpGather;
    bool ok = true;
    while (ok && n) {
        const uint64_t start = shared.nGatherStart;
        if (shared.nGatherUsed == 0 && start % kGather == 0 && n >= kGather) {
            const uint32_t whole = n / kGather * kGather;
            ok = write_out(shared, c, data, whole, start);
            shared.nGatherStart += whole;
            data += whole;
            n -= whole;
            continue;
        }
        const uint64_t limit = (start / kGather + 1) * kGather;
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(limit - start - shared.nGatherUsed, n));
        std::memcpy(buf + shared.nGatherUsed, data, k);
        shared.nGatherUsed += k;
        data += k;
        n -= k;
        if (start + shared.nGatherUsed == limit) {
            ok = write_out(shared, c, buf, shared.nGatherUsed, start);
            shared.nGatherStart = static_cast<uint32_t>(limit);
            shared.nGatherUsed = 0;
        }
    }
    return ok;
}

// Appends n bytes that overflow the container's window (see the file
// comment): the window's bytes and the run, up to where the stream layer's
// last flush of a full window would end, are gathered; the 1 to 12288 bytes
// after it are the window's, as that flush leaves them. n, or 0 when a
// write out failed (what was gathered is then lost, the file failed).
uint32_t gather(WriterShared &shared, TavIO &c, const uint8_t *data, uint32_t n) {
    const uint32_t head = static_cast<uint32_t>(c.nPos);
    const uint64_t start = static_cast<uint32_t>(c.lBufStart);
    if (shared.nGatherUsed == 0)
        shared.nGatherStart = static_cast<uint32_t>(start);
    const uint32_t flushed = flushed_by_windows(head, n);
    const uint32_t tail = head + n - flushed;
    if (!take(shared, c, io::block_data(c.hBuf), head) || !take(shared, c, data, flushed - head)) {
        shared.nGatherUsed = 0;
        empty_container_window_at(c, start + head);
        return 0;
    }
    std::memcpy(io::block_data(c.hBuf), data + (flushed - head), tail);
    const uint64_t windowStart = start + flushed;
    c.lBufStart = c.lFilePos = static_cast<int32_t>(windowStart);
    c.nPos = static_cast<int32_t>(tail);
    c.nLast = c.nPos - 1;
    c.bDirty = 1;
    // The length that flush would have measured: the file reaches at least
    // to the window's start.
    if (c.lSize < static_cast<int64_t>(windowStart))
        c.lSize = static_cast<int32_t>(windowStart);
    return n;
}

// Without a gathering buffer: the window's bytes and the run up to the end
// of the last full window the stream layer would flush in one write, the
// rest into the emptied window. Returns the bytes of data that reached the
// file or the window.
uint32_t append_direct(WriterShared &shared, HTAV container, TavIO &c, const uint8_t *data, uint32_t n) {
    const int64_t start = c.lBufStart;
    const uint32_t head = static_cast<uint32_t>(c.nPos);
    const uint32_t flushed = flushed_by_windows(head, n);
    const uint64_t cut = static_cast<uint64_t>(start) + flushed;
    const uint32_t body = flushed - head;
    allocate_ahead(shared, c, cut);
    const uint8_t *window = io::block_data(c.hBuf);
    const int64_t w = head == 0 ? io::write_at(c, data, body, start)
                      : body    ? io::write_at2(c, window, head, data, body, start)
                                : io::write_at(c, window, head, start);
    if (w != static_cast<int64_t>(head) + body) {
        // As a failed flush: the window stays when its own bytes did not all
        // go out, and otherwise is empty where the written bytes end.
        c.nError = -1;
        uint32_t taken = 0;
        if (w >= static_cast<int64_t>(head)) {
            taken = static_cast<uint32_t>(w - head);
            empty_container_window_at(c, static_cast<uint64_t>(start + w));
        }
        io::measure_file(c);
        return taken;
    }
    empty_container_window_at(c, cut);
    io::measure_file(c);
    return body + put_all(container, data + body, n - body);
}

} // namespace

uint32_t append_bytes(WriterShared &shared, HTAV container, const uint8_t *data, uint32_t n) {
    if (shared.nGatherUsed) {
        TavIO *c = own_file(container);
        if (c && still_gathering(shared, *c)) {
            // What fits into the window goes there, as it would; what
            // overflows it is gathered on.
            TavIO *d = direct_file(container, n);
            return d ? gather(shared, *d, data, n) : write_through_window(container, data, n);
        }
        settle(container);
    }
    TavIO *c = direct_file(container, n);
    if (!c)
        return put_all(container, data, n);
    if (!shared.lpGather && io::doc_routes())
        shared.lpGather = static_cast<uint8_t *>(tavPtrGlobalAlloc(kGather));
    return shared.lpGather ? gather(shared, *c, data, n) : append_direct(shared, container, *c, data, n);
}

namespace {

// Writes out the gathered bytes (see settle); with onlyIfMoved, only when the
// container no longer stands where gathering left it. False when the write
// failed.
bool write_gathered(HTAV container, bool onlyIfMoved) {
    TavIO *c = record_of(container);
    WriterShared *shared = c ? shared_of(*c) : nullptr;
    if (!shared || shared->nGatherUsed == 0 || (onlyIfMoved && still_gathering(*shared, *c)))
        return true;
    const uint32_t start = shared->nGatherStart, used = shared->nGatherUsed;
    shared->nGatherUsed = 0;
    return write_out(*shared, *c, shared->lpGather, used, start);
}

} // namespace

bool settle(HTAV container) { return write_gathered(container, false); }

void settle_if_moved(HTAV container) { write_gathered(container, true); }

void end_appends(WriterShared &shared, HTAV container) {
    settle(container);
    tavPtrGlobalFree(shared.lpGather);
    shared.lpGather = nullptr;
    if (shared.nAllocation == kNotTried)
        return;
    shared.nAllocation = kStopped;
    shared.nAllocatedTo = 0;
    const TavIO *c = record_of(container);
    if (!c || !is_file_stream(*c))
        return;
    // Cutting a file to its own length frees the blocks past its end.
    const int fd = fileno(c->fp);
    const int64_t length = io::regular_file_length(fd);
    if (length < 0)
        return;
    // A file that cannot be cut keeps its blocks; nothing else depends on it.
    const int cut = ::ftruncate(fd, static_cast<off_t>(length));
    static_cast<void>(cut);
}

} // namespace ka::storage::writer
