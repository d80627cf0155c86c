// Fuzz target for ka-cfb's property-set decoder: the input is taken as the
// bytes of one property-set stream. A stream that is refused must say why;
// one that decodes is named and printed as text and as JSON, and both must
// be valid UTF-8, the JSON without a raw control character and the text
// without one but its line ends.
#include "meta.h"
#include "property_set.h"
#include "utf8_check.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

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
    if (!ka_fuzz::valid_utf8(text) || !ka_fuzz::valid_utf8(json) || !control_free(text) || !control_free(json))
        std::abort();
    return 0;
}
