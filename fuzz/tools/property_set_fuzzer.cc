// Fuzz target for ka-cfb's property-set decoder: the input is taken as the
// bytes of one property-set stream. A stream that is refused must say why;
// one that decodes is named and printed as text and as JSON, and both must
// be valid UTF-8, the JSON without a raw control character and the text
// without one but its line ends.
#include "meta.h"
#include "property_set.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// UTF-8 as RFC 3629 has it: the shortest form of each value, no
// surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string &s) {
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
        i += n;
    }
    return true;
}

bool control_free(const std::string &s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n') || b == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ka::tools::cfb::PropertySet set;
    std::string error;
    if (!ka::tools::cfb::decode_property_set({data, size}, set, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    ka::tools::cfb::Report report;
    ka::tools::cfb::add_to_report(report, set);
    const std::string text = ka::tools::cfb::report_text(report);
    const std::string json = ka::tools::cfb::report_json(report);
    if (!valid_utf8(text) || !valid_utf8(json) || !control_free(text) || !control_free(json))
        std::abort();
    return 0;
}
