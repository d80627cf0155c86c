// Following sector chains: the exported tavGetSect and tavGetEndSect, and the
// reader's chain lengths and chain maps (chain.h).
#include "chain.h"
#include "format.h"

#include "ka_xbm2/storage.h"

#include <algorithm>

namespace ka::storage {

uint32_t walk_chain_length(const uint32_t *table, uint32_t limit, uint32_t start) {
    if (!table || start >= limit)
        return 0;
    // Brent: the hare runs ahead, the tortoise jumps to it at every power of
    // two. A chain that leaves the table is met by the hare at the index
    // where it leaves (values are distinct until then); a cycle of length
    // `cycle` makes the two meet.
    uint32_t power = 1, cycle = 1, steps = 1;
    uint32_t tortoise = start, hare = table[start];
    while (hare != tortoise) {
        if (hare >= limit)
            return steps; // sectors 0 .. steps - 1 were real and distinct
        if (power == cycle) {
            tortoise = hare;
            power *= 2;
            cycle = 0;
        }
        // Where each link goes to the sector numbered after it (a file's
        // chains mostly do), the hare's steps are checked without waiting
        // for each load: up to the step before the next jump of the
        // tortoise, staying below the limit and short of the tortoise, so
        // that every step taken here is one the loop would take without a
        // check ending it. The step after them is the loop's own.
        uint32_t most = std::min(power - cycle - 1, limit - 1 - hare);
        if (tortoise > hare)
            most = std::min(most, tortoise - hare - 1);
        const uint32_t run = consecutive_links(table, hare, most);
        hare += run;
        cycle += run;
        steps += run;
        hare = table[hare];
        ++cycle;
        ++steps;
    }
    // The cycle is entered after `lead` sectors: a hare `cycle` links ahead
    // of the tortoise meets it at the cycle's first sector.
    tortoise = hare = start;
    for (uint32_t i = 0; i < cycle; ++i)
        hare = table[hare];
    uint32_t lead = 0;
    while (tortoise != hare) {
        tortoise = table[tortoise];
        hare = table[hare];
        ++lead;
    }
    return lead + cycle;
}

void ChainLengths::bind(const uint32_t *table, uint32_t limit) {
    table_ = table;
    limit_ = table ? limit : 0;
    length_.clear();
    walkedStart_ = 0xFFFFFFFFu;
}

uint32_t ChainLengths::length(uint32_t start) noexcept {
    if (start >= limit_)
        return 0;
    if (start == walkedStart_)
        return walkedLength_;
    // The first chain asked for is walked; a table of every length is made
    // when a second one is asked for, which the table then answers at once.
    // (A file of one large stream is read without the table; one whose
    // entries share a long chain gets it after two walks.)
    if (length_.empty()) {
        bool walk = walkedStart_ == 0xFFFFFFFFu;
        if (!walk) {
            try {
                length_.assign(limit_, 0);
            } catch (...) {
                walk = true;
            }
        }
        if (walk) {
            walkedLength_ = walk_chain_length(table_, limit_, start);
            walkedStart_ = start;
            return walkedLength_;
        }
    }
    if (length_[start])
        return length_[start];

    // Follow the chain until it leaves the table, reaches a sector whose
    // length is known, or reaches a sector of this very walk (a cycle). The
    // walk's sectors are marked with their position on it, kept in the
    // length slots as values above every real length (0x80000000 | position:
    // lengths never reach 2^31, a table has fewer entries than that).
    constexpr uint32_t kOnPath = 0x80000000u;
    constexpr uint32_t kNoCycle = 0xFFFFFFFFu;
    uint32_t s = start;
    uint32_t count = 0;          // sectors on the walk
    uint32_t tail = 0;           // length of the chain after the walk's last sector
    uint32_t cycleAt = kNoCycle; // position on the walk where a cycle begins
    for (;;) {
        if (s >= limit_)
            break;
        const uint32_t known = length_[s];
        if (known & kOnPath) {
            cycleAt = known & ~kOnPath;
            break;
        }
        if (known) {
            tail = known;
            break;
        }
        length_[s] = kOnPath | count;
        ++count;
        s = table_[s];
    }
    // Walk the same sectors again and give each its length: from a sector
    // on the cycle the chain passes every cycle sector once; from one before
    // it (or on a chain that ends), the sectors to the walk's end and what
    // follows.
    s = start;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t next = table_[s];
        length_[s] = i >= cycleAt ? count - cycleAt : count - i + tail;
        s = next;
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

bool ChainMap::sector(uint32_t index, uint32_t &out) noexcept {
    if (!measured_) {
        usable_ = walk_chain_length(table_, limit_, start_);
        measured_ = true;
    }
    if (index >= usable_)
        return false;
    try {
        if (sectors_.empty())
            sectors_.push_back(start_);
        while (sectors_.size() <= index)
            sectors_.push_back(table_[sectors_.back()]);
    } catch (...) {
        // Out of memory: walk on from the last sector kept.
        uint32_t i = sectors_.empty() ? 0 : static_cast<uint32_t>(sectors_.size() - 1);
        uint32_t s = sectors_.empty() ? start_ : sectors_.back();
        for (; i < index; ++i)
            s = table_[s];
        out = s;
        return true;
    }
    out = sectors_[index];
    return true;
}

} // namespace ka::storage

// The sector (or mini sector) holding byte `offset` of the chain from
// `start`: offset / unit links are followed, so a cycle cannot make the walk
// longer than that. A value not below `limit` is returned as it is, for the
// caller to see that the chain ended or left the table.
extern "C" uint32_t tavGetSect(uint32_t start, uint32_t offset, uint32_t unit, const uint32_t *table, uint32_t limit) {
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
