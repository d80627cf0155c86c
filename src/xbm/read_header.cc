// ReadHeader: the XBM header parser over a stream, and its core over any
// token reader.
#include "xbm/header.h"

#include <cstdlib>
#include <cstring>

namespace ka::xbm {

namespace {

bool contains(const char *token, const char *keyword) { return std::strstr(token, keyword) != nullptr; }

// Words of a C declaration that qualify the type without naming it.
bool is_qualifier(const char *token) {
    for (const char *q : {"const", "unsigned", "signed", "volatile"})
        if (std::strcmp(token, q) == 0)
            return true;
    return false;
}

// The largest width or height a 16-bit field holds as written.
constexpr long kMaxSize = 32767;

struct Value {
    int16_t field; // the written number's low 16 bits
    bool over;     // written above kMaxSize (a clamped huge number too)
};

Value header_value(const char *token) {
    const long v = std::strtol(token, nullptr, 10);
    return {static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(v))), v > kMaxSize};
}

} // namespace

OversizedFields parse_header(TokenReader &reader, XbmHeader &header) {
    header.wBitType = 0;
    header.wWidth = 0;
    header.wHeight = 0;
    header.wXHot = -1;
    header.wYHot = -1;

    OversizedFields oversized;
    char token[kTokenBufferSize];
    struct Field {
        const char *keyword;
        int16_t XbmHeader::*field;
        bool OversizedFields::*over; // null: the hot spot has no limit to mark
    };
    static constexpr Field kFields[] = {{"_width", &XbmHeader::wWidth, &OversizedFields::width},
                                        {"_height", &XbmHeader::wHeight, &OversizedFields::height},
                                        {"_x_hot", &XbmHeader::wXHot, nullptr},
                                        {"_y_hot", &XbmHeader::wYHot, nullptr}};
    for (;;) {
        uint32_t status = reader.next(token);
        // After a match the value token is the current one: the later tests
        // look at it, not at the keyword. A later line for the same keyword
        // replaces the value and its mark.
        for (const Field &f : kFields) {
            if (contains(token, f.keyword)) {
                status = reader.next(token);
                const Value v = header_value(token);
                header.*f.field = v.field;
                if (f.over != nullptr)
                    oversized.*f.over = v.over;
            }
        }
        // The end of the input ends the scan as well; the declaration's
        // reads below then find empty tokens and change nothing.
        if (contains(token, "static") || status == kTokenEnd)
            break;
    }

    // The declaration: qualifiers, the type, qualifiers, the array's name.
    // At the end of the input every token is empty and the loops stop.
    do
        reader.next(token);
    while (is_qualifier(token));
    if (contains(token, "char"))
        header.wBitType = kBitTypeChar;
    else if (contains(token, "short"))
        header.wBitType = kBitTypeShort;
    do
        reader.next(token);
    while (is_qualifier(token));
    return oversized;
}

} // namespace ka::xbm

extern "C" int32_t ReadHeader(HTAV h, XbmHeader *header) {
    if (header == nullptr)
        return 0;
    ka::xbm::StreamSource source(h);
    ka::xbm::TokenReader reader(source);
    ka::xbm::parse_header(reader, *header);
    reader.sync();
    return 0;
}
