// LookupDirEntry and FindDirEntry: finding an entry among a storage's
// children for the open functions, through the reader's cached directory
// (directory.h), and the walk behind directory listings.
#include "directory.h"
#include "read_state.h"

#include "storage/records.h"
#include "storage/tool_interface.h"

namespace ka::storage {

namespace {

// The directory of a record: the root's cached one, or, for a record of a
// file this reader did not open (no reader state), a fresh one per call.
struct DirectoryFor {
    Directory *dir;
    Directory local;
    explicit DirectoryFor(const TavIO &t) {
        ReadState *state = read_state_of(t);
        dir = state ? &state->directory : &local;
    }
};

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
    if (result == 0) {
        if (t->bRoot) {
            t->lMiniStart = e.startSector;
            t->lMiniSize = e.size;
        }
        t->lStartSect = e.startSector;
        t->lStreamSize = e.size;
        t->nChildDid = e.child;
    }
    route_to_entry(*t);
    return result;
}

bool walk_storage(HTAV h, const std::function<void(uint32_t, const DirEntry &)> &visit) noexcept {
    TavIO *t = record_of(h);
    if (!t || t->bIsStream || is_written_storage(*t))
        return false;
    DirectorySource src;
    if (!source_of(h, *t, src))
        return false;
    const uint32_t saved = t->bDocIO;
    t->bDocIO = 0;
    DirectoryFor d(*t);
    const bool walked = d.dir->walk(src, t->nChildDid, visit);
    t->bDocIO = saved;
    return walked;
}

// ---- Entries by their index, for ka-cfb check (walk_children here,
// open_stream_at in read/open.cc).

namespace {

// Runs `use` on the directory of record h (reading through h, its bDocIO
// put back after); false when h is no storage of a file being read.
template <typename Use> bool with_directory(HTAV h, Use &&use) {
    TavIO *t = record_of(h);
    DirectorySource src;
    if (!t || !source_of(h, *t, src))
        return false;
    const uint32_t saved = t->bDocIO;
    t->bDocIO = 0;
    DirectoryFor d(*t);
    const bool done = use(*d.dir, src);
    t->bDocIO = saved;
    return done;
}

} // namespace

bool entry_by_index(HTAV h, uint32_t sid, DirEntry &e) noexcept {
    return with_directory(h, [&](Directory &dir, const DirectorySource &src) { return dir.entry_at(src, sid, e); });
}

bool walk_children(HTAV root, uint32_t sid, const std::function<void(uint32_t, const DirEntry &)> &visit) noexcept {
    const TavIO *t = record_of(root);
    if (!t || t->bIsStream || is_written_storage(*t))
        return false;
    return with_directory(root, [&](Directory &dir, const DirectorySource &src) {
        DirEntry e;
        return dir.entry_at(src, sid, e) && dir.walk(src, e.child, visit);
    });
}

} // namespace ka::storage
