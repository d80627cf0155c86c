// Character and bit tables of the XBM reader, built at compile time.
//
//   kIsSeparator   1 for the bytes that end a token: space, CR, LF , = [ ] { }
//   kHexValue      0 to 15 for 0-9, a-f and A-F; 0xFF for every other byte
//   kReverseNibble the bit reversal of each 4-bit value (1 gives 8, 3 gives 12)
//   kReverseByte   the bit reversal of each byte: XBM keeps the leftmost
//                  pixel in the least significant bit, the picture buffer
//                  wants it in the most significant bit
#ifndef KA_XBM_XBM_TABLES_H
#define KA_XBM_XBM_TABLES_H

#include <array>
#include <cstdint>

namespace ka::xbm {

inline constexpr std::array<uint8_t, 256> kIsSeparator = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\r', '\n', ',', '=', '[', ']', '{', '}'})
        t[c] = 1;
    return t;
}();

inline constexpr uint8_t kNotHex = 0xFF;

inline constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> t{};
    for (auto &v : t)
        v = kNotHex;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        t[c] = static_cast<uint8_t>(c - 'a' + 10);
        t[c - 'a' + 'A'] = static_cast<uint8_t>(c - 'a' + 10);
    }
    return t;
}();

inline constexpr std::array<uint8_t, 16> kReverseNibble = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

inline constexpr std::array<uint8_t, 256> kReverseByte = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>((kReverseNibble[b & 15] << 4) | kReverseNibble[b >> 4]);
    return t;
}();

static_assert(kReverseByte[0x13] == 0xC8 && kReverseByte[0x01] == 0x80 && kReverseByte[0x15] == 0xA8);

} // namespace ka::xbm

#endif
