// Writing the bytes of a created stream (docWrite), including the rewrite in
// place of bytes already flushed to the stream's regular sectors, and the
// size guard that keeps a file being written below 2^31 bytes.
//
// A created stream collects its bytes in a 4096-byte write buffer that covers
// stream offsets lBufStart to lBufStart + 4096; each time it fills, it goes
// to regular sectors at the container's end (tavDocWriteToFAT). A position
// below lBufStart lies in bytes already flushed: those are rewritten in their
// sectors, one sector's piece at a time, and the container returns to its end.
//
// Every container call is checked: a write that does not take all its bytes,
// a flush or a seek that fails marks the file failed, so that the root's
// close reports -1 for a file that lost bytes.
#include "writer.h"

#include <cstring>

namespace ka::storage::writer {

uint32_t container_pos(HTAV container) {
    settle_if_moved(container);
    const int32_t pos = tavSeek(container, 0, 1);
    return pos < 0 ? UINT32_MAX : static_cast<uint32_t>(pos);
}

uint32_t put_all(HTAV container, const void *data, uint32_t n) {
    settle(container);
    return write_through_window(container, data, n);
}

uint32_t write_through_window(HTAV container, const void *data, uint32_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t left = n - done;
        const int32_t w = tavWrite(container, p + done, static_cast<int32_t>(left));
        // A write that takes nothing, fails, or claims more than it was
        // given ends the run.
        if (w <= 0 || static_cast<uint32_t>(w) > left)
            break;
        done += static_cast<uint32_t>(w);
    }
    return done;
}

bool flush_container(HTAV container) {
    settle(container);
    return FlushTavIO(container) != -1;
}

bool seek_to(HTAV container, uint32_t pos) {
    settle(container);
    return pos <= 0x7FFFFFFFu && tavSeek(container, static_cast<int32_t>(pos), 0) == static_cast<int32_t>(pos);
}

int32_t seek_end(HTAV container) {
    settle(container);
    return tavSeek(container, 0, 2);
}

bool lost(HTAV container) {
    const TavIO *c = record_of(container);
    return !c || c->nError == -1;
}

bool room_for(const TavIO &r, uint64_t sectors) {
    const WriterShared *shared = shared_of(r);
    const auto *hdr = static_cast<const StorageHeader *>(r.lpHeader);
    if (!shared || !hdr)
        return false;
    const uint32_t pos = container_pos(r.hContainer);
    if (pos == UINT32_MAX)
        return false;
    // Sectors in the file (the header counted as one) once these are added,
    // with the last flush of every open stream (up to one write buffer each)
    // and a new mini stream sector, then everything the close writes: the
    // directory (one sector more for a new entry), the mini FAT (it may grow
    // once more) and the FAT region planned for that size.
    const uint64_t used = (uint64_t{pos} + kSectorSize - 1) / kSectorSize + sectors +
                          uint64_t{shared->nOpenStreams} * (kWriteBufferSize / kSectorSize) + 1;
    const uint64_t dir = (uint64_t{shared->nCount} + 1 + kDirEntriesPerSector - 1) / kDirEntriesPerSector;
    // The first FAT-region sector: after the directory and the mini FAT.
    const uint64_t f0 = used - 1 + dir + hdr->numMiniFatSectors + 1;
    if (f0 >= kMaxFileEnd / kSectorSize)
        return false;
    uint64_t n = f0 / kEntriesPerTableSector + 1;
    if (n < hdr->numFatSectors)
        n = hdr->numFatSectors;
    const FatPlan plan = plan_fat_region(static_cast<uint32_t>(n), static_cast<uint32_t>(f0));
    return (f0 + 1 + plan.nFat + plan.nDifat) * kSectorSize <= kMaxFileEnd;
}

namespace {

// The sector that holds chain position index of the stream's FAT chain.
// Sequential rewrites continue from the sector found last time, so a rewrite
// costs one link per sector rather than a walk from the chain's start.
uint32_t chain_sector(const TavIO &r, WriteState &st, uint32_t index) {
    const uint32_t *fat = *shared_of(r)->lplpFAT;
    const uint64_t limit =
        uint64_t{static_cast<const StorageHeader *>(r.lpHeader)->numFatSectors} * kEntriesPerTableSector;
    uint32_t s = r.lStartSect;
    uint32_t at = 0;
    if (st.nRewriteSector != kFreeSect && st.nRewriteIndex <= index) {
        s = st.nRewriteSector;
        at = st.nRewriteIndex;
    }
    for (; at < index; ++at) {
        if (s >= limit)
            return kFreeSect;
        s = fat[s];
    }
    if (s >= limit)
        return kFreeSect;
    st.nRewriteIndex = index;
    st.nRewriteSector = s;
    return s;
}

// Writes n bytes at the stream position, which lies below lBufStart, into the
// sector that holds it; the container is put back where it was. False when
// any step of it fails (the file is then marked failed).
bool rewrite_flushed(const TavIO &r, WriteState &st, const uint8_t *data, uint32_t n) {
    const uint32_t sector = chain_sector(r, st, r.lStreamPos / kSectorSize);
    if (sector == kFreeSect)
        return true; // the chain is shorter than lBufStart says: nothing to rewrite
    const uint32_t off = r.lStreamPos % kSectorSize;
    HTAV container = r.hContainer;
    const uint32_t back = container_pos(container);
    if (back == UINT32_MAX || !flush_container(container) || !seek_to(container, (sector + 1) * kSectorSize + off) ||
        put_all(container, data, n) != n || !flush_container(container) || !seek_to(container, back)) {
        shared_of(r)->bFailed = 1;
        return false;
    }
    return true;
}

} // namespace

