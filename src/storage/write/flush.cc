// Flushing a created stream's write buffer, to regular sectors
// (tavDocWriteToFAT) or to the mini stream (tavDocWriteToMiniFAT), and the
// writing side's part of docClose: the final flush of a created stream and
// the release of its record, and the release of a storage record.
//
// New sectors are always appended at the container's end, and a chain's new
// sector is linked to the chain's last one, which the stream (for its FAT
// chain and its mini chain) and the file (for the mini stream's chain) keep
// at hand. Mini sectors are handed out in order and never freed, so the first
// free one is the mini stream's length / 64.
//
// A table that cannot grow, a write that does not take all its bytes, a
// container flush or seek that fails, or the 2^31-byte limit stops the flush
// with every table as it was; the file is marked failed and the root's close
// then reports -1.
#include "writer.h"

#include <cstring>

namespace ka::storage::writer {

namespace {

constexpr uint32_t kMiniPerSector = kSectorSize / kMiniSectorSize;
const uint8_t kZeroSector[kSectorSize] = {};

struct Tables {
    StorageHeader &hdr;
    uint32_t **fat;
    uint32_t **mini;
};

Tables tables_of(const TavIO &r) {
    return {*static_cast<StorageHeader *>(r.lpHeader), shared_of(r)->lplpFAT, shared_of(r)->lplpMiniFAT};
}

bool set_fat(Tables &t, uint32_t index, uint32_t value) { return set_entry(&t.hdr.numFatSectors, t.fat, index, value); }

// The buffered length: the larger of nPos and nLast.
uint32_t buffered_length(const TavIO &r) {
    const int32_t len = r.nPos > r.nLast ? r.nPos : r.nLast;
    return len > 0 ? static_cast<uint32_t>(len) : 0;
}

// The sector about to be appended at container position pos, or FREESECT when
// another sector would take the file to 2^31 bytes.
uint32_t next_sector(uint32_t pos) {
    if (pos == UINT32_MAX || uint64_t{pos} + kSectorSize > kMaxFileEnd || pos < kSectorSize)
        return kFreeSect;
    return pos / kSectorSize - 1;
}

bool fail(const TavIO &r) {
    shared_of(r)->bFailed = 1;
    return false;
}

// Owner of the mini stream: entry 0, the root, whatever it is called (the
// classic writer looked for the name "Root Entry" and had no owner when the
// root was named otherwise).
DirEntry &mini_owner(const TavIO &r) { return directory_of(r)[0]; }

// Appends a zero sector at the container's end as the mini stream's new last
// sector and returns it, or FREESECT on failure.
uint32_t append_mini_sector(const TavIO &r, Tables &t, WriterShared &shared) {
    const uint32_t e = next_sector(container_pos(r.hContainer));
    if (e == kFreeSect || !set_fat(t, e, kEndOfChain))
        return kFreeSect;
    if (shared.nMiniTail != kFreeSect)
        (*t.fat)[shared.nMiniTail] = e;
    else
        mini_owner(r).startSector = e;
    shared.nMiniTail = e;
    shared.nMiniChain += 1;
    if (put_all(r.hContainer, kZeroSector, kSectorSize) != kSectorSize)
        return kFreeSect;
    return e;
}

// Links sector s (already in use at the container's position) to the end of
// the mini stream's chain.
bool link_mini_sector(Tables &t, WriterShared &shared, uint32_t s) {
    if (!set_fat(t, s, kEndOfChain))
        return false;
    (*t.fat)[shared.nMiniTail] = s;
    shared.nMiniTail = s;
    shared.nMiniChain += 1;
    return true;
}

// The record behind a stream being written, with its write state in st; null
// for any other handle (a storage, a stream opened for reading, a stream
// whose write buffer is gone).
TavIO *stream_being_written(HTAV stream, WriteState *&st) {
    TavIO *r = record_of(stream);
    if (!r || !r->bIsStream || !is_building(*r))
        return nullptr;
    st = write_state_of(*r);
    return st && st->lpBuffer ? r : nullptr;
}

} // namespace

} // namespace ka::storage::writer

using namespace ka::storage::writer;
using namespace ka::storage;

