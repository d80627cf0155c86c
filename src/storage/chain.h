// Sector chains in an allocation table (FAT or mini FAT), as the reader
// follows them.
//
// A chain starts at a sector and goes on at table[s] until a value that is
// not below the table's entry count (end of chain, free, or anything out of
// range). A chain that comes back to a sector it already passed is broken:
// the reader treats the repeated sector exactly like a value that leaves the
// table, so a chain's usable length is the number of distinct real sectors
// before the first repeat or exit. That length is computed once per table
// for every start (each table is a functional graph: every chain runs into
// an end or into one cycle), so readers need no visited set per walk; a
// chain read only once is measured by walking it with constant memory.
#ifndef KA_STORAGE_CHAIN_H
#define KA_STORAGE_CHAIN_H

#include <cstdint>
#include <vector>

namespace ka::storage {

// The usable length of the chain from `start`, found by walking it with no
// memory beyond a few counters (cycle detection by Brent's method): the
// number of distinct real sectors before the chain leaves the table or comes
// back to a sector it passed; 0 when start is not a real sector or the table
// is null. Costs time proportional to the chain; the caches below answer the
// same question faster and fall back to this when memory runs out.
uint32_t walk_chain_length(const uint32_t *table, uint32_t limit, uint32_t start);

// Usable chain lengths over one table. The first chain asked for is walked
// with walk_chain_length; from the second start on, lengths are computed
// lazily into a table of every start (each entry of the table is examined at
// most twice in all). That table is the only memory it takes; when it cannot
// be had, each question is answered by walk_chain_length instead, with the
// same result.
class ChainLengths {
public:
    // Binds the table of `limit` entries; forgets earlier answers. A null
    // table counts as empty.
    void bind(const uint32_t *table, uint32_t limit);
    bool bound_to(const uint32_t *table, uint32_t limit) const { return table_ == table && limit_ == limit; }
    // Number of sectors of the chain from `start` before it leaves the table
    // or repeats a sector; 0 when start itself is not a real sector.
    uint32_t length(uint32_t start) noexcept;

private:
    const uint32_t *table_ = nullptr;
    uint32_t limit_ = 0;
    std::vector<uint32_t> length_; // 0 = not yet known (every known length is at least 1)
    // The last answer walked without the table, so that a chain read in
    // many calls is walked once; 0xFFFFFFFF before the first.
    uint32_t walkedStart_ = 0xFFFFFFFFu;
    uint32_t walkedLength_ = 0;
};

// The sectors of one chain, in order, followed as far as they are needed and
// kept, so that the n-th sector is found in constant time. Used for the mini
// stream, which every small entry's read indexes into. When the list cannot
// grow for want of memory, the sector is found by walking on from the last
// one kept.
class ChainMap {
public:
    void bind(const uint32_t *table, uint32_t limit, uint32_t start);
    bool bound_to(const uint32_t *table, uint32_t limit, uint32_t start) const {
        return table_ == table && limit_ == limit && start_ == start;
    }
    // The index-th sector of the chain, or false when the chain is shorter.
    bool sector(uint32_t index, uint32_t &out) noexcept;

private:
    const uint32_t *table_ = nullptr;
    uint32_t limit_ = 0;
    uint32_t start_ = 0;
    uint32_t usable_ = 0; // the chain's usable length (walk_chain_length's answer)
    bool measured_ = false;
    std::vector<uint32_t> sectors_;
};

} // namespace ka::storage

#endif
