// Builds property-set streams for the decoder's tests, field by field:
// typed values, sections of (id, value) pairs, and the stream around them.
#ifndef KA_CFB_TESTS_PROPERTY_SET_BUILDER_H
#define KA_CFB_TESTS_PROPERTY_SET_BUILDER_H

#include "property_set.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ka_test {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes &b, uint64_t v, int n) {
    for (int k = 0; k < n; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}
inline Bytes le(uint64_t v, int n) {
    Bytes b;
    put(b, v, n);
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes raw(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes pad4(Bytes b) {
    while (b.size() % 4)
        b.push_back(0);
    return b;
}

// Type (2), padding (2), then the body as given.
inline Bytes typed(uint16_t type, const Bytes &body) { return cat({le(type, 2), le(0, 2), body}); }
// A string's body: size in bytes (the bytes as given, NUL included), bytes, padding.
inline Bytes sized(const Bytes &bytes) { return pad4(cat({le(bytes.size(), 4), bytes})); }
inline Bytes lpstr(const std::string &s) { return typed(ka::tools::cfb::kVtLpstr, sized(raw(s + '\0'))); }
inline Bytes i4(int32_t v) { return typed(ka::tools::cfb::kVtI4, le(uint32_t(v), 4)); }
inline Bytes i2(int16_t v) { return typed(ka::tools::cfb::kVtI2, le(uint16_t(v), 4)); }

using Props = std::vector<std::pair<uint32_t, Bytes>>;

// Size, count, (id, offset) pairs, then the values in order.
inline Bytes section(const Props &props) {
    Bytes table, values;
    const size_t first = 8 + 8 * props.size();
    for (const auto &[id, value] : props) {
        put(table, id, 4);
        put(table, first + values.size(), 4);
        values.insert(values.end(), value.begin(), value.end());
    }
    return cat({le(8 + table.size() + values.size(), 4), le(props.size(), 4), table, values});
}

// Byte order mark, version 0, system id, class id, count, (format id,
// offset) pairs, then the sections.
inline Bytes property_set(const std::vector<std::pair<ka::tools::cfb::Guid, Bytes>> &sections) {
    Bytes head = cat({le(0xFFFE, 2), le(0, 2), le(0x00020006, 4), Bytes(16, 0), le(sections.size(), 4)});
    Bytes table, body;
    const size_t first = head.size() + 20 * sections.size();
    for (const auto &[id, bytes] : sections) {
        table.insert(table.end(), id.begin(), id.end());
        put(table, first + body.size(), 4);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return cat({head, table, body});
}

// A format id with a recognisable first byte, of no known set.
inline ka::tools::cfb::Guid test_format(uint8_t first = 0x11) {
    ka::tools::cfb::Guid g{};
    g.fill(0x22);
    g[0] = first;
    return g;
}

inline ka::tools::cfb::Guid format_of(const char *hex32) {
    ka::tools::cfb::Guid g{};
    for (int k = 0; k < 16; ++k) {
        unsigned v = 0;
        std::sscanf(hex32 + 2 * k, "%2x", &v);
        g[size_t(k)] = uint8_t(v);
    }
    return g;
}
// As stored: the first three fields little-endian.
inline const ka::tools::cfb::Guid kSummary = format_of("e0859ff2f94f6810ab9108002b27b3d9");
inline const ka::tools::cfb::Guid kDocument = format_of("02d5cdd59c2e1b10939708002b2cf9ae");
inline const ka::tools::cfb::Guid kUserDefined = format_of("05d5cdd59c2e1b10939708002b2cf9ae");

} // namespace ka_test

#endif
