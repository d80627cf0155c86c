// The XBM header parser.
//
// The parser does not check that its input is C text: it looks for keywords
// inside tokens and takes the token after a keyword as its value.
//
//   token containing   sets       from
//   "_width"           wWidth     the next token, as a decimal number
//   "_height"          wHeight    the next token
//   "_x_hot"           wXHot      the next token (default -1)
//   "_y_hot"           wYHot      the next token (default -1)
//   "static"           ends the scan; the declaration follows
//
// A value is read like strtol in base 10 (leading blanks and a sign
// accepted, reading stops at the first non-digit, no digits give 0, out of
// range is clamped) and then cut to its low 16 bits. A width or height
// written above 32767 does not survive that cut (70000 would read as 4464),
// so the parser also tells which of the two was written out of range.
//
// After "static" come the declaration's words. Qualifiers (const, unsigned,
// signed, volatile) are passed over wherever they stand, so static char,
// static unsigned char, static const unsigned char and static char const all
// declare char data: the type word containing "char" gives wBitType 11, one
// containing "short" gives 10 (X10 data). The next word that is not a
// qualifier is the array's name; the reader then stands at the first data
// token.
#ifndef KA_XBM_HEADER_H
#define KA_XBM_HEADER_H

#include "ka_xbm2/xbm.h"
#include "xbm/token_reader.h"

namespace ka::xbm {

inline constexpr int16_t kBitTypeChar = 11;
inline constexpr int16_t kBitTypeShort = 10;

// Which sizes were written as numbers above 32767: their 16-bit fields
// hold only the low bits, and such a picture has no raster. (Written
// negative numbers need no mark: they are cut like any other, and a
// negative or zero field has no raster either.)
struct OversizedFields {
    bool width = false;
    bool height = false;
    bool any() const { return width || height; }
};

// Fills header from the reader's input and returns the sizes written out of
// range; nothing is ever reported, missing keywords keep their defaults.
OversizedFields parse_header(TokenReader &reader, XbmHeader &header);

} // namespace ka::xbm

#endif