void move_past_run(TavIO &r, WriteState &st, uint32_t n) {
    const uint32_t end = r.lStreamPos + n;
    DirEntry &entry = directory_of(r)[r.nDirIndex];
    if (entry.size < end)
        entry.size = end;
    if (r.lStreamSize < end)
        r.lStreamSize = end;
    // The run covered the whole buffer: whatever it held is in the run.
    if (r.nLast > 0)
        std::memset(st.lpBuffer, 0, kWriteBufferSize);
    r.nPos = 0;
    r.nLast = 0;
    r.lStreamPos = end;
    r.lBufStart += static_cast<int32_t>(n);
}

} // namespace ka::storage::writer

using namespace ka::storage::writer;
using namespace ka::storage;

// docWrite(stream, data, count): writes count bytes at the stream position of
// a created stream. Returns count, or 0 for a count of 0, for a record that is
// not a created stream (a stream opened for reading is left as it was), for a
// write that would take the file to 2^31 bytes (nothing is taken then), and
// when a full buffer could not be flushed or flushed bytes could not be
// rewritten (the root's close then reports -1).
extern "C" uint32_t docWrite(HTAV stream, const void *data, uint32_t count) {
    TavIO *rp = record_of(stream);
    if (!rp || count == 0 || !data || !rp->bIsStream || !is_building(*rp))
        return 0;
    TavIO &r = *rp;
    WriteState *st = write_state_of(r);
    if (!st || !st->lpBuffer)
        return 0;
    // Refuse, before anything changes, a write whose flushes would not leave
    // room for the file's close below 2^31 bytes.
    const uint64_t end = uint64_t{r.lStreamPos} + count;
    if (end >= 0x80000000ull)
        return 0;
    const uint64_t flushes =
        end > static_cast<uint32_t>(r.lBufStart) ? (end - static_cast<uint32_t>(r.lBufStart)) / kWriteBufferSize : 0;
    if (flushes && !room_for(r, flushes * (kWriteBufferSize / kSectorSize)))
        return 0;

    DirEntry &entry = directory_of(r)[r.nDirIndex];
    const auto *src = static_cast<const uint8_t *>(data);
    uint32_t left = count;
    while (left) {
        const uint32_t bufStart = static_cast<uint32_t>(r.lBufStart);
        uint32_t n;
        if (r.lStreamPos == bufStart && left >= kWriteBufferSize) {
            // Whole buffers' worth from the buffer's start: they would fill the
            // buffer and be flushed unchanged, so they go to their sectors
            // straight from the caller's data (the same bytes, the same chain).
            // The stream's size grows only once they are there: a size
            // beyond the buffer's reach would let a seek put the position
            // past the buffer's end.
            n = left / kWriteBufferSize * kWriteBufferSize;
            if (append_sectors(r, *st, src, n) != n)
                return 0;
            move_past_run(r, *st, n);
        } else if (r.lStreamPos >= bufStart) {
            const uint32_t off = r.lStreamPos - bufStart;
            if (off > kWriteBufferSize)
                return 0; // cannot happen while the size stays within the buffer's reach
            r.nPos = static_cast<int32_t>(off);
            n = kWriteBufferSize - off < left ? kWriteBufferSize - off : left;
            std::memcpy(st->lpBuffer + off, src, n);
            r.nPos += static_cast<int32_t>(n);
            r.lStreamPos += n;
            if (static_cast<uint32_t>(r.nPos) == kWriteBufferSize) {
                if (entry.size < r.lStreamPos)
                    entry.size = r.lStreamPos;
                if (r.lStreamSize < r.lStreamPos)
                    r.lStreamSize = r.lStreamPos;
                if (tavDocWriteToFAT(stream) != kWriteBufferSize)
                    return 0;
            }
        } else {
            const uint32_t off = r.lStreamPos % kSectorSize;
            n = kSectorSize - off < left ? kSectorSize - off : left;
            if (!rewrite_flushed(r, *st, src, n))
                return 0;
            r.lStreamPos += n;
        }
        src += n;
        left -= n;
        if (entry.size < r.lStreamPos)
            entry.size = r.lStreamPos;
        if (r.nLast < r.nPos)
            r.nLast = r.nPos;
        if (r.lStreamSize < r.lStreamPos)
            r.lStreamSize = r.lStreamPos;
    }
    return count;
}
