// Completing a file being written when its root storage is closed: after the
// stream data, the directory, the mini FAT, the FAT region and the DIFAT
// sectors are appended, and the header sector is rewritten.
//
// Resulting order: header | stream and mini stream sectors as they were
// flushed | directory | mini FAT | FAT region (F sectors: the FAT in use,
// then all-free FAT sectors; all marked FATSECT) | DIFAT sectors (DIFSECT).
//
// The values follow the published format where the classic writer departed
// from it and other readers refuse the file:
//   - each storage's sibling tree is rebalanced and coloured red-black;
//   - the header counts all F FAT-region sectors in numFatSectors, and its
//     unused DIFAT slots are FREESECT, not 0;
//   - there are exactly as many DIFAT sectors as F needs;
//   - entries without data (empty streams, a root without mini stream) start
//     at ENDOFCHAIN, storages at sector 0, and sizeHigh is 0 everywhere;
//   - unused directory slots are zero except their links, which are FREESECT.
//
// Every write goes out in whole sectors through put_all, so that a short write
// is continued or fails the close; directory entries and the header are laid
// out here as the stream layer's descriptors would write them (in the
// container's byte order). Once the header is in place the container is
// flushed, and a failed write the stream layer recorded on the container at
// any time (a buffered container writes its window only later) fails the
// close as well.
#include "writer.h"

#include <cstring>
#include <memory>
#include <new>

namespace ka::storage::writer {

namespace {

struct Close {
    TavIO &root;
    HTAV container;
    StorageHeader &hdr;
    uint32_t **fat;
    bool big; // the container's data format: multi-byte values big-endian

