// Fuzz target for what ka-cfb reads from its users rather than from compound
// files: PATH arguments, the file names of an extraction folder, and the
// manifest that pack reads back. The first byte of the input picks what the
// rest is:
//   0  an entry name, as UTF-16 units (two bytes each, little-endian): the
//      name shown, as a path component and as a file name, must be valid
//      UTF-8 without control characters and must read back to the same
//      units; the file name must stay inside the folder
//   1  a PATH argument: every component that parse_path accepts, shown
//      again, must parse back to the same units
//   2  a manifest's text: refused with a message, or taken
//   3  a class id or a time as the manifest writes them: what parses must be
//      written back and parse to the same value
#include "manifest.h"
#include "names.h"
#include "utf8_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace ka::tools::cfb;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void name_round_trip(const uint8_t *data, size_t size) {
    std::u16string name;
    for (size_t i = 0; i + 1 < size && name.size() < kMaxNameUnits; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit != 0) // an entry name holds no zero unit
            name.push_back(unit);
    }
    const std::string shown = show_name(name), path = path_name_for(name), file = file_name_for(name);
    check(ka_fuzz::valid_utf8(shown, true) && ka_fuzz::valid_utf8(path, true) && ka_fuzz::valid_utf8(file, true));
    check(file.find('/') == std::string::npos && file != "." && file != ".." && !file.empty());
    std::u16string back;
    check(entry_name_for(file, back) && back == name);
    std::vector<std::u16string> parts;
    check(parse_path(path, parts) && parts.size() == 1 && parts[0] == name);
    if (!name.empty()) {
        check(parse_path(shown, parts) && parts.size() == 1 && parts[0] == name);
    }
}

void path_round_trip(std::string_view text) {
    std::vector<std::u16string> parts;
    if (!parse_path(text, parts))
        return;
    check(!parts.empty());
    std::string again;
    for (const std::u16string &part : parts) {
        check(part.find(u'\0') == std::u16string::npos);
        again += (again.empty() ? "" : "/") + path_name_for(part);
    }
    std::vector<std::u16string> back;
    check(parse_path(again, back) && back == parts);
}

void manifest(std::string_view text) {
    Manifest m;
    std::string error;
    if (!m.parse(text, error))
        check(!error.empty());
}

void fields_round_trip(std::string_view text) {
    uint8_t clsid[16], again[16];
    if (parse_clsid(text, clsid)) {
        check(parse_clsid(format_clsid(clsid), again) && std::memcmp(clsid, again, sizeof clsid) == 0);
    }
    uint64_t time = 0, back = 0;
    if (parse_time(text, time)) {
        const std::string written = format_time(time);
        check(parse_time(written.empty() ? "-" : written, back) && back == time);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        name_round_trip(data + 1, size - 1);
        break;
    case 1:
        path_round_trip(text);
        break;
    case 2:
        manifest(text);
        break;
    case 3:
        fields_round_trip(text);
        break;
    }
    return 0;
}
