// LookupDirEntry and FindDirEntry: finding an entry among a storage's
// children for the open functions, by name or by index, through the
// reader's cached directory (directory.h), and the walks behind directory
// listings.
#include "directory.h"
#include "read_state.h"

#include "storage/records.h"
#include "storage/tool_interface.h"

namespace ka::storage {

namespace {

// The directory cache of a record: the root's, or, for a record of a file
// this reader did not open (no reader state), a fresh one.
struct DirectoryFor {
    Directory *dir;
    Directory local;
    explicit DirectoryFor(const TavIO &t) {
        ReadState *state = read_state_of(t);
        dir = state ? &state->directory : &local;
    }
};

// The directory source of record h (reading through h); false when the
// record has no tables to read the directory with.
bool source_of(HTAV h, const TavIO &t, DirectorySource &src) {
    const StorageHeader *hdr = header_of(t);
    if (!t.lplpFAT || !hdr)
        return false;
    src.reader = h;
    src.fat = fat_of(t);
    src.fatEntries = table_entries(hdr->numFatSectors);
    src.firstDirSector = hdr->firstDirSector;
    const ReadState *state = read_state_of(t);
    src.fileSectors = state ? state->fileSectors : 0x80000000u / kSectorSize;
    src.sink = state ? state->sink : nullptr;
    return true;
}

// Records in h the entry found for it, index sid (LookupDirEntry's step 3);
// a root's index stays in the reader state, for root_entry.
void take_entry(TavIO &t, uint32_t sid, const DirEntry &e) {
    if (t.bRoot) {
        t.lMiniStart = e.startSector;
        t.lMiniSize = e.size;
        if (ReadState *state = read_state_of(t))
            state->rootSid = sid;
    }
    t.lStartSect = e.startSector;
    t.lStreamSize = e.size;
    t.nChildDid = e.child;
}

} // namespace

int32_t FindDirEntry(HTAV h, const char *name, uint32_t *sid, DirEntry *e, uint8_t wanted,
                     uint32_t /*depth*/) noexcept {
    TavIO *t = record_of(h);
    if (e)
        *e = DirEntry{};
    if (!t || !sid || !e || *sid == kNoStream)
        return 1;
    DirectorySource src;
    if (!source_of(h, *t, src))
        return 1;
    DirectoryFor d(*t);
    uint32_t found;
    if (!d.dir->find(src, *sid, name, wanted, *e, found))
        return 1;
    *sid = found;
    return 0;
}

int32_t LookupDirEntry(HTAV h, const char *name, uint8_t wanted) noexcept {
    TavIO *t = record_of(h);
    if (!t)
        return 1;
    uint32_t sid = t->nChildDid;
    t->bDocIO = 0;
    DirEntry e;
    const int32_t result = FindDirEntry(h, name, &sid, &e, wanted, 0);
    if (result == 0)
        take_entry(*t, sid, e);
    route_to_entry(*t);
    return result;
}

int32_t LookupDirEntryAt(HTAV h, uint32_t sid, uint8_t wanted) noexcept {
    TavIO *t = record_of(h);
    if (!t)
        return 1;
    t->bDocIO = 0;
    DirectorySource src;
    DirEntry e;
    RawName name;
    int32_t result = 1;
    if (source_of(h, *t, src)) {
        DirectoryFor d(*t);
        if (d.dir->at(src, sid, e, name) && e.type == wanted) {
            take_entry(*t, sid, e);
            result = 0;
        }
    }
    route_to_entry(*t);
    return result;
}

namespace {

// Runs work(directory, source) on a storage record opened for reading with
// its bDocIO at 0, so that the directory's reads reach the container, and
// puts bDocIO back after. False when h is no such record or has no tables.
template <typename Work> bool with_directory(HTAV h, Work &&work) {
    TavIO *t = record_of(h);
    DirectorySource src;
    if (!t || t->bIsStream || is_written_storage(*t) || !source_of(h, *t, src))
        return false;
    const uint32_t saved = t->bDocIO;
    t->bDocIO = 0;
    DirectoryFor d(*t);
    const bool ok = work(*d.dir, src, *t);
    t->bDocIO = saved;
    return ok;
}

} // namespace

bool walk_storage_wide(HTAV h, const WideVisit &visit) noexcept {
    return with_directory(h, [&](Directory &dir, const DirectorySource &src, const TavIO &t) {
        return dir.walk(src, t.nChildDid, visit);
    });
}

bool walk_storage(HTAV h, const std::function<void(uint32_t, const DirEntry &)> &visit) noexcept {
    return walk_storage_wide(h, [&](uint32_t sid, const DirEntry &e, std::u16string_view) { visit(sid, e); });
}

bool root_entry(HTAV root, uint32_t &sid, DirEntry &e, std::u16string &name) noexcept {
    RawName raw;
    uint32_t found = kNoStream;
    // The entry the root open took.
    const bool ok = with_directory(root, [&](Directory &dir, const DirectorySource &src, const TavIO &t) {
        const ReadState *state = read_state_of(t);
        found = state ? state->rootSid : kNoStream;
        return t.bRoot && found != kNoStream && dir.at(src, found, e, raw);
    });
    if (!ok)
        return false;
    try {
        name.assign(raw.view());
    } catch (...) {
        return false;
    }
    sid = found;
    return true;
}

bool walk_children(HTAV root, uint32_t sid, const WideVisit &visit) noexcept {
    return with_directory(root, [&](Directory &dir, const DirectorySource &src, const TavIO &) {
        DirEntry e;
        RawName name;
        return dir.at(src, sid, e, name) && dir.walk(src, e.child, visit);
    });
}

} // namespace ka::storage
