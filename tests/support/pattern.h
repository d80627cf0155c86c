// Deterministic test data: bytes from a linear congruential sequence, so
// that every position of a stream, and every stream of a file, differs
// from its neighbours and a misplaced or lost run shows.
#ifndef KA_TESTS_SUPPORT_PATTERN_H
#define KA_TESTS_SUPPORT_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ka_test {

// n bytes of the sequence that seed starts (the same seed, the same bytes).
inline std::vector<uint8_t> seeded_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

} // namespace ka_test

#endif
