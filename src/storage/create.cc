// Creating the storages and streams of a new compound file.
//
// tavCreateStorage without a parent starts a file on a writable container
// stream: it attaches the in-memory header, FAT, mini FAT and directory to
// the container's record (so that every record copied from it shares them),
// writes the 512-byte header placeholder and makes directory entry 0. With a
// parent it adds a storage entry; tavCreateStream adds a stream entry and
// returns the hook stream through which the stream's bytes are written.
//
// Names are refused (null, directory unchanged) when longer than 31
// characters, which the entry's name field cannot hold, or when a sibling
// already carries the same name in the tree's order (length, then upper-cased
// characters), since readers could find only one of them.
#include "writer.h"

#include <cstring>

namespace ka::storage::writer {

namespace {

// A name the directory can take: at most 31 characters.
bool NameFits(const char *name, uint32_t *chars) {
    if (!name)
        return false;
    const size_t n = strnlen(name, kMaxNameChars + 1);
    if (n > kMaxNameChars)
        return false;
    *chars = static_cast<uint32_t>(n);
    return true;
}

// nameLength as the entry holds it: UTF-16 bytes with the terminator.
uint16_t NameLength(uint32_t chars) { return static_cast<uint16_t>(((chars + 1) & 0x7FFF) * 2); }

// The key part of an entry (name and nameLength), for the duplicate test.
DirEntry KeyOf(const char *name, uint32_t chars) {
    DirEntry e{};
    std::memcpy(e.name, name, chars);
    e.nameLength = NameLength(chars);
    return e;
}

void FillEntry(DirEntry &e, const char *name, uint32_t chars, uint8_t type) {
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, chars);
    e.nameLength = NameLength(chars);
    e.type = type;
    e.colour = type == kTypeStorage ? 1 : 0;
    e.leftSibling = e.rightSibling = e.child = CFB_FREESECT;
    if (type == kTypeRoot)
        std::memcpy(e.clsid, ROOT_CLASSID, sizeof e.clsid);
    else if (type == kTypeStorage)
        std::memcpy(e.clsid, STORAGE_CLASSID, sizeof e.clsid);
    // No data yet; the close writes the values the format asks for entries
    // without data (see close_writer.cc). sizeHigh stays 0 for every entry.
    e.startSector = CFB_FREESECT;
}

// Makes room for one more entry: the array grows by doubling, always to a
// multiple of 4 entries (one directory sector), new space zero.
bool ReserveEntry(TavIO &r) {
    WriterShared *shared = Shared(r);
    const uint32_t count = shared->nCount;
    auto *dir = static_cast<DirEntry *>(*r.lplpDir);
    const uint32_t capacity = dir ? GlobalSize(tavPtrGlobalHandle(dir)) / sizeof(DirEntry) : 0;
    if (count < capacity)
        return true;
    uint64_t grown = capacity ? uint64_t{capacity} * 2 : kDirEntriesPerSector;
    if (grown * sizeof(DirEntry) > 0x7FFFFFFF)
        return false;
    auto *fresh = static_cast<DirEntry *>(tavPtrGlobalAlloc(static_cast<uint32_t>(grown * sizeof(DirEntry))));
    if (!fresh)
        return false;
    if (dir) {
        std::memcpy(fresh, dir, size_t{count} * sizeof(DirEntry));
        tavPtrGlobalFree(dir);
    }
    *r.lplpDir = fresh;
    return true;
}

// Appends an entry to the directory that r shares and returns its index.
uint32_t AddEntry(TavIO &r, const char *name, uint32_t chars, uint8_t type) {
    WriterShared *shared = Shared(r);
    const uint32_t index = shared->nCount;
    FillEntry(Directory(r)[index], name, chars, type);
    shared->nCount = index + 1;
    return index;
}

// A storage of a file being built that can take a new child named name.
bool CanAddChild(const TavIO &parent, const char *name, uint32_t chars) {
    if (!IsBuilding(parent) || parent.bIsStream)
        return false;
    const WriterShared *shared = Shared(parent);
    const DirEntry key = KeyOf(name, chars);
    return !HasChild(Directory(parent), shared->nCount, parent.nDirIndex, key);
}

void SetNewHeader(StorageHeader &hdr) {
    std::memcpy(hdr.signature, &SIGNATURE, sizeof hdr.signature);
    hdr.minorVersion = 0x003E;
    hdr.majorVersion = 3;
    hdr.byteOrder = 0xFFFE;
    hdr.sectorShift = 9;
    hdr.miniSectorShift = 6;
    std::memset(hdr.reserved, 0, sizeof hdr.reserved);
    hdr.numFatSectors = 0;
    hdr.firstDirSector = CFB_FREESECT;
    hdr.transactionSignature = 0;
    hdr.miniStreamCutoff = kWriteBufferSize;
    hdr.firstMiniFatSector = CFB_FREESECT;
    hdr.numMiniFatSectors = 0;
    hdr.firstDifatSector = CFB_ENDOFCHAIN;
    hdr.numDifatSectors = 0;
}

// A holder block and a one-sector table of free entries in it.
uint32_t **NewTable() {
    auto **holder = static_cast<uint32_t **>(tavPtrGlobalAlloc(sizeof(uint32_t *)));
    if (!holder)
        return nullptr;
    auto *array = static_cast<uint32_t *>(tavPtrGlobalAlloc(kSectorSize));
    if (!array) {
        tavPtrGlobalFree(holder);
        return nullptr;
    }
    std::memset(array, 0xFF, kSectorSize);
    *holder = array;
    return holder;
}

// A storage being written does no I/O of its own, yet it is a stream
// record: it gets a window block of its own, so that a read or write on its
// handle cannot touch the bytes in the container's window (a copied record
// would share that block under a window state of its own).
void OwnWindow(TavIO &r, HGLOBAL window) {
    reset_window(r);
    r.hBuf = window;
}

HTAV CreateRoot(HTAV container, const char *name, uint32_t chars) {
    TavIO *cont = Record(container);
    if (!cont)
        return nullptr;
    HTAV h = GlobalAlloc(kBlockFlags, sizeof(TavIO));
    if (!h)
        return nullptr;
    if (!cont->lpHeader) {
        cont->lpHeader = tavPtrGlobalAlloc(sizeof(StorageHeader));
        if (!cont->lpHeader) {
            GlobalFree(h);
            return nullptr;
        }
    }
    auto *hdr = static_cast<StorageHeader *>(cont->lpHeader);
    SetNewHeader(*hdr);
    // Blocks attached to the container stay attached when a later step
    // fails, as its record then owns them.
    uint32_t **fat = NewTable();
    if (!fat) {
        GlobalFree(h);
        return nullptr;
    }
    cont->lplpFAT = fat;
    hdr->numFatSectors = 1;
    uint32_t **mini = NewTable();
    if (!mini) {
        GlobalFree(h);
        return nullptr;
    }
    cont->lplpMiniFAT = mini;
    hdr->numMiniFatSectors = 1;
    auto **dirHolder = static_cast<void **>(tavPtrGlobalAlloc(sizeof(void *)));
    void *dir = dirHolder ? tavPtrGlobalAlloc(kDirEntriesPerSector * sizeof(DirEntry)) : nullptr;
    auto *shared = static_cast<WriterShared *>(tavPtrGlobalAlloc(sizeof(WriterShared)));
    if (!dirHolder || !dir || !shared || !StartOpenSet(*shared)) {
        tavPtrGlobalFree(dir);
        tavPtrGlobalFree(dirHolder);
        tavPtrGlobalFree(shared);
        GlobalFree(h);
        return nullptr;
    }
    *dirHolder = dir;
    shared->nMiniTail = CFB_FREESECT;
    shared->lplpFAT = fat;
    shared->lplpMiniFAT = mini;
    cont->lplpDir = dirHolder;
    cont->lpDirCount = &shared->nCount;

    HGLOBAL window = GlobalAlloc(kBlockFlags, TAV_FILE_BUFFER);
    if (!window) {
        GlobalFree(h);
        return nullptr;
    }
    TavIO &r = *static_cast<TavIO *>(GlobalLock(h));
    std::memcpy(&r, cont, sizeof(TavIO));
    OwnWindow(r, window);
    r.hContainer = container;

    // The header placeholder: with the container at offset 0 every later
    // sector k lies at (k + 1) * 512.
    static const uint8_t zeros[kSectorSize] = {};
    tavWrite(container, zeros, kSectorSize);

    r.bRoot = 1;
    r.bIsStream = 0;
    r.nDirIndex = AddEntry(r, name, chars, kTypeRoot);
    return h;
}

HTAV CreateChildStorage(HTAV parent, const char *name, uint32_t chars) {
    TavIO *p = Record(parent);
    if (!p || !CanAddChild(*p, name, chars) || !RoomFor(*p, 1))
        return nullptr;
    HTAV h = copy_record(*p);
    HGLOBAL window = h ? GlobalAlloc(kBlockFlags, TAV_FILE_BUFFER) : nullptr;
    if (!window || !ReserveEntry(*record_of(h))) {
        if (window)
            GlobalFree(window);
        if (h)
            GlobalFree(h);
        return nullptr;
    }
    TavIO &r = *static_cast<TavIO *>(GlobalLock(h));
    OwnWindow(r, window);
    r.bRoot = 0;
    r.bIsStream = 0;
    if (!AddOpen(r, h)) {
        GlobalFree(window);
        GlobalFree(h);
        return nullptr;
    }
    r.nDirIndex = AddEntry(r, name, chars, kTypeStorage);
    LinkDirEntry(r.nDirIndex, p->nDirIndex, r.lplpDir);
    return h;
}

} // namespace

} // namespace ka::storage::writer

