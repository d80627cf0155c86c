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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ka::storage {

// The usable length of the chain from `start`, found by walking it with no
// memory beyond a few counters (cycle detection by Brent's method): the
// number of distinct real sectors before the chain leaves the table or comes
// back to a sector it passed; 0 when start is not a real sector or the table
// is null. Costs time proportional to the chain; the caches below answer the
// same question faster and fall back to this when memory runs out.
uint32_t walk_chain_length(const uint32_t *table, uint32_t limit, uint32_t start);

// How many of the links table[s], table[s + 1], ... (at most `most`) each go
// to the sector numbered after their own, counted up to the first that does
// not: the sectors of a chain that follow s one after the other. The caller
// vouches for table[s .. s + most - 1] lying inside the table.
inline uint32_t consecutive_links(const uint32_t *table, uint32_t s, uint32_t most) {
    uint32_t k = 0;
#if defined(__SSE2__)
    // Eight links to a step, four to a compare; each lane holds what its
    // link must be.
    const __m128i low = _mm_setr_epi32(1, 2, 3, 4), high = _mm_setr_epi32(5, 6, 7, 8);
    for (; most - k >= 8; k += 8) {
        const auto *links = reinterpret_cast<const __m128i *>(table + s + k);
        const __m128i base = _mm_set1_epi32(static_cast<int>(s + k));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(links), _mm_add_epi32(base, low)),
                                           _mm_cmpeq_epi32(_mm_loadu_si128(links + 1), _mm_add_epi32(base, high)));
        if (_mm_movemask_epi8(same) != 0xFFFF)
            break;
    }
#endif
    while (k < most && table[s + k] == s + k + 1)
        ++k;
    return k;
}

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