namespace ka::storage::writer {

uint32_t claim_sectors(const TavIO &r, uint32_t pieces) {
    if (pieces == 0)
        return kFreeSect;
    Tables t = tables_of(r);
    const uint32_t pos = container_pos(r.hContainer);
    const uint32_t first = next_sector(pos);
    // The pieces take consecutive sectors from the container's end; the last
    // must keep the file below 2^31 bytes.
    if (first == kFreeSect || next_sector(pos + (pieces - 1) * kSectorSize) == kFreeSect)
        return kFreeSect;
    const uint32_t last = first + pieces - 1;
    // Grow the FAT a sector's worth at a time, as each new sector reaches it.
    while (uint64_t{last} >= uint64_t{t.hdr.numFatSectors} * kEntriesPerTableSector) {
        if (!ensure_entry(&t.hdr.numFatSectors, t.fat, t.hdr.numFatSectors * kEntriesPerTableSector))
            return kFreeSect;
    }
    return first;
}

void link_sectors(TavIO &r, WriteState &st, uint32_t first, uint32_t count) {
    DirEntry &entry = directory_of(r)[r.nDirIndex];
    uint32_t *fat = *shared_of(r)->lplpFAT;
    if (entry.startSector == kFreeSect || st.nLastSector == kFreeSect) {
        entry.startSector = first;
        r.lStartSect = first;
    } else {
        fat[st.nLastSector] = first;
    }
    for (uint32_t s = first; s + 1 < first + count; ++s)
        fat[s] = s + 1;
    fat[first + count - 1] = kEndOfChain;
    st.nLastSector = first + count - 1;
}

uint32_t append_sectors(TavIO &r, WriteState &st, const uint8_t *data, uint32_t bytes) {
    const uint32_t pieces = (bytes + kSectorSize - 1) / kSectorSize;
    if (pieces == 0)
        return 0;
    const uint32_t first = claim_sectors(r, pieces);
    if (first == kFreeSect) {
        fail(r);
        return 0;
    }
    // One write for all pieces; only the whole pieces of a short write count.
    const uint32_t w = append_bytes(*shared_of(r), r.hContainer, data, bytes);
    uint32_t done = pieces;
    if (w != bytes) {
        fail(r);
        done = w / kSectorSize;
        if (done == 0)
            return 0;
    }
    link_sectors(r, st, first, done);
    return done * kSectorSize;
}

} // namespace ka::storage::writer

// tavDocWriteToFAT(stream): writes the buffered bytes of a created stream to
// regular sectors appended at the container's end and links them to the
// stream's chain. Returns the bytes written (a multiple of 512); on a failure
// the buffer state is left as it was.
extern "C" uint32_t tavDocWriteToFAT(HTAV stream) {
    WriteState *st = nullptr;
    TavIO *rp = stream_being_written(stream, st);
    if (!rp)
        return 0;
    TavIO &r = *rp;
    const uint32_t buffered = buffered_length(r);
    // The buffer is zero past what it holds, so the last piece is padded.
    const uint32_t bytes = (buffered + kSectorSize - 1) / kSectorSize * kSectorSize;
    const uint32_t written = append_sectors(r, *st, st->lpBuffer, bytes);
    if (written != bytes)
        return written;
    std::memset(st->lpBuffer, 0, kWriteBufferSize);
    r.nPos = 0;
    r.nLast = 0;
    r.lBufStart += static_cast<int32_t>(written);
    return written;
}

