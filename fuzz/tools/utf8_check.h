// The fuzz targets' own check of the text the tool prints, kept apart from
// the tool's code that it checks.
#ifndef KA_FUZZ_TOOLS_UTF8_CHECK_H
#define KA_FUZZ_TOOLS_UTF8_CHECK_H

#include <cstdint>
#include <string>

namespace ka_fuzz {

// Whether s is UTF-8 as RFC 3629 has it (the shortest form of each value, no
// surrogates, nothing past U+10FFFF), and, with no_controls, holds no C0 or
// C1 control character or DEL.
inline bool valid_utf8(const std::string &s, bool no_controls = false) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        uint32_t value = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2)
                return false;
            value = value << 6 | (c & 0x3F);
        }
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kLeast[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        if (no_controls && (value < 0x20 || (value >= 0x7F && value <= 0x9F)))
            return false;
        i += n;
    }
    return true;
}

} // namespace ka_fuzz

#endif
