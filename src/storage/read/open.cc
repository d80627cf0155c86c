// Opening for reading: tavOpenStorage and tavOpenStorage_ex open the root
// storage of a compound file held in a stream, or a storage inside an open
// storage; tavOpenStream opens a stream inside a storage as an ordinary hook
// stream (storage/records.h, StreamDocProc); close_read_record releases
// what they made.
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

// `sink`, given only for a root open, hears what the open finds and stays
// with the root's reader state (read/findings.h).
HTAV open_storage(HTAV container, const char *name, uint64_t maxFatSectors, FindingSink *sink = nullptr) {
    TavIO *c = record_of(container);
    if (!c)
        return nullptr;
    DocIOSaver keep(*c);
    const bool root = c->lplpFAT == nullptr;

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

    if (LookupDirEntry(h, name, wanted) != 0) {
        damage(sink, Part::kDirectory, kNoIndex, "no root entry is found in it: the file does not open");
        discard(h, root);
        return nullptr;
    }
    return h;
}

// A record for an entry inside `parent` (a storage opened for reading), its
// entry fields not yet filled; null when the parent is none or memory runs
// out. Release it with forget_inner_record.
HTAV inner_record(HTAV parent, bool stream) {
    TavIO *p = record_of(parent);
    if (!p || p->bDocIO == 0 || p->bIsStream == 1)
        return nullptr;
    HTAV h = copy_record_for_reading(*p);
    if (!h)
        return nullptr;
    TavIO *t = record_of(h);
    t->bRoot = 0;
    route_to_entry(*t);
    t->bIsStream = stream ? 1 : 0;
    t->hDoc = nullptr;
    return h;
}

void forget_inner_record(HTAV h) {
    release_own_window(*record_of(h));
    GlobalFree(h);
}

// The stream handle over stream record h, whose entry fields are filled;
// null (h released) when memory runs out.
HTAV stream_handle(HTAV h) {
    TavIO *t = record_of(h);
    t->hDoc = NewStreamDoc(h);
    if (!t->hDoc) {
        forget_inner_record(h);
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

HTAV open_stream(HTAV storage, const char *name) {
    HTAV h = inner_record(storage, true);
    if (!h)
        return nullptr;
    if (LookupDirEntry(h, name, kTypeStream) != 0) {
        forget_inner_record(h);
        return nullptr;
    }
    return stream_handle(h);
}

// A stream handle over entry `sid` of the file, its record filled as a
// lookup that found the entry fills it.
HTAV open_stream_at_index(HTAV root, uint32_t sid) {
    HTAV h = inner_record(root, true);
    if (!h)
        return nullptr;
    DirEntry e;
    if (!entry_by_index(h, sid, e)) {
        forget_inner_record(h);
        return nullptr;
    }
    TavIO *t = record_of(h);
    t->lStartSect = e.startSector;
    t->lStreamSize = e.size;
    t->nChildDid = e.child;
    return stream_handle(h);
}

} // namespace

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
    return ka::no_throw<HTAV>(nullptr, [&] { return ka::storage::open_storage(parent, name, 0); });
}

// As tavOpenStorage; a file whose numFatSectors is at least maxFatSectors
// (when that is not 0) is refused before anything else is checked.
extern "C" HTAV tavOpenStorage_ex(HTAV parent, const char *name, uint64_t maxFatSectors) {
    return ka::no_throw<HTAV>(nullptr, [&] { return ka::storage::open_storage(parent, name, maxFatSectors); });
}

// A stream handle for reading the stream `name` of `storage` (a handle from
// tavOpenStorage or tavOpenStorage_ex), or null. Read it with tavRead and
// tavSeek; close it with tavCloseStream before the storage.
extern "C" HTAV tavOpenStream(HTAV storage, const char *name) { return ka::storage::open_stream(storage, name); }

// ---- ka-cfb check's opens (storage/tool_interface.h).

HTAV ka::storage::open_root_reporting(HTAV container, FindingSink &sink, uint32_t *rootSid) noexcept {
    return ka::no_throw<HTAV>(nullptr, [&]() -> HTAV {
        const TavIO *c = record_of(container);
        if (!c || c->lplpFAT)
            return nullptr; // a root opens on a plain stream only
        HTAV h = open_storage(container, CFB_ROOT_NAME, 0, &sink);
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

HTAV ka::storage::open_stream_at(HTAV root, uint32_t sid) noexcept {
    return ka::no_throw<HTAV>(nullptr, [&] { return open_stream_at_index(root, sid); });
}
