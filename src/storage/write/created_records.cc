// The records of a file being written that are still open when its root is
// closed.
//
// Storage and stream records share the root's tables; the root's close
// writes the file and frees them. A caller is to close every stream and
// storage first, but one that does not would leave records pointing at freed
// tables, and a later write or close through them would use freed memory.
// So the file keeps the set of its open records: at the root's close each
// stream still open gets its final flush (its data is in the file as if it
// had been closed) and every open record is detached from the tables. A
// detached record is then an ordinary record without a directory being
// built: writes to it take nothing, creating inside it fails, and its close
// only releases it.
#include "writer.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ka::storage::writer {

namespace {

// The open records' handles, and room to put the streams among them in
// order at the root's close (kept as large as the set, so that the close
// asks for no memory).
struct OpenSet {
    std::unordered_set<HTAV> handles;
    std::vector<std::pair<uint32_t, HTAV>> order;
};

OpenSet *set_of(const TavIO &r) {
    const WriterShared *shared = shared_of(r);
    return shared ? static_cast<OpenSet *>(shared->lpOpen) : nullptr;
}

void detach(TavIO &r) {
    r.lpHeader = nullptr;
    r.lplpFAT = nullptr;
    r.lplpMiniFAT = nullptr;
    r.lplpDir = nullptr;
    r.lpDirCount = nullptr;
    r.hContainer = nullptr;
}

} // namespace

bool start_open_set(WriterShared &shared) {
    shared.lpOpen = new (std::nothrow) OpenSet;
    return shared.lpOpen != nullptr;
}

void drop_open_set(WriterShared &shared) {
    delete static_cast<OpenSet *>(shared.lpOpen);
    shared.lpOpen = nullptr;
}

bool add_open(const TavIO &r, HTAV h) {
    OpenSet *set = set_of(r);
    if (!set)
        return false;
    try {
        if (set->order.capacity() <= set->handles.size())
            set->order.reserve(2 * set->handles.size() + 8);
        set->handles.insert(h);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void remove_open(const TavIO &r, HTAV h) {
    if (OpenSet *set = set_of(r))
        set->handles.erase(h);
}

void close_open_records(TavIO &root) {
    OpenSet *set = set_of(root);
    if (!set)
        return;
    // Streams first, so that their flushes still see every table, and in
    // the order they were made (their directory indexes), as a caller who
    // closed them in that order would have them: the set's own order follows
    // the handles' addresses, and would put the same calls' data in
    // different places from one run to the next.
    std::vector<std::pair<uint32_t, HTAV>> &streams = set->order;
    streams.clear();
    for (HTAV h : set->handles) {
        TavIO *r = record_of(h);
        if (r && r->bIsStream && is_building(*r))
            streams.emplace_back(r->nDirIndex, h); // within the room add_open made
    }
    std::sort(streams.begin(), streams.end());
    for (const auto &[index, h] : streams)
        finish_stream(h, *record_of(h));
    for (HTAV h : set->handles) {
        TavIO *r = record_of(h);
        if (!r)
            continue;
        detach(*r);
        // A storage's own window is then released by the reading close.
        if (!r->bIsStream)
            r->bNamed = 1;
    }
    delete set;
    shared_of(root)->lpOpen = nullptr;
}

} // namespace ka::storage::writer