// tavDocWriteToMiniFAT(stream): writes the buffered bytes of a created stream
// to mini sectors that continue the mini stream, giving the mini stream its
// first sector or a new last one as needed. Returns the bytes written (a
// multiple of 64). With nothing buffered nothing is done: an empty stream
// takes no room in the mini stream.
extern "C" uint32_t tavDocWriteToMiniFAT(HTAV stream) {
    WriteState *st = nullptr;
    TavIO *rp = stream_being_written(stream, st);
    if (!rp)
        return 0;
    TavIO &r = *rp;
    const uint32_t buffered = buffered_length(r);
    if (buffered == 0)
        return 0;
    Tables t = tables_of(r);
    WriterShared &shared = *shared_of(r);
    DirEntry &owner = mini_owner(r);
    HTAV container = r.hContainer;

    // Find the first free mini sector m and the mini stream sector t holding
    // it, and put the container there.
    uint32_t m = 0;
    uint32_t sector;
    if (owner.startSector == kFreeSect || shared.nMiniTail == kFreeSect) {
        const uint32_t p = container_pos(container);
        sector = append_mini_sector(r, t, shared);
        if (sector == kFreeSect || !flush_container(container) || !seek_to(container, p))
            return fail(r), 0;
    } else {
        m = owner.size / kMiniSectorSize;
        if (!ensure_entry(&t.hdr.numMiniFatSectors, t.mini, m))
            return fail(r), 0;
        if (m / kMiniPerSector >= shared.nMiniChain) {
            // The mini stream's last sector is full.
            sector = append_mini_sector(r, t, shared);
            if (sector == kFreeSect)
                return fail(r), 0;
        } else if (m / kMiniPerSector + 1 == shared.nMiniChain) {
            sector = shared.nMiniTail;
        } else {
            // Not reached while mini sectors are handed out in order; walk the
            // chain rather than guess.
            sector = tavGetSect(owner.startSector, m * kMiniSectorSize, kSectorSize, *t.fat,
                                t.hdr.numFatSectors * kEntriesPerTableSector);
        }
        if (!flush_container(container) ||
            !seek_to(container, (sector + 1) * kSectorSize + (m % kMiniPerSector) * kMiniSectorSize))
            return fail(r), 0;
    }

    uint32_t done = 0;
    while (done < buffered) {
        const uint32_t pos = container_pos(container);
        uint32_t s = pos == UINT32_MAX || pos < kSectorSize ? kFreeSect : pos / kSectorSize - 1;
        if (s == kFreeSect || !ensure_entry(&t.hdr.numFatSectors, t.fat, s)) {
            fail(r);
            break;
        }
        if ((*t.fat)[s] == kFreeSect) {
            // Past the file's end, into a fresh sector.
            if (next_sector(pos - pos % kSectorSize) == kFreeSect || !link_mini_sector(t, shared, s)) {
                fail(r);
                break;
            }
            sector = s;
        } else if (s != sector) {
            // Into a sector of other data: continue at the end of the file.
            const int32_t endPos = seek_end(container);
            const uint32_t e = endPos < 0 ? kFreeSect : next_sector(static_cast<uint32_t>(endPos));
            if (e == kFreeSect || !link_mini_sector(t, shared, e)) {
                fail(r);
                break;
            }
            sector = e;
        }
        if (!ensure_entry(&t.hdr.numMiniFatSectors, t.mini, m)) {
            fail(r);
            break;
        }
        if (put_all(container, st->lpBuffer + done, kMiniSectorSize) != kMiniSectorSize) {
            fail(r);
            return done;
        }
        DirEntry &entry = directory_of(r)[r.nDirIndex];
        uint32_t *mini = *t.mini;
        if (entry.startSector == kFreeSect || st->nLastMini == kFreeSect) {
            entry.startSector = m;
            r.lStartSect = m;
        } else {
            mini[st->nLastMini] = m;
        }
        mini[m] = kEndOfChain;
        st->nLastMini = m;
        done += kMiniSectorSize;
        m += 1;
        owner.size += kMiniSectorSize;
    }
    std::memset(st->lpBuffer, 0, kWriteBufferSize);
    r.nPos = 0;
    // Complete the mini stream's last sector in the file, and return to the
    // container's end.
    const uint32_t pos = container_pos(container);
    const uint32_t pad = pos == UINT32_MAX ? 0 : (kSectorSize - pos % kSectorSize) % kSectorSize;
    if (pos == UINT32_MAX || put_all(container, st->lpBuffer, pad) != pad || !flush_container(container) ||
        seek_end(container) < 0)
        fail(r);
    return done;
}

namespace ka::storage::writer {

void finish_stream(HTAV h, TavIO &r) {
    WriteState *st = write_state_of(r);
    if (!st || !st->lpBuffer)
        return;
    if (is_writable(r)) {
        const uint32_t buffered = buffered_length(r);
        std::memset(st->lpBuffer + buffered, 0, kWriteBufferSize - buffered);
        const auto *hdr = static_cast<const StorageHeader *>(r.lpHeader);
        if (directory_of(r)[r.nDirIndex].size >= hdr->miniStreamCutoff)
            tavDocWriteToFAT(h);
        else
            tavDocWriteToMiniFAT(h);
    }
    WriterShared *shared = shared_of(r);
    if (shared->nOpenStreams)
        shared->nOpenStreams -= 1;
}

} // namespace ka::storage::writer

namespace ka::storage {

void release_created_storage(HTAV storage) {
    TavIO &r = *record_of(storage);
    // Its tables stay. It leaves the file's set of open records, which the
    // root's close goes through, and takes its own window with it (create.cc).
    if (!r.bRoot)
        writer::remove_open(r, storage);
    if (r.hBuf)
        GlobalFree(r.hBuf);
    GlobalFree(storage);
}

void close_created_stream(HTAV stream) {
    TavIO &r = *record_of(stream);
    writer::WriteState *st = writer::write_state_of(r);
    if (st->lpBuffer && is_building(r)) {
        writer::finish_stream(stream, r);
        writer::remove_open(r, stream);
        forget_chain_position(r);
    }
    tavPtrGlobalFree(st->lpBuffer);
    GlobalFree(r.hWriteBuf);
    r.hWriteBuf = nullptr;
    r.hDoc = nullptr;
    GlobalFree(stream);
}

} // namespace ka::storage