using namespace ka::storage::writer;
using namespace ka::storage;

// tavCreateStorage(container, parent, name): with no parent, starts a new file
// on the container and returns its root storage; with a parent (a storage of
// a file being built), adds a storage named name to it. Null on failure, or
// when the name is too long or already used under the parent.
extern "C" HTAV tavCreateStorage(HTAV container, HTAV parent, const char *name) {
    uint32_t chars = 0;
    if (!container || !NameFits(name, &chars))
        return nullptr;
    return parent ? CreateChildStorage(parent, name, chars) : CreateRoot(container, name, chars);
}

// tavCreateStream(storage, name): adds a stream named name to a storage of a
// file being built and returns a stream handle for writing it (tavWrite,
// tavSeek, tavCloseStream). Null on failure, or when the name is too long or
// already used under the storage.
extern "C" HTAV tavCreateStream(HTAV storage, const char *name) {
    uint32_t chars = 0;
    TavIO *s = Record(storage);
    if (!s || !NameFits(name, &chars) || !CanAddChild(*s, name, chars) || !RoomFor(*s, kWriteBufferSize / kSectorSize + 1))
        return nullptr;
    HTAV h = copy_record(*s);
    if (!h)
        return nullptr;
    TavIO &r = *static_cast<TavIO *>(GlobalLock(h));
    HGLOBAL stateBlock = GlobalAlloc(kBlockFlags, sizeof(WriteState));
    auto *buffer = static_cast<uint8_t *>(tavPtrGlobalAlloc(kWriteBufferSize));
    if (!stateBlock || !buffer || !ReserveEntry(r)) {
        tavPtrGlobalFree(buffer);
        if (stateBlock)
            GlobalFree(stateBlock);
        GlobalFree(h);
        return nullptr;
    }
    auto *state = static_cast<WriteState *>(GlobalLock(stateBlock));
    state->lpBuffer = buffer;
    state->nLastSector = CFB_FREESECT;
    state->nLastMini = CFB_FREESECT;
    state->nRewriteSector = CFB_FREESECT;
    r.hWriteBuf = stateBlock;
    r.nPos = 0;
    r.nLast = -1;
    r.nBufMax = kWriteBufferSize;
    r.lBufStart = 0;
    r.lFilePos = 0;
    r.bRoot = 0;
    r.bIsStream = 1;
    r.bDocIO = 0;
    r.lStreamPos = 0;
    r.lStreamSize = 0;
    r.lStartSect = CFB_FREESECT;
    // docRead serves reads of this handle from the tables the record carries
    // and through the record's window, which is the container's: reading a
    // stream while it is written would overwrite the container's unwritten
    // bytes. Without the table holders (the writer reaches them through the
    // shared block) such a read fails with -1 and touches nothing.
    r.lplpFAT = nullptr;
    r.lplpMiniFAT = nullptr;
    r.nDirIndex = AddEntry(r, name, chars, kTypeStream);
    LinkDirEntry(r.nDirIndex, s->nDirIndex, r.lplpDir);

    // From here on the entry stays in the directory even if the handle
    // cannot be made: the file then holds an empty stream of that name.
    auto release = [&] {
        tavPtrGlobalFree(buffer);
        GlobalFree(stateBlock);
        GlobalFree(h);
    };
    r.hDoc = NewStreamDoc(h);
    if (!r.hDoc) {
        release();
        return nullptr;
    }
    TavSource src{};
    src.lpSource = r.hDoc;
    src.lpfnHook = StreamDocProc;
    HTAV stream = tavOpen(nullptr, &src, TAV_WRITE);
    if (!stream) {
        GlobalFree(r.hDoc);
        release();
        return nullptr;
    }
    Shared(r)->nOpenStreams += 1;
    if (!AddOpen(r, h)) {
        tavClose(stream); // docClose releases the record and its buffer
        return nullptr;
    }
    return stream;
}
