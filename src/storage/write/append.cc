// Appending a run of whole sectors at the container's end.
//
// Through tavWrite, a run passes the container's 12288-byte window: the
// stream layer flushes whole windows, and the file sees writes of multiples
// of 12288 bytes at multiples of 12288, which rarely meet the page cache's
// large pages on their boundaries. When the container is a file that the
// library opened itself (the stream layer writes it at offsets, with no
// stdio buffer of its own) and the run would overflow the window anyway,
// the run goes to the file from the caller's memory instead: the window's
// bytes (the run's head, not yet written) and the run up to its last page
// boundary in one write at the window's start, then the rest of the run
// (less than a page) into the emptied window, where tavWrite would have
// left bytes too. The file ends up with the same bytes at the same offsets,
// and the window follows the stream layer's rules: it holds the bytes from
// lBufStart on, the file's length is measured after each write, a failed
// write sets nError and a container that has failed once takes this path
// no more.
//
// Such a file also has its blocks allocated ahead of the writes
// (fallocate, keeping the file's length), in steps that grow with the file:
// writing into blocks already allocated costs the file system much less
// than allocating them write by write. The root's close gives back what
// lies beyond the file's end. Where the file system cannot allocate ahead,
// the writes simply allocate as they go.
#include "writer.h"

#include "io/window.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::storage::writer {

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kMinStep = 8u << 20;
constexpr uint32_t kMaxStep = 64u << 20;

// The container's record when a run of n bytes may go straight to its file:
// a file the library opened, not failed, whose window ends where the
// container stands (its bytes, if any, not yet written) and cannot take
// the run.
TavIO *direct_file(HTAV container, uint32_t n) {
    TavIO *c = record_of(container);
    if (!c || !is_file_stream(*c) || !io::private_file(*c) || !c->hBuf || c->nError != 0 || c->nBufMax != kWindowMax ||
        c->nPos < 0 || c->nLast != c->nPos - 1 || (c->nPos > 0 && !c->bDirty) || c->lBufStart < 0)
        return nullptr;
    return uint64_t{static_cast<uint32_t>(c->nPos)} + n > static_cast<uint32_t>(kWindow) ? c : nullptr;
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

// The run straight from data; see the file comment. Returns the bytes of
// data that reached the file or the window.
uint32_t append_direct(WriterShared &shared, HTAV container, TavIO &c, const uint8_t *data, uint32_t n) {
    const int64_t start = c.lBufStart;
    const uint32_t head = static_cast<uint32_t>(c.nPos);
    const uint64_t end = static_cast<uint64_t>(start) + head + n;
    const uint64_t cut = end / kPage * kPage;
    if (cut <= static_cast<uint64_t>(start) + head)
        return put_all(container, data, n);
    const uint32_t body = static_cast<uint32_t>(cut - static_cast<uint64_t>(start) - head);
    allocate_ahead(shared, c, cut);
    const int64_t w =
        head ? io::write_at2(c, io::block_data(c.hBuf), head, data, body, start) : io::write_at(c, data, body, start);
    if (w != static_cast<int64_t>(head) + body) {
        // As a failed flush: the window stays when its own bytes did not all
        // go out, and otherwise is empty where the written bytes end.
        c.nError = -1;
        uint32_t taken = 0;
        if (w >= static_cast<int64_t>(head)) {
            taken = static_cast<uint32_t>(w - head);
            c.nPos = 0;
            c.nLast = -1;
            c.bDirty = 0;
            c.lBufStart = c.lFilePos = static_cast<int32_t>(start + w);
        }
        io::measure_file(c);
        return taken;
    }
    c.nPos = 0;
    c.nLast = -1;
    c.bDirty = 0;
    c.lBufStart = c.lFilePos = static_cast<int32_t>(cut);
    io::measure_file(c);
    return body + put_all(container, data + body, n - body);
}

} // namespace

uint32_t append_bytes(WriterShared &shared, HTAV container, const uint8_t *data, uint32_t n) {
    if (TavIO *c = direct_file(container, n))
        return append_direct(shared, container, *c, data, n);
    return put_all(container, data, n);
}

void release_allocation(WriterShared &shared, HTAV container) {
    if (shared.nAllocation == kNotTried)
        return;
    shared.nAllocation = kStopped;
    shared.nAllocatedTo = 0;
    const TavIO *c = record_of(container);
    if (!c || !is_file_stream(*c))
        return;
    // Cutting a file to its own length frees the blocks past its end.
    const int fd = fileno(c->fp);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A file that cannot be cut keeps its blocks; nothing else depends on it.
    const int cut = ::ftruncate(fd, st.st_size);
    static_cast<void>(cut);
}

} // namespace ka::storage::writer
