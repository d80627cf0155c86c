// The trace device's line format: one line per call the session receives,
// written in call order, for tests and for hosts that want to see the call
// stream.
//
//   line      = name *( " " argument ) [ " -> " result ] "\n"
//   name      = the slot's name (gdsfBeginPicture ...), or "slot<N>" for a
//               slot this library does not use
//   arguments = every argument after the session, in call order:
//     text      "..." with \\ \" \n \r \t escaped and other bytes below 0x20
//               or from 0x7f as \xHH; a null text as null
//     integer   decimal (16- and 32-bit values as signed)
//     double    the shortest decimal that reads back to the same double
//               (std::to_chars): 1, 0.2645833333333333
//     rect      x1,y1,x2,y2: each 64-bit slot as the unsigned decimal it
//               holds, so a stray high bit shows (-1 in 16 bits is 65535)
//     points    P=px,py Q=qx,qy R=rx,ry, the slots as for a rect
//     dims      <columns>x<rows>
//     colour    r,g,b; a colour table as <count> followed by count colours
//     host      host=set or host=null (the address itself varies per run)
//     rows      data=<n>:<crc32> for the n = band stride x rows bytes of a
//               band (CRC-32 of zlib, 8 lower-case hex digits), followed by
//               :<the bytes in lower-case hex> when n is at most 64
//     null      any absent record
//   result    the value returned, for the slots that return one; for
//             gdsfInquireError the flag it set and, when an error was
//             pending, the record as <number>/<qualifier>
//
// Lines from a 16 x 2 import (README.md has the whole stream):
//   gdsfSetHostTexts "" "" ""
//   gdsfOpenDevice "out.trace" "trace" 0 0 host=set -> 0
//   gdsfBeginOutput "out.trace"
//   gdsfVdcExtent 0,0,16,2
//   gdsfScalingMode 1 0.2645833333333333
//   gdsfColorTable 0 2 255,255,255 0,0,0
//   gdsfInquireError 1 -> 0
//   gdsfCellArrayBand P=0,2 Q=16,0 R=16,2 16x2 65535 1 data=8:44beb201:c8000000a8000000 0 2
#include "velt2.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velt2::trace {

std::string text(const char *s) {
    if (!s)
        return "null";
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        switch (*p) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (*p < 0x20 || *p >= 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", *p);
                out += hex;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    return out + "\"";
}

std::string number(double d) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, result.ptr);
}

std::string rect(const GdsfRect *r) {
    if (!r)
        return "null";
    return std::to_string(r->x1) + "," + std::to_string(r->y1) + "," + std::to_string(r->x2) + "," +
           std::to_string(r->y2);
}

std::string points(const GdsfCellPoints *p) {
    if (!p)
        return "null";
    return "P=" + std::to_string(p->px) + "," + std::to_string(p->py) + " Q=" + std::to_string(p->qx) + "," +
           std::to_string(p->qy) + " R=" + std::to_string(p->rx) + "," + std::to_string(p->ry);
}

std::string dims(const GdsfCellDims *d) {
    if (!d)
        return "null";
    return std::to_string(d->nColumns) + "x" + std::to_string(d->nRows);
}

std::string color(const GdsfColor *c) {
    if (!c)
        return "null";
    return std::to_string(c->red) + "," + std::to_string(c->green) + "," + std::to_string(c->blue);
}

std::string colors(const GdsfColor *c, int32_t count) {
    std::string out = std::to_string(count);
    if (count > 0 && !c)
        return out + " null";
    for (int32_t i = 0; i < count; ++i)
        out += " " + color(c + i);
    return out;
}

std::string rows(const uint8_t *data, const GdsfCellDims *d) {
    if (!data || !d)
        return "data=null";
    const size_t n = d->nColumns > 0 && d->nRows > 0 ? band_stride(d->nColumns) * static_cast<size_t>(d->nRows) : 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < n;) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(n - done, 1u << 30));
        crc = crc32(crc, data + done, chunk);
        done += chunk;
    }
    char head[48];
    std::snprintf(head, sizeof head, "data=%zu:%08lx", n, static_cast<unsigned long>(crc));
    std::string out = head;
    if (n > 0 && n <= 64) {
        out += ":";
        for (size_t i = 0; i < n; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            out += hex;
        }
    }
    return out;
}

} // namespace velt2::trace