    uint32_t sector() const {
        const uint32_t pos = container_pos(container);
        return pos == UINT32_MAX || pos < kSectorSize ? kFreeSect : pos / kSectorSize - 1;
    }
    bool set(uint32_t index, uint32_t value) { return set_entry(&hdr.numFatSectors, fat, index, value); }
    // Appends sector s to the chain that starts at first and ends at tail.
    bool chain(uint32_t &first, uint32_t &tail, uint32_t s) {
        if (first == kFreeSect)
            first = s;
        else if (!set(tail, s))
            return false;
        tail = s;
        return set(s, kEndOfChain);
    }
    bool write(const void *data, uint32_t n) { return put_all(container, data, n) == n; }
};

// Stores a value of `size` bytes in the container's byte order, as the stream
// layer's typed writes do, and returns the position after it.
uint8_t *put(uint8_t *at, uint64_t value, uint32_t size, bool big) {
    for (uint32_t i = 0; i < size; ++i)
        at[big ? size - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    return at + size;
}
uint8_t *put_raw(uint8_t *at, const void *bytes, uint32_t size) {
    std::memcpy(at, bytes, size);
    return at + size;
}
uint64_t bits_of(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// The 128 bytes of an entry, as kDirEntryDesc writes the record.
void pack_entry(uint8_t *out, const DirEntry &e, bool big) {
    uint8_t *p = put_raw(out, e.name, sizeof e.name);
    p = put(p, e.nameLength, 2, big);
    p = put_raw(p, &e.type, 1);
    p = put_raw(p, &e.colour, 1);
    p = put(p, e.leftSibling, 4, big);
    p = put(p, e.rightSibling, 4, big);
    p = put(p, e.child, 4, big);
    p = put_raw(p, e.clsid, sizeof e.clsid);
    p = put(p, e.stateBits, 4, big);
    p = put(p, bits_of(e.creationTime), 8, big);
    p = put(p, bits_of(e.modifiedTime), 8, big);
    p = put(p, e.startSector, 4, big);
    p = put(p, e.size, 4, big);
    put_raw(p, e.sizeHigh, sizeof e.sizeHigh);
}

// The header sector: the 76 bytes kHeaderDesc writes, then the 109 DIFAT
// slots as 32-bit values.
void pack_header(uint8_t *out, const StorageHeader &h, const uint32_t *difat, bool big) {
    uint8_t *p = put_raw(out, h.signature, sizeof h.signature);
    p = put_raw(p, h.clsid, sizeof h.clsid);
    for (uint16_t v : {h.minorVersion, h.majorVersion, h.byteOrder, h.sectorShift, h.miniSectorShift})
        p = put(p, v, 2, big);
    p = put_raw(p, h.reserved, sizeof h.reserved);
    for (uint32_t v : {h.numFatSectors, h.firstDirSector, h.transactionSignature, h.miniStreamCutoff,
                       h.firstMiniFatSector, h.numMiniFatSectors, h.firstDifatSector, h.numDifatSectors})
        p = put(p, v, 4, big);
    for (uint32_t i = 0; i < kHeaderDifatSlots; ++i)
        p = put(p, difat[i], 4, big);
}

// The entry as it goes to disk: an 8-bit name widened to UTF-16LE (a UTF-16
// name is held so already) and the values for entries without data.
DirEntry on_disk(const DirEntry &e) {
    DirEntry out = e;
    size_t chars = 0;
    if (e.memFlags & kWideName) {
        while (chars < kMaxNameChars && name_unit(e, static_cast<uint32_t>(chars)) != 0)
            ++chars;
        std::memset(out.name + 2 * chars, 0, sizeof out.name - 2 * chars);
    } else {
        chars = strnlen(reinterpret_cast<const char *>(e.name), kMaxNameChars);
        std::memset(out.name, 0, sizeof out.name);
        for (size_t i = 0; i < chars; ++i)
            out.name[2 * i] = e.name[i];
    }
    out.nameLength = static_cast<uint16_t>(((chars + 1) & 0x7FFF) * 2);
    // While the file is built FREESECT means "no sector yet". On disk a
    // storage starts at 0 and an entry without data (an empty stream, a root
    // without mini stream) at ENDOFCHAIN, as version-3 readers require; the
    // classic writer left FREESECT there and 00 00 92 92 in the sizeHigh of
    // storages, which other readers refuse.
    if (e.type == kTypeStorage)
        out.startSector = 0;
    else if (e.startSector == kFreeSect)
        out.startSector = kEndOfChain;
    std::memset(out.sizeHigh, 0, sizeof out.sizeHigh);
    return out;
}

bool write_directory(Close &c, DirEntry *dir, uint32_t count) {
    uint32_t tail = kFreeSect;
    for (uint32_t first = 0; first < count; first += kDirEntriesPerSector) {
        const uint32_t d = c.sector();
        if (d == kFreeSect)
            return false;
        // An unused slot is zero but for its three links (leftSibling,
        // rightSibling, child), which say "no entry"; all-zero links would
        // point at the root entry.
        uint8_t sector[kSectorSize] = {};
        const uint32_t k = count - first < kDirEntriesPerSector ? count - first : kDirEntriesPerSector;
        for (uint32_t i = 0; i < kDirEntriesPerSector; ++i) {
            uint8_t *slot = sector + i * kDirEntrySize;
            if (i < k)
                pack_entry(slot, on_disk(dir[first + i]), c.big);
            else
                std::memset(slot + 68, 0xFF, 12);
        }
        if (!c.write(sector, kSectorSize) || !c.chain(c.hdr.firstDirSector, tail, d))
            return false;
    }
    return true;
}

bool write_mini_fat(Close &c, const uint32_t *mini) {
    uint32_t tail = kFreeSect;
    for (uint32_t k = 0; k < c.hdr.numMiniFatSectors; ++k) {
        const uint32_t s = c.sector();
        if (s == kFreeSect || !c.write(mini + size_t{k} * kEntriesPerTableSector, kSectorSize) ||
            !c.chain(c.hdr.firstMiniFatSector, tail, s))
            return false;
    }
    return true;
}

// Plans, marks and writes the FAT region and the DIFAT sectors; fills difat
// (109 + 128 * D entries, FREESECT where unused) for the header.
bool write_fat_region(Close &c, std::unique_ptr<uint32_t[]> &difat) {
    const uint32_t f0 = c.sector();
    if (f0 == kFreeSect)
        return false;
    const FatPlan plan = plan_fat_region(c.hdr.numFatSectors, f0);
    if ((uint64_t{f0} + 1 + plan.nFat + plan.nDifat) * kSectorSize > kMaxFileEnd)
        return false;
    const size_t slots = kHeaderDifatSlots + size_t{128} * plan.nDifat;
    difat.reset(new (std::nothrow) uint32_t[slots]);
    if (!difat)
        return false;
    std::memset(difat.get(), 0xFF, slots * 4);
    for (uint32_t j = 0; j < plan.nFat; ++j) {
        difat[j] = f0 + j;
        if (!c.set(f0 + j, kFatSect))
            return false;
    }
    for (uint32_t j = 0; j < plan.nDifat; ++j)
        if (!c.set(f0 + plan.nFat + j, kDifSect))
            return false;
    // The plan covers every sector of the finished file, so marking never
    // grows the FAT past the region.
    const uint32_t used = c.hdr.numFatSectors;
    if (used > plan.nFat)
        return false;
    const uint32_t *fat = *c.fat;
    if (!c.write(fat, used * kSectorSize))
        return false;
    uint8_t allFree[kSectorSize];
    std::memset(allFree, 0xFF, sizeof allFree);
    for (uint32_t j = used; j < plan.nFat; ++j)
        if (!c.write(allFree, kSectorSize))
            return false;
    // The header counts the whole region, so header, DIFAT and FAT agree
    // (the classic writer counted only the sectors in use, n', while listing
    // all F in the DIFAT and marking them FATSECT).
    c.hdr.numFatSectors = plan.nFat;

    // The DIFAT sectors follow the region: f0 + F + k. Each one ends with the
    // next one's number, the last with FREESECT.
    for (uint32_t k = 0; k < plan.nDifat; ++k) {
        const uint32_t s = f0 + plan.nFat + k;
        if (c.sector() != s)
            return false;
        if (k == 0) {
            c.hdr.firstDifatSector = s;
            c.hdr.numDifatSectors = plan.nDifat;
        }
        uint8_t sector[kSectorSize];
        std::memcpy(sector, difat.get() + kHeaderDifatSlots + size_t{kDifatEntriesPerSector} * k,
                    kDifatEntriesPerSector * 4);
        put(sector + kDifatEntriesPerSector * 4, k + 1 < plan.nDifat ? s + 1 : kFreeSect, 4, c.big);
        if (!c.write(sector, kSectorSize))
            return false;
    }
    return true;
}

// Rewrites the header sector at offset 0 and writes the container's buffer
// out. All 109 DIFAT slots are written: those after the FAT region's
// sectors hold FREESECT (the classic writer left the placeholder's zeros,
// which name sector 0).
bool write_header(Close &c, const uint32_t *difat) {
    uint8_t sector[kSectorSize];
    pack_header(sector, c.hdr, difat, c.big);
    if (!flush_container(c.container) || !seek_to(c.container, 0) || !c.write(sector, kSectorSize))
        return false;
    // A memory container holds its bytes already; flushing it would only
    // grow its block.
    const TavIO *cont = record_of(c.container);
    return (cont && is_memory(*cont)) || flush_container(c.container);
}

} // namespace

int32_t close_written_root(TavIO &root) {
    WriterShared *shared = shared_of(root);
    DirEntry *dir = directory_of(root);
    auto *hdr = static_cast<StorageHeader *>(root.lpHeader);
    if (!shared || !dir || !hdr || !root.lplpFAT || !*root.lplpFAT || !root.lplpMiniFAT || !*root.lplpMiniFAT ||
        !root.hContainer)
        return -1;
    const TavIO *cont = record_of(root.hContainer);
    Close c{root, root.hContainer, *hdr, root.lplpFAT, cont && cont->nByteOrder == 1};
    if (!balance_all(dir, shared->nCount))
        return -1;
    std::unique_ptr<uint32_t[]> difat;
    if (!write_directory(c, dir, shared->nCount) || !write_mini_fat(c, *root.lplpMiniFAT) ||
        !write_fat_region(c, difat) || !write_header(c, difat.get()))
        return -1;
    // A flush that lost data earlier may leave a readable file: it is
    // reported as failed all the same.
    return shared->bFailed || lost(root.hContainer) ? -1 : 0;
}

} // namespace ka::storage::writer

namespace ka::storage {

int32_t close_written_storage(HTAV storage) {
    TavIO *r = record_of(storage);
    if (!r)
        return -1;
    int32_t result = 0;
    if (r->bRoot) {
        // Streams and storages the caller left open are finished and
        // detached first (created_records.cc).
        writer::close_open_records(*r);
        result = is_building(*r) ? writer::close_written_root(*r) : -1;
        if (writer::WriterShared *shared = writer::shared_of(*r)) {
            writer::end_appends(*shared, r->hContainer);
            writer::end_child_index(*shared);
        }
        // The container's record was given the same tables when the root was
        // made; clear them there too, so that nothing reaches them once freed.
        if (TavIO *c = record_of(r->hContainer); c && c->lplpDir == r->lplpDir) {
            c->lpHeader = nullptr;
            c->lplpFAT = nullptr;
            c->lplpMiniFAT = nullptr;
            c->lplpDir = nullptr;
            c->lpDirCount = nullptr;
        }
        release_shared_tables(*r);
    }
    if (!r->bRoot)
        writer::remove_open(*r, storage);
    if (r->hBuf)
        GlobalFree(r->hBuf); // the storage's own window (create.cc)
    GlobalFree(storage);
    return result;
}

} // namespace ka::storage
