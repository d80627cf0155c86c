// Following sector chains: the exported tavGetSect and tavGetEndSect, and the
// reader's chain lengths, chain maps and one-pass walker (chain.h).
#include "chain.h"

#include "format.h"

#include "ka_xbm2/storage.h"

namespace ka::storage {

void ChainLengths::bind(const uint32_t *table, uint32_t limit) {
    table_ = table;
    limit_ = table ? limit : 0;
    length_.clear();
}

uint32_t ChainLengths::length(uint32_t start) {
    if (start >= limit_)
        return 0;
    if (length_.empty())
        length_.assign(limit_, 0);
    if (length_[start])
        return length_[start];

    // Follow the chain until it leaves the table, reaches a sector whose
    // length is known, or reaches a sector of this very walk (a cycle). The
    // walk's sectors are marked with their position on it, kept in the
    // length slots as values above every real length (limit_ + 1 + position
    // would overflow, so positions are stored as 0x80000000 | position and
    // lengths never reach 2^31: a table has fewer entries than that).
    std::vector<uint32_t> path;
    uint32_t s = start;
    uint32_t tail = 0; // length of the chain after the walk's last sector
    constexpr uint32_t kOnPath = 0x80000000u;
    for (;;) {
        if (s >= limit_) {
            tail = 0;
            break;
        }
        const uint32_t known = length_[s];
        if (known & kOnPath) {
            // A cycle: every sector from the first visit of s on lies on it,
            // and from each of them the chain passes every cycle sector once.
            const uint32_t first = known & ~kOnPath;
            const uint32_t cycle = static_cast<uint32_t>(path.size()) - first;
            for (size_t i = first; i < path.size(); ++i)
                length_[path[i]] = cycle;
            path.resize(first);
            tail = cycle;
            break;
        }
        if (known) {
            tail = known;
            break;
        }
        length_[s] = kOnPath | static_cast<uint32_t>(path.size());
        path.push_back(s);
        s = table_[s];
    }
    // The sectors before the cycle (or the end) each add one to what follows.
    for (size_t i = path.size(); i-- > 0;) {
        tail += 1;
        length_[path[i]] = tail;
    }
    return length_[start];
}

void ChainMap::bind(const uint32_t *table, uint32_t limit, uint32_t start) {
    table_ = table;
    limit_ = table ? limit : 0;
    start_ = start;
    usable_ = 0;
    measured_ = false;
    sectors_.clear();
}

bool ChainMap::sector(uint32_t index, uint32_t &out) {
    if (!measured_) {
        ChainLengths lengths;
        lengths.bind(table_, limit_);
        usable_ = lengths.length(start_);
        measured_ = true;
    }
    if (index >= usable_)
        return false;
    if (sectors_.empty())
        sectors_.push_back(start_);
    while (sectors_.size() <= index)
        sectors_.push_back(table_[sectors_.back()]);
    out = sectors_[index];
    return true;
}

bool ChainWalker::enter(uint32_t s) {
    if (!table_ || s >= limit_)
        return false;
    if (seen_.empty())
        seen_.assign(limit_, false);
    if (seen_[s])
        return false;
    seen_[s] = true;
    return true;
}

} // namespace ka::storage

// The sector (or mini sector) holding byte `offset` of the chain from
// `start`: offset / unit links are followed, so a cycle cannot make the walk
// longer than that. A value not below `limit` is returned as it is, for the
// caller to see that the chain ended or left the table.
extern "C" uint32_t tavGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table,
                               uint32_t limit) {
    if (start >= limit || unit == 0 || offset < unit || !table)
        return start;
    uint32_t steps = offset / unit;
    uint32_t s = start;
    for (;;) {
        s = table[s];
        if (s >= limit)
            return s;
        if (--steps == 0)
            return s;
    }
}

// The last sector of a chain the writer built: the one whose entry is the
// end-of-chain value. Only called on chains that end inside the table.
extern "C" uint32_t tavGetEndSect(uint32_t start, const uint32_t *table) {
    uint32_t s = start;
    while (table[s] != ka::storage::kEndOfChain)
        s = table[s];
    return s;
}
