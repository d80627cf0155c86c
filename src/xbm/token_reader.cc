// The XBM token reader's general path and the decoding of data tokens.
#include "xbm/token_reader.h"

#include <cstring>

namespace ka::xbm {

namespace {

void lower_ascii(char *s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z')
            *s = static_cast<char>(*s + ('a' - 'A'));
}

} // namespace

bool TokenReader::refill() {
    if (at_end())
        return false;
    if (source_.fill(p_, end_) && p_ < end_)
        return true;
    // The window just given up may already have been replaced by the
    // stream; forget it so that a later sync() leaves the stream alone.
    ended_ = true;
    p_ = end_ = nullptr;
    return false;
}

uint32_t TokenReader::next(char *buf) {
    int count = 0;
    uint32_t status = kTokenRead;
    for (;;) {
        if (p_ == end_ && !refill()) {
            status = kTokenEnd;
            break;
        }
        const uint8_t c = *p_;
        if (kIsSeparator[c]) {
            ++p_;
            if (count == 0)
                continue;
            break;
        }
        // A token is full after 39 characters. The 40th is not consumed: it
        // begins the next token, so an over-long word loses nothing.
        if (count == kMaxTokenLength)
            break;
        buf[count++] = static_cast<char>(c);
        ++p_;
    }
    buf[count] = '\0';
    // The last token of an input without a final separator is lower-cased
    // like every other, so that its meaning does not hang on what follows it.
    lower_ascii(buf);
    return status;
}

// The loops below keep the read position in a local variable: the stores
// into the picture row may alias anything, and would otherwise force the
// position to be reloaded from the reader for every token.

void TokenReader::read_char_bytes(uint8_t *out, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        const uint8_t *p = p_;
        const uint8_t *const end = end_;
        while (i < n) {
            while (p < end && kIsSeparator[*p])
                ++p;
            if (end - p < 5 || p[0] != '0' || (p[1] | 0x20) != 'x')
                break;
            const uint8_t hi = kHexValue[p[2]], lo = kHexValue[p[3]];
            if ((hi | lo) >= 16 || !kIsSeparator[p[4]])
                break;
            out[i++] = kReverseByte[(hi << 4) | lo];
            p += 5;
        }
        p_ = p;
        // Anything else, a token across the window's end included, takes the
        // general path, one token at a time.
        if (i < n)
            out[i++] = next_char_byte();
    }
}

void TokenReader::read_short_bytes(uint8_t *out, int32_t tokens, int32_t bytes) {
    int32_t i = 0;
    auto put = [&](uint16_t v) {
        out[i++] = kReverseByte[v & 0xFF];
        if (i < bytes)
            out[i++] = kReverseByte[v >> 8];
    };
    int32_t t = 0;
    while (t < tokens) {
        const uint8_t *p = p_;
        const uint8_t *const end = end_;
        while (t < tokens) {
            while (p < end && kIsSeparator[*p])
                ++p;
            if (end - p < 7 || p[0] != '0' || (p[1] | 0x20) != 'x')
                break;
            const uint32_t d0 = kHexValue[p[2]], d1 = kHexValue[p[3]];
            const uint32_t d2 = kHexValue[p[4]], d3 = kHexValue[p[5]];
            if ((d0 | d1 | d2 | d3) >= 16 || !kIsSeparator[p[6]])
                break;
            put(static_cast<uint16_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3));
            ++t;
            p += 7;
        }
        p_ = p;
        if (t < tokens) {
            put(next_short_value());
            ++t;
        }
    }
}

uint8_t TokenReader::decode_char_token(const char *token) {
    const size_t n = std::strlen(token);
    if (n <= 3) {
        // 0x and one digit is a valid C constant, written so by real files:
        // it is read as 0x01 .. 0x0f.
        if (n == 3 && token[0] == '0' && token[1] == 'x') {
            const uint8_t d = kHexValue[static_cast<uint8_t>(token[2])];
            if (d < 16)
                return kReverseByte[d];
        }
        return 0;
    }
    uint16_t acc = 0;
    for (size_t i = n - 1; i >= 2; --i) {
        const uint8_t d = kHexValue[static_cast<uint8_t>(token[i])];
        if (d < 16)
            acc = static_cast<uint16_t>(((acc & 0x0FFF) << 4) + kReverseNibble[d]);
    }
    return static_cast<uint8_t>(acc & 0xFF);
}

uint16_t TokenReader::decode_short_token(const char *token) {
    const char *s = token;
    while (*s == '\t' || *s == '\v' || *s == '\f')
        ++s;
    if (s[0] == '0' && s[1] == 'x')
        s += 2;
    uint16_t value = 0;
    for (; kHexValue[static_cast<uint8_t>(*s)] < 16; ++s)
        value = static_cast<uint16_t>((value << 4) | kHexValue[static_cast<uint8_t>(*s)]);
    return value;
}

uint32_t ReadToken(HTAV stream, char *buffer) {
    StreamSource source(stream);
    TokenReader reader(source);
    const uint32_t status = reader.next(buffer);
    reader.sync();
    return status;
}

} // namespace ka::xbm
