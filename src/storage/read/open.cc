// Opening for reading: tavOpenStorage and tavOpenStorage_ex open the root
// storage of a compound file held in a stream, or a storage inside an open
// storage; tavOpenStream opens a stream inside a storage as an ordinary hook
// stream (storage/records.h, StreamDocProc); open_storage_at and
// open_stream_at (storage/tool_interface.h) open a child by its index
// instead of its name; close_read_record releases what they made.
//
// A root open checks the header, loads the DIFAT, the FAT and the mini FAT
// and finds the root entry; an open inside a storage re-checks the header
// and finds the named storage among the container's children, sharing the
// container's tables. Either way the result is a copy of the container's
// record with its own buffer window and the storage part filled in.
//
// Memory: every request that fails ends the open with null, having freed
// what the open made; nothing in it throws (the directory's containers give
// way inside the lookup), and the exported functions guard that all the
// same.
#include "directory.h"
#include "findings.h"
#include "load_tables.h"
#include "read_state.h"

#include "compat/no_throw.h"
#include "io/window.h"
#include "storage/records.h"

#include "ka_xbm2/storage.h"

namespace ka::storage {

namespace {

// Puts the container's bDocIO back on every way out of an open.
class DocIOSaver {
public:
    explicit DocIOSaver(TavIO &t) : t_(t), saved_(t.bDocIO) { t.bDocIO = 0; }
    ~DocIOSaver() { t_.bDocIO = saved_; }
    DocIOSaver(const DocIOSaver &) = delete;
    DocIOSaver &operator=(const DocIOSaver &) = delete;

private:
    TavIO &t_;
    uint32_t saved_;
};

// Releases what a failed open made, never what belongs to the container.
void discard(HTAV h, bool root) {
    TavIO *t = record_of(h);
    if (root && t->lpHeader) {
        free_header_copy(t->lpHeader);
        t->lpHeader = nullptr;
    }
    release_own_window(*t);
    if (root) {
        free_holder(t->lplpFAT);
        free_holder(t->lplpMiniFAT);
    }
    GlobalFree(h);
}

// What an open looks for among the children: an entry by name, as the
// exported functions ask, or by index.
struct Target {
    const char *name;
    uint32_t sid;
    bool bySid;

