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
// characters), since readers could find only one of them. The exported
// functions take 8-bit names; the programs' interface (tool_interface.h)
// takes UTF-16 names too, and sets an entry's class id, state bits and
// times.
//
// Each creation is all or nothing: everything it needs (records, buffers,
// room in the directory, its place in the index of the parent's children,
// the stream handle) is had before the entry is counted and linked, and a
// failure releases what was made. A failed creation leaves the directory,
// the container and its record as they were (the classic writer left the
// new entry behind when the handle could not be made, and the root's
// tables attached to the container, where nothing freed them). A container
// on which a file is being built takes no second root.
#include "writer.h"

#include "compat/no_throw.h"
#include "storage/tool_interface.h"

#include <cstring>
#include <optional>
#include <utility>

namespace ka::storage::writer {

namespace {

// An 8-bit name the directory can take: at most 31 characters.
bool narrow_name(const char *name, EntryName &out) {
    if (!name)
        return false;
    const size_t n = strnlen(name, kMaxNameChars + 1);
    if (n > kMaxNameChars)
        return false;
    out = {name, nullptr, static_cast<uint32_t>(n)};
    return true;
}

// A UTF-16 name the directory can take: at most 31 units, none of them 0
// (the unit that ends the name).
bool wide_name(std::u16string_view name, EntryName &out) {
    if (name.size() > kMaxNameChars || name.find(u'\0') != std::u16string_view::npos)
        return false;
    out = {nullptr, name.data(), static_cast<uint32_t>(name.size())};
    return true;
}

// nameLength as the entry holds it: UTF-16 bytes with the terminator.
uint16_t name_length(uint32_t chars) { return static_cast<uint16_t>(((chars + 1) & 0x7FFF) * 2); }

void fill_entry(DirEntry &e, const EntryName &name, uint8_t type) {
    std::memset(&e, 0, sizeof e);
    if (name.bytes) {
        std::memcpy(e.name, name.bytes, name.length);
    } else {
        for (uint32_t i = 0; i < name.length; ++i) {
            e.name[2 * i] = static_cast<uint8_t>(name.units[i] & 0xFF);
            e.name[2 * i + 1] = static_cast<uint8_t>(name.units[i] >> 8);
        }
        e.memFlags = kWideName;
    }
    e.nameLength = name_length(name.length);
    e.type = type;
    e.colour = type == kTypeStorage ? 1 : 0;
    e.leftSibling = e.rightSibling = e.child = kFreeSect;
    if (type == kTypeRoot)
        std::memcpy(e.clsid, ROOT_CLASSID, sizeof e.clsid);
    else if (type == kTypeStorage)
        std::memcpy(e.clsid, STORAGE_CLASSID, sizeof e.clsid);
    // No data yet; the close writes the values the format asks for entries
    // without data (see finish_file.cc). sizeHigh stays 0 for every entry.
    e.startSector = kFreeSect;
}

// Makes room for one more entry: the array grows by doubling, always to a
// multiple of 4 entries (one directory sector), new space zero.
bool reserve_entry(TavIO &r) {
    WriterShared *shared = shared_of(r);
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

// An entry being added to parent's children: its slot (the next index, room
// made by reserve_entry) is filled, entered in the index of the parent's
// children and linked into the parent's tree, but it is counted only by
// commit. Until then cancel takes it out again.
class NewChild {
public:
    NewChild(TavIO &r, uint32_t parent) : r_(r), parent_(parent), index_(shared_of(r)->nCount) {}

    // Fills the slot and takes the name's place among the siblings; false
    // when memory runs out or a sibling has the name.
    bool reserve(const EntryName &name, uint8_t type) {
        fill_entry(directory_of(r_)[index_], name, type);
        link_ = add_child(*shared_of(r_), r_.lplpDir, parent_, index_);
        return link_ != nullptr;
    }
    void cancel() {
        if (link_)
            cancel_child(*shared_of(r_), directory_of(r_), parent_, index_, link_);
        link_ = nullptr;
    }
    uint32_t commit() {
        shared_of(r_)->nCount = index_ + 1;
        link_ = nullptr;
        return index_;
    }
    uint32_t index() const { return index_; }

private:
    TavIO &r_;
    uint32_t parent_;
    uint32_t index_;
    uint32_t *link_ = nullptr;
};

// A storage of a file being built, which can take children (whether the
// name is free is found when the child is entered).
bool can_have_children(const TavIO &parent) { return is_building(parent) && !parent.bIsStream; }

void set_new_header(StorageHeader &hdr) {
    std::memcpy(hdr.signature, &SIGNATURE, sizeof hdr.signature);
    hdr.minorVersion = kMinorVersion;
    hdr.majorVersion = kMajorVersion;
    hdr.byteOrder = kByteOrderMark;
    hdr.sectorShift = kSectorShift;
    hdr.miniSectorShift = kMiniSectorShift;
    std::memset(hdr.reserved, 0, sizeof hdr.reserved);
    hdr.numFatSectors = 0;
    hdr.firstDirSector = kFreeSect;
    hdr.transactionSignature = 0;
    hdr.miniStreamCutoff = kMiniStreamCutoff;
    hdr.firstMiniFatSector = kFreeSect;
    hdr.numMiniFatSectors = 0;
    hdr.firstDifatSector = kEndOfChain;
    hdr.numDifatSectors = 0;
}

// A holder block and a one-sector table of free entries in it.
uint32_t **new_table() {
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

// A holder block and a directory array of one sector's entries, zero.
void **new_directory() {
    void *dir = tavPtrGlobalAlloc(kDirEntriesPerSector * sizeof(DirEntry));
    void **holder = dir ? make_holder<void>(dir) : nullptr;
    if (!holder)
        tavPtrGlobalFree(dir);
    return holder;
}

// A storage being written does no I/O of its own, yet it is a stream
// record: it gets a window block of its own, so that a read or write on its
// handle cannot touch the bytes in the container's window (a copied record
// would share that block under a window state of its own).
void own_window(TavIO &r, HGLOBAL window) {
    reset_window(r);
    r.hBuf = window;
}

// What a new file's root needs; whatever is still held when the root cannot
// be made is released, and the container's record is left as it was.
struct RootParts {
    HTAV record = nullptr;
    HGLOBAL window = nullptr;
    void *header = nullptr; // made here (a header copy already attached is reused)
    uint32_t **fat = nullptr;
    uint32_t **mini = nullptr;
    void **dirHolder = nullptr;
    WriterShared *shared = nullptr;

    bool make(TavIO &cont) {
        record = GlobalAlloc(kBlockFlags, sizeof(TavIO));
        window = GlobalAlloc(kBlockFlags, TAV_FILE_BUFFER);
        if (!cont.lpHeader)
            header = tavPtrGlobalAlloc(sizeof(StorageHeader));
        fat = new_table();
        mini = new_table();
        dirHolder = new_directory();
        shared = static_cast<WriterShared *>(tavPtrGlobalAlloc(sizeof(WriterShared)));
        return record && window && (cont.lpHeader || header) && fat && mini && dirHolder && shared &&
               start_open_set(*shared) && start_child_index(*shared);
    }
    ~RootParts() {
        if (shared) {
            end_child_index(*shared);
            drop_open_set(*shared);
            tavPtrGlobalFree(shared);
        }
        free_holder(dirHolder);
        free_holder(mini);
        free_holder(fat);
        tavPtrGlobalFree(header);
        if (window)
            GlobalFree(window);
        if (record)
            GlobalFree(record);
    }
};

HTAV create_root(HTAV container, const EntryName &name) {
    TavIO *cont = record_of(container);
    if (!cont || cont->lplpDir || cont->lpDirCount)
        return nullptr;
    RootParts parts;
    if (!parts.make(*cont))
        return nullptr;
    // The header placeholder: with the container at offset 0 every later
    // sector k lies at (k + 1) * 512. The container is touched only once
    // everything else is had.
    static const uint8_t zeros[kSectorSize] = {};
    if (put_all(container, zeros, kSectorSize) != kSectorSize)
        return nullptr;

    if (parts.header)
        cont->lpHeader = std::exchange(parts.header, nullptr);
    auto *hdr = static_cast<StorageHeader *>(cont->lpHeader);
    set_new_header(*hdr);
    hdr->numFatSectors = 1;
    hdr->numMiniFatSectors = 1;
    WriterShared *shared = std::exchange(parts.shared, nullptr);
    shared->nMiniTail = kFreeSect;
    shared->lplpFAT = cont->lplpFAT = std::exchange(parts.fat, nullptr);
    shared->lplpMiniFAT = cont->lplpMiniFAT = std::exchange(parts.mini, nullptr);
    cont->lplpDir = std::exchange(parts.dirHolder, nullptr);
    cont->lpDirCount = &shared->nCount;

    HTAV h = std::exchange(parts.record, nullptr);
    TavIO &r = *static_cast<TavIO *>(GlobalLock(h));
    std::memcpy(&r, cont, sizeof(TavIO));
    own_window(r, std::exchange(parts.window, nullptr));
    r.hContainer = container;
    r.bRoot = 1;
    r.bIsStream = 0;
    r.nDirIndex = 0;
    fill_entry(directory_of(r)[0], name, kTypeRoot);
    shared->nCount = 1;
    return h;
}

HTAV create_child_storage(HTAV parent, const EntryName &name) {
    TavIO *p = record_of(parent);
    if (!p || !can_have_children(*p) || !room_for(*p, 1))
        return nullptr;
    HTAV h = copy_record(*p);
    HGLOBAL window = h ? GlobalAlloc(kBlockFlags, TAV_FILE_BUFFER) : nullptr;
    TavIO *r = h ? record_of(h) : nullptr;
    std::optional<NewChild> child;
    if (window && reserve_entry(*r)) {
        child.emplace(*r, p->nDirIndex);
        if (child->reserve(name, kTypeStorage) && add_open(*r, h)) {
            own_window(*r, window);
            r->bRoot = 0;
            r->bIsStream = 0;
            r->nDirIndex = child->commit();
            return h;
        }
        child->cancel();
    }
    if (window)
        GlobalFree(window);
    if (h)
        GlobalFree(h);
    return nullptr;
}

// Sets up a record copied from its storage as a created stream with its
// write buffer (state block and buffer already made).
void make_stream_record(TavIO &r, HGLOBAL stateBlock, uint8_t *buffer) {
    auto *state = static_cast<WriteState *>(GlobalLock(stateBlock));
    state->lpBuffer = buffer;
    state->nLastSector = kFreeSect;
    state->nLastMini = kFreeSect;
    state->nRewriteSector = kFreeSect;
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
    r.lStartSect = kFreeSect;
    // docRead serves reads of this handle from the tables the record carries
    // and through the record's window, which is the container's: reading a
    // stream while it is written would overwrite the container's unwritten
    // bytes. Without the table holders (the writer reaches them through the
    // shared block) such a read fails with -1 and touches nothing.
    r.lplpFAT = nullptr;
    r.lplpMiniFAT = nullptr;
}

// The hook stream through which a created stream is written; its StreamDoc
// goes into the record's hDoc. Null (nothing kept) on failure.
HTAV open_stream_handle(HTAV h, TavIO &r) {
    r.hDoc = NewStreamDoc(h);
    if (!r.hDoc)
        return nullptr;
    TavSource src{};
    src.lpSource = r.hDoc;
    src.lpfnHook = StreamDocProc;
    HTAV stream = tavOpen(nullptr, &src, TAV_WRITE);
    if (!stream) {
        GlobalFree(r.hDoc);
        r.hDoc = nullptr;
    }
    return stream;
}

HTAV create_stream(HTAV storage, const EntryName &name) {
    TavIO *s = record_of(storage);
    if (!s || !can_have_children(*s) || !room_for(*s, kWriteBufferSize / kSectorSize + 1))
        return nullptr;
    HTAV h = copy_record(*s);
    HGLOBAL stateBlock = h ? GlobalAlloc(kBlockFlags, sizeof(WriteState)) : nullptr;
    auto *buffer = stateBlock ? static_cast<uint8_t *>(tavPtrGlobalAlloc(kWriteBufferSize)) : nullptr;
    TavIO *r = h ? record_of(h) : nullptr;
    if (buffer && reserve_entry(*r)) {
        NewChild child(*r, s->nDirIndex);
        make_stream_record(*r, stateBlock, buffer);
        r->nDirIndex = child.index();
        if (child.reserve(name, kTypeStream)) {
            if (add_open(*r, h)) {
                if (HTAV stream = open_stream_handle(h, *r)) {
                    child.commit();
                    shared_of(*r)->nOpenStreams += 1;
                    return stream;
                }
                remove_open(*r, h);
            }
        }
        child.cancel();
    }
    tavPtrGlobalFree(buffer);
    if (stateBlock)
        GlobalFree(stateBlock);
    if (h)
        GlobalFree(h);
    return nullptr;
}

HTAV create_storage(HTAV container, HTAV parent, const EntryName &name) {
    if (!container)
        return nullptr;
    return parent ? create_child_storage(parent, name) : create_root(container, name);
}

// The record of an entry being built behind h: a storage's own record (the
// container's record, which holds the same tables, has no hContainer), or
// the record behind a created stream's handle.
TavIO *building_record_of(HTAV h) {
    TavIO *t = record_of(h);
    if (!t)
        return nullptr;
    if (is_building(*t) && !t->bIsStream && t->hContainer)
        return t;
    TavIO *s = stream_record_of(h);
    return s && s->bIsStream && s->hWriteBuf && is_building(*s) ? s : nullptr;
}

} // namespace

} // namespace ka::storage::writer

using namespace ka::storage::writer;
using namespace ka::storage;

namespace ka::storage {

HTAV create_storage_wide(HTAV container, HTAV parent, std::u16string_view name) noexcept {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        EntryName n;
        return wide_name(name, n) ? create_storage(container, parent, n) : nullptr;
    });
}

HTAV create_stream_wide(HTAV storage, std::u16string_view name) noexcept {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        EntryName n;
        return wide_name(name, n) ? create_stream(storage, n) : nullptr;
    });
}

