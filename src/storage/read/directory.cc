// The directory search (directory.h): the directory chain, the entries read
// once and kept, the pre-order walk without recursion, and the per-storage
// index that answers lookups with the walk's first match.
#include "directory.h"

#include "storage/chain.h"
#include "storage/tool_interface.h"

#include <algorithm>
#include <unordered_set>

namespace ka::storage {

namespace {

// Entry indices alias above 2^25: the sector count is taken from bits 2 to
// 24 of the index, so every index names one of 2^25 slots.
constexpr uint32_t kSlotMask = 0x01FFFFFFu;

// Walks may visit this many entries per entry the file can hold, and a
// fixed allowance more, before further walks are refused.
constexpr size_t kWorkPerEntry = 8;
constexpr size_t kWorkFloor = 1u << 16;

} // namespace

void Directory::follow_chain(const DirectorySource &src) {
    if (chained_)
        return;
    // The chain's sectors are real and distinct; the value that ends it may
    // still be read as the last sector when it is not a repeat (the search
    // follows no link from it, so it need not be a real sector), but a
    // sector that comes back is a broken chain and is never read again.
    const uint32_t length = walk_chain_length(src.fat, src.fatEntries, src.firstDirSector);
    std::vector<uint32_t> chain;
    chain.reserve(length); // may throw: nothing is kept then
    uint32_t s = src.firstDirSector;
    for (uint32_t i = 0; i < length; ++i) {
        chain.push_back(s);
        s = src.fat[s];
    }
    chain_ = std::move(chain);
    after_ = s;
    const bool repeated = src.fat && s < src.fatEntries;
    afterUsable_ = !repeated;
    const uint64_t slots = (uint64_t{chain_.size()} + 1) * kDirEntriesPerSector;
    const uint64_t capped = slots > uint64_t{kSlotMask} + 1 ? uint64_t{kSlotMask} + 1 : slots;
    slots_ = static_cast<uint32_t>(capped);
    chained_ = true;
}

bool Directory::locate(uint32_t k, uint32_t &sector) const {
    if (k < chain_.size()) {
        sector = chain_[k];
        return true;
    }
    if (k == chain_.size() && afterUsable_) {
        sector = after_;
        return true;
    }
    return false;
}

const Directory::Cached *Directory::entry(const DirectorySource &src, uint32_t sid) {
    if (sid == kNoStream)
        return nullptr;
    follow_chain(src);
    const uint32_t slot = sid & kSlotMask;
    if (slot >= slots_)
        return nullptr;
    auto [it, fresh] = entries_.try_emplace(slot);
    if (fresh) {
        uint32_t sector;
        it->second.good = locate(slot / kDirEntriesPerSector, sector) &&
                          read_dir_entry(src, sector, slot, it->second.entry, it->second.name);
    }
    return it->second.good ? &it->second : nullptr;
}

size_t Directory::budget(const DirectorySource &src) const {
    const uint64_t fileEntries = uint64_t{src.fileSectors} * kDirEntriesPerSector;
    const uint64_t entries = std::min<uint64_t>(slots_, fileEntries);
    return kWorkFloor + static_cast<size_t>(entries) * kWorkPerEntry;
}

bool Directory::walk(const DirectorySource &src, uint32_t start, const WideVisit &visit) noexcept {
    const size_t before = work_;
    try {
        return walk_tree(src, start, visit);
    } catch (...) {
        // Out of memory, or the visitor gave up: the walk leaves no trace
        // in the budget, and what it read and kept stays true.
        work_ = before;
        return false;
    }
}

bool Directory::walk_tree(const DirectorySource &src, uint32_t start, const WideVisit &visit) {
    follow_chain(src);
    if (work_ > budget(src))
        return false;
    // Visited entries, by slot: as many as the walk reaches, never more.
    std::unordered_set<uint32_t> visited;
    std::vector<uint32_t> pending{start};
    while (!pending.empty()) {
        const uint32_t sid = pending.back();
        pending.pop_back();
        if (sid == kNoStream)
            continue;
        const uint32_t slot = sid & kSlotMask;
        if (slot >= slots_)
            continue; // beyond the directory chain: unreadable
        if (!visited.insert(slot).second)
            continue;
        ++work_;
        const Cached *c = entry(src, sid);
        if (!c)
            continue; // unreadable, or a name length over 64: subtrees hidden
        visit(sid, c->entry, c->name.view());
        // Right first, so that the whole left subtree comes out before it.
        pending.push_back(c->entry.rightSibling);
        pending.push_back(c->entry.leftSibling);
    }
    return true;
}

Directory::Index *Directory::index_for(const DirectorySource &src, uint32_t start) {
    auto found = indexes_.find(start);
    if (found != indexes_.end())
        return &found->second;
    Index index;
    uint32_t order = 0;
    const bool walked = walk_tree(src, start, [&](uint32_t sid, const DirEntry &e, std::u16string_view) {
        if (e.type == kTypeEmpty)
            index.firstEmpty.offer(order, sid);
        if (e.type == kTypeRoot)
            index.firstRoot.offer(order, sid);
        index.byName.try_emplace(fold_name(entry_name(e).c_str())).first->second.offer(order, sid);
        ++order;
    });
    if (!walked)
        return nullptr;
    return &indexes_.emplace(start, std::move(index)).first->second;
}

bool Directory::find(const DirectorySource &src, uint32_t start, const char *name, uint8_t wanted, DirEntry &out,
                     uint32_t &sid) noexcept {
    if (start == kNoStream)
        return false;
    const size_t before = work_;
    const Index *index = nullptr;
    try {
        index = index_for(src, start);
    } catch (...) {
        // Out of memory while the index was built: none is kept, so the
        // next lookup builds it again, and this walk's visits do not count.
        work_ = before;
        return false;
    }
    if (!index)
        return false;
    try {
        Hit best;
        if (wanted == kTypeRoot)
            best.offer(index->firstRoot.order, index->firstRoot.sid);
        best.offer(index->firstEmpty.order, index->firstEmpty.sid);
        if (name) {
            auto it = index->byName.find(fold_name(name));
            if (it != index->byName.end())
                best.offer(it->second.order, it->second.sid);
        }
        if (best.sid == kNoStream)
            return false;
        const Cached *c = entry(src, best.sid);
        if (!c)
            return false;
        out = c->entry;
        sid = best.sid;
        return true;
    } catch (...) {
        return false; // the asked name could not be folded
    }
}

bool Directory::at(const DirectorySource &src, uint32_t sid, DirEntry &out, RawName &name) noexcept {
    try {
        const Cached *c = entry(src, sid);
        if (!c)
            return false;
        out = c->entry;
        name = c->name;
        return true;
    } catch (...) {
        return false; // the chain list or the entry's place could not be had
    }
}

} // namespace ka::storage
