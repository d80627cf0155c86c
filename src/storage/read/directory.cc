// The directory search (directory.h): the directory chain, the entries read
// once and kept, the pre-order walk without recursion, and the per-storage
// index that answers lookups with the walk's first match.
#include "directory.h"
#include "findings.h"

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
    if (src.sink) {
        for (uint32_t k = 0; k < length; ++k)
            report_use(src.sink, Part::kDirectory, k, chain_[k]);
        if (s != kEndOfChain || length == 0)
            damage(src.sink, Part::kDirectory, kNoIndex, "its chain holds %u sector%s: %s", length,
                   length == 1 ? "" : "s", chain_end(src.fat, src.fatEntries, src.firstDirSector, length, "FAT").text);
    }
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
        const bool located = locate(slot / kDirEntriesPerSector, sector);
        const EntryRead read =
            located ? read_dir_entry(src, sector, slot, it->second.entry, it->second.name) : EntryRead::kUnreadable;
        it->second.good = read == EntryRead::kRead;
        if (src.sink)
            report_entry_place(src, slot, located ? sector : kNoStream, read);
    }
    return it->second.good ? &it->second : nullptr;
}

// Where a reporting read found entry `slot`, when that is not a sector of
// the directory chain, or why it could not read it.
void Directory::report_entry_place(const DirectorySource &src, uint32_t slot, uint32_t sector, EntryRead read) const {
    const bool past = slot / kDirEntriesPerSector >= chain_.size();
    const char *plural = chain_.size() == 1 ? "" : "s";
    if (past && read == EntryRead::kUnreadable)
        damage(src.sink, Part::kEntry, slot, "it lies past the end of the directory chain (%zu sector%s)",
               chain_.size(), plural);
    else if (past)
        damage(src.sink, Part::kEntry, slot,
               "it lies past the end of the directory chain (%zu sector%s), and is read from sector %u, which the "
               "chain's last link names",
               chain_.size(), plural, sector);
    else if (read == EntryRead::kUnreadable)
        damage(src.sink, Part::kEntry, slot, "it cannot be read: %s", unreadable(sector, src.fileSectors).text);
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

// A link waiting to be followed: to entry `sid` from entry `from` (the walk's
// start has none). A walk that reports also marks where an entry's subtrees
// end (kLeave), so that it knows the entries on the path to the current one.
enum class Link : uint8_t { kStart, kLeft, kRight, kLeave };
struct Directory::Step {
    uint32_t sid;
    uint32_t from;
    Link link;
};

namespace {
const char *link_name(Link link) {
    return link == Link::kLeft ? "left sibling" : link == Link::kRight ? "right sibling" : "child";
}
} // namespace

bool Directory::link_followed(const DirectorySource &src, const Step &step, uint32_t slot) const {
    const uint32_t at = step.link == Link::kStart ? kNoIndex : step.from;
    if (slot >= slots_) {
        damage(src.sink, Part::kEntry, at, "its %s link %u lies beyond the directory's %zu entries",
               link_name(step.link), step.sid, chain_.size() * kDirEntriesPerSector);
        return false;
    }
    if (slot != step.sid)
        damage(src.sink, Part::kEntry, at, "its %s link %u is taken as entry %u", link_name(step.link), step.sid, slot);
    return true;
}

void Directory::report_second_visit(const DirectorySource &src, const Step &step, uint32_t slot, bool onPath) const {
    damage(src.sink, Part::kEntry, slot, "it is reached again through the %s link of entry %u: %s",
           link_name(step.link), step.from, onPath ? "the tree loops" : "a subtree is linked twice");
}

bool Directory::walk_tree(const DirectorySource &src, uint32_t start, const WideVisit &visit) {
    follow_chain(src);
    if (work_ > budget(src)) {
        damage(src.sink, Part::kDirectory, kNoIndex,
               "its trees lead to %zu visits, more than its entries can need: the walks are given up", work_);
        return false;
    }
    // Visited entries, by slot: as many as the walk reaches, never more. A
    // walk that reports keeps those on the path to the current entry too.
    const bool reporting = src.sink != nullptr;
    std::unordered_set<uint32_t> visited, onPath;
    std::vector<Step> pending{{start, kNoStream, Link::kStart}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.link == Link::kLeave) {
            onPath.erase(step.sid);
            continue;
        }
        if (step.sid == kNoStream)
            continue;
        const uint32_t slot = step.sid & kSlotMask;
        if (reporting ? !link_followed(src, step, slot) : slot >= slots_)
            continue; // beyond the directory chain: unreadable
        if (!visited.insert(slot).second) {
            if (reporting)
                report_second_visit(src, step, slot, onPath.count(slot) != 0);
            continue;
        }
        ++work_;
        const Cached *c = entry(src, step.sid);
        if (!c)
            continue; // unreadable, or a name length over 64: subtrees hidden
        if (reporting && c->entry.type == kTypeEmpty)
            damage(src.sink, Part::kEntry, slot,
                   "it is empty (type 0), yet in a tree: a lookup that reaches it ends there");
        visit(step.sid, c->entry, c->name.view());
        if (reporting) {
            onPath.insert(slot);
            pending.push_back({slot, kNoStream, Link::kLeave});
        }
        // Right first, so that the whole left subtree comes out before it.
        pending.push_back({c->entry.rightSibling, slot, Link::kRight});
        pending.push_back({c->entry.leftSibling, slot, Link::kLeft});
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