bool set_entry_fields(HTAV h, const EntryFields &fields) noexcept {
    TavIO *r = building_record_of(h);
    const WriterShared *shared = r ? shared_of(*r) : nullptr;
    DirEntry *dir = r ? directory_of(*r) : nullptr;
    if (!shared || !dir || r->nDirIndex >= shared->nCount)
        return false;
    DirEntry &e = dir[r->nDirIndex];
    std::memcpy(e.clsid, fields.clsid, sizeof e.clsid);
    e.stateBits = fields.stateBits;
    std::memcpy(&e.creationTime, &fields.creationTime, sizeof e.creationTime);
    std::memcpy(&e.modifiedTime, &fields.modifiedTime, sizeof e.modifiedTime);
    return true;
}

} // namespace ka::storage

// tavCreateStorage(container, parent, name): with no parent, starts a new file
// on the container and returns its root storage; with a parent (a storage of
// a file being built), adds a storage named name to it. Null on failure
// (memory, a failed placeholder write, a container already building a file),
// or when the name is too long or already used under the parent.
extern "C" HTAV tavCreateStorage(HTAV container, HTAV parent, const char *name) {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        EntryName n;
        return narrow_name(name, n) ? create_storage(container, parent, n) : nullptr;
    });
}

// tavCreateStream(storage, name): adds a stream named name to a storage of a
// file being built and returns a stream handle for writing it (tavWrite,
// tavSeek, tavCloseStream). Null on failure, or when the name is too long or
// already used under the storage.
extern "C" HTAV tavCreateStream(HTAV storage, const char *name) {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        EntryName n;
        return narrow_name(name, n) ? create_stream(storage, n) : nullptr;
    });
}