    static Target named(const char *name) { return {name, kNoStream, false}; }
    static Target at(uint32_t sid) { return {nullptr, sid, true}; }
    int32_t lookup(HTAV h, uint8_t wanted) const {
        return bySid ? LookupDirEntryAt(h, sid, wanted) : LookupDirEntry(h, name, wanted);
    }
};

// `sink`, given only for a root open, hears what the open finds and stays
// with the root's reader state (read/findings.h).
HTAV open_storage(HTAV container, const Target &target, uint64_t maxFatSectors, FindingSink *sink = nullptr) {
    TavIO *c = record_of(container);
    if (!c)
        return nullptr;
    DocIOSaver keep(*c);
    const bool root = c->lplpFAT == nullptr;
    if (root && target.bySid)
        return nullptr; // an index names a child of a storage

    StorageHeader hdr;
    if (!read_header(container, hdr)) {
        damage(sink, Part::kHeader, kNoIndex, "it cannot be read whole: the file holds fewer than 76 bytes");
        return nullptr;
    }
    if (maxFatSectors != 0 && hdr.numFatSectors >= maxFatSectors)
        return nullptr;
    if (!header_acceptable(hdr, *c, sink))
        return nullptr;
    // The container's length bounds the tables; measuring it moves the
    // container, which then goes back to where the header's DIFAT slots begin.
    uint32_t fileSectors = 0;
    if (root) {
        fileSectors = container_sectors(container);
        if (tavSeek(container, static_cast<int32_t>(kHeaderRecordSize), 0) < 0)
            return nullptr;
    }

    HTAV h = copy_record_for_reading(*c);
    if (!h)
        return nullptr;
    TavIO *t = record_of(h);
    route_to_entry(*t);
    t->bIsStream = 0;

    uint8_t wanted = kTypeStorage;
    if (root) {
        t->bRoot = 1;
        t->lplpFAT = nullptr;
        t->lplpMiniFAT = nullptr;
        t->lplpDIFAT = nullptr;
        t->lpHeader = make_reader_header(hdr, fileSectors);
        if (!t->lpHeader) {
            discard(h, true);
            return nullptr;
        }
        read_state_of(*t)->sink = sink;
        read_state_of(*t)->ownRegularFile = io::private_file(*c) && io::regular_file_length(fileno(c->fp)) >= 0;
        // The container stands at 76, where the header's DIFAT slots begin.
        // A table that cannot be loaded is not reported here: without a FAT
        // no entry is found. A mini FAT that memory could not hold fails the
        // open, where a file without one opens: its small streams would
        // fail to read for a reason that is no fault of the file.
        uint32_t **difat = load_difat(container, hdr, fileSectors, sink);
        bool outOfMemory = false;
        if (difat) {
            t->lplpFAT = load_fat(container, hdr, difat, fileSectors, sink);
            if (t->lplpFAT)
                t->lplpMiniFAT = load_mini_fat(container, hdr, t->lplpFAT, fileSectors, outOfMemory, sink);
            free_holder(difat);
        }
        if (outOfMemory) {
            discard(h, true);
            return nullptr;
        }
        wanted = kTypeRoot;
    } else {
        t->bRoot = 0;
    }

    if (target.lookup(h, wanted) != 0) {
        damage(sink, Part::kDirectory, kNoIndex, "no root entry is found in it: the file does not open");
        discard(h, root);
        return nullptr;
    }
    return h;
}

HTAV open_stream(HTAV storage, const Target &target) {
    TavIO *parent = record_of(storage);
    if (!parent || parent->bDocIO == 0 || parent->bIsStream == 1)
        return nullptr;
    HTAV h = copy_record_for_reading(*parent);
    if (!h)
        return nullptr;
    TavIO *t = record_of(h);
    t->bRoot = 0;
    route_to_entry(*t);
    t->bIsStream = 1;
    t->hDoc = nullptr;
    if (target.lookup(h, kTypeStream) != 0) {
        release_own_window(*t);
        GlobalFree(h);
        return nullptr;
    }
    t->hDoc = NewStreamDoc(h);
    if (!t->hDoc) {
        release_own_window(*t);
        GlobalFree(h);
        return nullptr;
    }
    TavSource src{};
    src.lpSource = t->hDoc;
    src.fp = nullptr;
    src.lpfnHook = StreamDocProc;
    HTAV handle = tavOpen(nullptr, &src, TAV_READ);
    if (!handle) {
        GlobalFree(t->hDoc);
        close_read_record(h);
        return nullptr;
    }
    return handle;
}

} // namespace

HTAV open_storage_at(HTAV storage, uint32_t sid) noexcept {
    const TavIO *t = record_of(storage);
    if (!t || t->bIsStream || is_written_storage(*t))
        return nullptr;
    return ka::no_throw<HTAV>(nullptr, [&] { return open_storage(storage, Target::at(sid), 0); });
}

HTAV open_stream_at(HTAV storage, uint32_t sid) noexcept {
    const TavIO *t = record_of(storage);
    if (!t || is_written_storage(*t))
        return nullptr;
    return ka::no_throw<HTAV>(nullptr, [&] { return open_stream(storage, Target::at(sid)); });
}

int32_t close_read_record(HTAV h) {
    TavIO *t = record_of(h);
    if (!t)
        return 0;
    forget_chain_position(*t);
    release_own_window(*t);
    if (t->bRoot)
        release_shared_tables(*t);
    GlobalFree(h);
    return 0;
}

} // namespace ka::storage

// A storage handle for the root storage of the compound file in `parent` (a
// plain stream), or for the storage `name` inside `parent` (a storage
// handle); null when the file is not acceptable or nothing matches. Close it
// with tavCloseStorage, before its container.
extern "C" HTAV tavOpenStorage(HTAV parent, const char *name) {
    return ka::no_throw<HTAV>(nullptr,
                              [&] { return ka::storage::open_storage(parent, ka::storage::Target::named(name), 0); });
}

// As tavOpenStorage; a file whose numFatSectors is at least maxFatSectors
// (when that is not 0) is refused before anything else is checked.
extern "C" HTAV tavOpenStorage_ex(HTAV parent, const char *name, uint64_t maxFatSectors) {
    return ka::no_throw<HTAV>(
        nullptr, [&] { return ka::storage::open_storage(parent, ka::storage::Target::named(name), maxFatSectors); });
}

// A stream handle for reading the stream `name` of `storage` (a handle from
// tavOpenStorage or tavOpenStorage_ex), or null. Read it with tavRead and
// tavSeek; close it with tavCloseStream before the storage.
extern "C" HTAV tavOpenStream(HTAV storage, const char *name) {
    return ka::storage::open_stream(storage, ka::storage::Target::named(name));
}

// ---- ka-cfb check's open (storage/tool_interface.h).

HTAV ka::storage::open_root_reporting(HTAV container, FindingSink &sink, uint32_t *rootSid) noexcept {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        const TavIO *c = record_of(container);
        if (!c || c->lplpFAT)
            return nullptr; // a root opens on a plain stream only
        HTAV h = open_storage(container, Target::named(CFB_ROOT_NAME), 0, &sink);
        if (h && rootSid) {
            // The lookup's answer again, from the index the open built.
            TavIO *t = record_of(h);
            uint32_t sid = c->nChildDid;
            DirEntry e;
            t->bDocIO = 0;
            *rootSid = FindDirEntry(h, CFB_ROOT_NAME, &sid, &e, kTypeRoot, 0) == 0 ? sid : kNoStream;
            route_to_entry(*t);
        }
        return h;
    });
}
