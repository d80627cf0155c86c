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

int16_t header_value(const char *token) {
    const long v = std::strtol(token, nullptr, 10);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(v)));
}

} // namespace

void parse_header(TokenReader &reader, XbmHeader &header) {
    header.wBitType = 0;
    header.wWidth = 0;
    header.wHeight = 0;
    header.wXHot = -1;
    header.wYHot = -1;

    char token[kTokenBufferSize];
    struct Field {
        const char *keyword;
        int16_t XbmHeader::*field;
    };
    static constexpr Field kFields[] = {{"_width", &XbmHeader::wWidth},
                                        {"_height", &XbmHeader::wHeight},
                                        {"_x_hot", &XbmHeader::wXHot},
                                        {"_y_hot", &XbmHeader::wYHot}};
    for (;;) {
        uint32_t status = reader.next(token);
        // After a match the value token is the current one: the later tests
        // look at it, not at the keyword.
        for (const Field &f : kFields) {
            if (contains(token, f.keyword)) {
                status = reader.next(token);
                header.*f.field = header_value(token);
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
