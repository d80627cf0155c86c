// The XBM token reader.
//
// XBM text is split into tokens: runs of at most 39 characters that are not
// separators, returned NUL-terminated in a 40-byte buffer and lower-cased
// (ASCII A to Z only). The separators are space, CR, LF and , = [ ] { };
// nothing else separates, so a tab or a ';' is an ordinary token character.
// Leading separators are skipped and the separator that ends a token is
// consumed with it. A run longer than 39 characters is cut after 39: the
// 40th character is left in the input and begins the next token, so nothing
// is lost (a 45-letter word reads as 39 letters, then 6).
//
// next() is the general reader. The raster decoder reads data tokens through
// next_char_byte() and next_short_value(), which decode the ordinary forms
// (0x12, 0x1234) straight from the window and fall back on next() and the
// general decoding for everything else, with the same result.
//
// The end of the input is final: once the source has run dry, every further
// token is empty without asking the source again.
#ifndef KA_XBM_TOKEN_READER_H
#define KA_XBM_TOKEN_READER_H

#include "xbm/byte_source.h"
#include "xbm/xbm_tables.h"

#include <cstdint>

namespace ka::xbm {

inline constexpr int kTokenBufferSize = 40;
inline constexpr int kMaxTokenLength = kTokenBufferSize - 1;

// Results of next(), as the filter's status codes.
inline constexpr uint32_t kTokenRead = 0;
inline constexpr uint32_t kTokenEnd = 21; // the input ended (the token may still hold text)

class TokenReader {
public:
    explicit TokenReader(ByteSource &source) : source_(source) {}

    // Reads one token into buf (kTokenBufferSize bytes). Returns kTokenRead,
    // or kTokenEnd when the input ended before a separator: buf then holds
    // the characters gathered until then (empty when there were none).
    uint32_t next(char *buf);

    // Reads one data token of char data and returns its byte for the picture
    // buffer (bit order reversed, leftmost pixel in the top bit).
    uint8_t next_char_byte() {
        if (!skip_separators())
            return 0;
        if (end_ - p_ >= 5 && p_[0] == '0' && (p_[1] | 0x20) == 'x') {
            const uint8_t hi = kHexValue[p_[2]], lo = kHexValue[p_[3]];
            if ((hi | lo) < 16 && kIsSeparator[p_[4]]) {
                p_ += 5;
                return kReverseByte[(hi << 4) | lo];
            }
        }
        char token[kTokenBufferSize];
        next(token);
        return decode_char_token(token);
    }

    // Reads one data token of short (X10) data and returns its 16-bit value.
    uint16_t next_short_value() {
        if (!skip_separators())
            return 0;
        if (end_ - p_ >= 7 && p_[0] == '0' && (p_[1] | 0x20) == 'x') {
            const uint32_t d0 = kHexValue[p_[2]], d1 = kHexValue[p_[3]];
            const uint32_t d2 = kHexValue[p_[4]], d3 = kHexValue[p_[5]];
            if ((d0 | d1 | d2 | d3) < 16 && kIsSeparator[p_[6]]) {
                p_ += 7;
                return static_cast<uint16_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
            }
        }
        char token[kTokenBufferSize];
        next(token);
        return decode_short_token(token);
    }

    // Reads n data tokens of char data into out[0 .. n-1], as n calls of
    // next_char_byte() would, in one tight loop over the window; runs of
    // tokens laid out at one stride, as writers lay them out, are taken
    // three tokens at a time.
    void read_char_bytes(uint8_t *out, int32_t n);

    // Reads `tokens` data tokens of short data and stores their bytes, the
    // low byte first, each with its bits reversed, into out[0 .. bytes-1];
    // bytes beyond that (the padding of the last token) are dropped.
    void read_short_bytes(uint8_t *out, int32_t tokens, int32_t bytes);

    // True once the input has ended for good: every further token is empty
    // and nothing more is read.
    bool at_end() const { return ended_; }

    // Leaves the underlying stream just after the last byte consumed.
    void sync() {
        if (p_ != nullptr) {
            source_.sync(p_);
            end_ = p_; // read on through fill(), which knows where we stand
        }
    }

    // Decoding of one lower-cased token of char data: tokens of three
    // characters or fewer give 0, except 0x and one hex digit, which gives
    // that digit's value as C reads it (0x1 is 1, so 80 in the buffer). A
    // longer token's first two characters are passed over; the rest is read
    // from the last character back to the third, each hex digit d making a
    // 16-bit accumulator (low 12 bits) x 16 + the bit reversal of d and
    // every other character skipped; the byte is the accumulator's low 8
    // bits. For 0x and two digits this is the byte with its bits reversed;
    // 0x1234 gives 48, the reversal of 12.
    static uint8_t decode_char_token(const char *token);

    // Decoding of one lower-cased token of short data: its hex number as C
    // reads it (leading blanks, then an optional 0x, then hex digits up to the
    // first other character), kept to its low 16 bits.
    static uint16_t decode_short_token(const char *token);

private:
    // Moves past separators; false when the input ended first.
    bool skip_separators() {
        for (;;) {
            while (p_ < end_) {
                if (!kIsSeparator[*p_])
                    return true;
                ++p_;
            }
            if (!refill())
                return false;
        }
    }

    bool refill();

    ByteSource &source_;
    const uint8_t *p_ = nullptr;
    const uint8_t *end_ = nullptr;
    bool ended_ = false;
};

// Reads one token from a stream as described above and leaves the stream
// just after it. Returns kTokenRead or kTokenEnd.
uint32_t ReadToken(HTAV stream, char *buffer);

} // namespace ka::xbm

#endif
