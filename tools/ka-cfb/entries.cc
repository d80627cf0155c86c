// The entries of a storage by their index in the directory walk, and the
// lookup of names (entries.h).
#include "entries.h"

#include "names.h"

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

namespace ka::tools::cfb {

namespace {

// A visit of the walk that keeps every child in `out`.
ka::storage::WideVisit keep_in(std::vector<Child> &out) {
    // The visit holds `out` by reference, so the vector must outlive the walk; `name` is only a
    // view and is copied into the Child.
    return [&out](uint32_t sid, const ka::storage::DirEntry &e, std::u16string_view name) {
        out.push_back({sid, std::u16string(name), e});
    };
}

} // namespace

std::vector<Child> children_of(void *storage, bool *whole) {
    std::vector<Child> out;
    const bool all = ka::storage::walk_storage_wide(storage, keep_in(out));
    if (whole)
        *whole = all;
    return out;
}

// Children are appended: `out` is not cleared first, so entries from an earlier call stay in
// front.
bool children_of_entry(void *root, uint32_t sid, std::vector<Child> &out) {
    return ka::storage::walk_children(root, sid, keep_in(out));
}

uint32_t children_start(void *storage) { return static_cast<TavIO *>(GlobalLock(storage))->nChildDid; }

// The pointer returned stays good as long as the Lookup lives: both maps keep their elements in
// place as they grow, and nothing is erased.
const Child *Lookup::find(void *storage, const std::u16string &name, bool *whole) {
    auto [it, fresh] = storages_.try_emplace(children_start(storage));
    Walked &walked = it->second;
    // try_emplace keeps the first of several children whose names give the same key, and leaves
    // later ones out.
    if (fresh)
        for (Child &c : children_of(storage, &walked.whole))
            if (c.entry.type != ka::storage::kTypeEmpty)
                walked.byName.try_emplace(name_key(c.name), std::move(c));
    if (whole)
        *whole = walked.whole;
    const auto found = walked.byName.find(name_key(name));
    return found == walked.byName.end() ? nullptr : &found->second;
}

// For A/B/C the loop opens A, then B; `parent` ends as B's handle, owned by `storages`, and
// `child` as C's entry, owned by `lookup`. Both must outlive their use. After kBadPath neither has
// been set.
PathWalk walk_path(void *root, const char *path, Lookup &lookup, std::vector<StorageHandle> &storages, void *&parent,
                   const Child *&child) {
    std::vector<std::u16string> parts;
    if (!parse_path(path, parts))
        return PathWalk::kBadPath;
    parent = root;
    bool whole;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const Child *c = lookup.find(parent, parts[i], &whole);
        // Absence is certain only if the walk was whole; otherwise the part may be among the
        // children not reached.
        if (!c)
            return whole ? PathWalk::kNoStorage : PathWalk::kUnreadable;
        if (c->entry.type != ka::storage::kTypeStorage)
            return PathWalk::kNoStorage;
        storages.emplace_back(ka::storage::open_storage_at(parent, c->sid));
        if (!storages.back())
            return PathWalk::kUnreadable;
        parent = storages.back().get();
    }
    // A child that was found counts even when the walk stopped early; only a null needs `whole` to
    // mean that there is none.
    child = lookup.find(parent, parts.back(), &whole);
    return child || whole ? PathWalk::kWalked : PathWalk::kUnreadable;
}

// The count must be taken before the work it is to explain, or an earlier refusal goes unseen.
bool memory_ran_out_since(uint64_t refused) { return ka::storage::memory_requests_refused() != refused; }

namespace {

const char *why_unread(uint64_t refused) {
    return memory_ran_out_since(refused) ? "(memory ran out)" : "(a damaged directory)";
}

} // namespace

std::string entries_unread(uint64_t refused) {
    return std::string("its entries cannot all be read ") + why_unread(refused);
}

std::string unreadable_path(uint64_t refused) {
    return std::string("cannot be looked up: the entries of a storage on its way cannot all be read ") +
           why_unread(refused);
}

std::string root_unopened(uint64_t refused) {
    return memory_ran_out_since(refused) ? ": cannot open: memory ran out"
                                         : ": not a compound file with 512-byte sectors, or damaged";
}

} // namespace ka::tools::cfb
