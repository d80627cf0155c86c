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
// an end or into one cycle), so readers need no visited set per walk.
#ifndef KA_STORAGE_CHAIN_H
#define KA_STORAGE_CHAIN_H

#include <cstdint>
#include <vector>

namespace ka::storage {

// Usable chain lengths over one table, computed lazily from the starts asked
// for (each entry of the table is examined at most twice in all).
class ChainLengths {
public:
    // Binds the table of `limit` entries; forgets earlier answers. A null
    // table counts as empty.
    void bind(const uint32_t *table, uint32_t limit);
    bool bound_to(const uint32_t *table, uint32_t limit) const { return table_ == table && limit_ == limit; }
    // Number of sectors of the chain from `start` before it leaves the table
    // or repeats a sector; 0 when start itself is not a real sector.
    uint32_t length(uint32_t start);

private:
    const uint32_t *table_ = nullptr;
    uint32_t limit_ = 0;
    std::vector<uint32_t> length_; // 0 = not yet known (every known length is at least 1)
};

// The sectors of one chain, in order, followed as far as they are needed and
// kept, so that the n-th sector is found in constant time. Used for the mini
// stream, which every small entry's read indexes into.
class ChainMap {
public:
    void bind(const uint32_t *table, uint32_t limit, uint32_t start);
    bool bound_to(const uint32_t *table, uint32_t limit, uint32_t start) const {
        return table_ == table && limit_ == limit && start_ == start;
    }
    // The index-th sector of the chain, or false when the chain is shorter.
    bool sector(uint32_t index, uint32_t &out);

private:
    const uint32_t *table_ = nullptr;
    uint32_t limit_ = 0;
    uint32_t start_ = 0;
    uint32_t usable_ = 0; // the chain's usable length (ChainLengths' answer)
    bool measured_ = false;
    std::vector<uint32_t> sectors_;
};

// Walks a chain once, refusing a repeated sector: the visited set is a bit
// per table entry. Used for the chains read while opening (mini FAT,
// directory), where no length table exists yet.
class ChainWalker {
public:
    ChainWalker(const uint32_t *table, uint32_t limit) : table_(table), limit_(limit) {}
    // Enters `s`: false when it is not a real sector or was entered before.
    bool enter(uint32_t s);
    // The sector after `s` (s must have been entered).
    uint32_t next(uint32_t s) const { return table_ ? table_[s] : 0xFFFFFFFFu; }

private:
    const uint32_t *table_;
    uint32_t limit_;
    std::vector<bool> seen_;
};

} // namespace ka::storage

#endif
