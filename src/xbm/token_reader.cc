// The XBM token reader's general path and the decoding of data tokens.
#include "xbm/token_reader.h"

#include <array>
#include <bit>
#include <cstring>

namespace ka::xbm {

namespace {

void lower_ascii(char *s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z')
            *s = static_cast<char>(*s + ('a' - 'A'));
}

// Runs of data tokens at one stride, as XBM writers lay them out: netpbm's
// "0x12,0x34,0x56," (stride 5) and X11's "0x12, 0x34, 0x56, " (stride 6),
// taken in groups of three tokens. A group is taken whole when its first 16
// bytes, read as two 64-bit words, hold at every token's place '0', 'x' or
// 'X', and the separators of the run's first token, and the last token ends
// in a separator (at byte 14 or 16); the digits are checked as they are
// decoded. Every such token is read exactly as the reader reads it alone:
// four characters ended by a separator. The run goes on while the layout
// does (the last token's separators are the first token's); a group whose
// last token ends otherwise (an X11 line ending in ",\n") ends the run.
// Anything else (another layout, an odd token, a separator of another kind,
// the end of the row or of the window) is left to the token-by-token path.
constexpr int kRunTokens = 3;

struct RunPattern {
    uint64_t lower[2]; // 0x20 where 'X' becomes 'x'
    uint64_t fixed[2]; // '0' and 'x'
    uint64_t care[2];  // 0xFF at every byte compared
    uint64_t sep1[2];  // 0xFF where each token's first separator stands
    uint64_t sep2[2];  // and its second one (stride 6)
};

// The pattern of a group's first 16 bytes.
template <int kStride> constexpr RunPattern make_pattern() {
    std::array<uint8_t, 16> lower{}, fixed{}, care{}, sep1{}, sep2{};
    auto put = [](std::array<uint8_t, 16> &b, int at, uint8_t v) {
        if (at < 16)
            b[at] = v;
    };
    for (int k = 0; k < kRunTokens; ++k) {
        const int at = k * kStride;
        put(fixed, at, '0');
        put(fixed, at + 1, 'x');
        put(lower, at + 1, 0x20);
        put(care, at, 0xFF);
        put(care, at + 1, 0xFF);
        put(care, at + 4, 0xFF);
        put(sep1, at + 4, 0xFF);
        if (kStride == 6) {
            put(care, at + 5, 0xFF);
            put(sep2, at + 5, 0xFF);
        }
    }
    auto words = [](const std::array<uint8_t, 16> &b, uint64_t(&w)[2]) {
        std::array<uint8_t, 8> half{};
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 8; ++i)
                half[i] = b[h * 8 + i];
            w[h] = std::bit_cast<uint64_t>(half);
        }
    };
    RunPattern p{};
    words(lower, p.lower);
    words(fixed, p.fixed);
    words(care, p.care);
    words(sep1, p.sep1);
    words(sep2, p.sep2);
    return p;
}

// The picture byte of a token's two digits in one lookup each: the bit
// reversal of the first digit's value in the low half, of the second's in
// the high half; 0x100 for a byte that is no hex digit.
constexpr uint16_t kNotDigit = 0x100;
constexpr std::array<uint16_t, 256> kFirstDigit = [] {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kHexValue[c] < 16 ? kReverseNibble[kHexValue[c]] : kNotDigit;
    return t;
}();
constexpr std::array<uint16_t, 256> kSecondDigit = [] {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kHexValue[c] < 16 ? static_cast<uint16_t>(kReverseNibble[kHexValue[c]] << 4) : kNotDigit;
    return t;
}();

// Decodes the groups of a run from p, the token there being whole, as long
// as they match and fit the n - i tokens wanted; returns where the reader
// then stands, just after the last token's first separator, or p when no
// group was taken.
template <int kStride>
const uint8_t *read_run(const uint8_t *p, const uint8_t *end, uint8_t *out, int32_t &i, int32_t n) {
    static constexpr RunPattern kPattern = make_pattern<kStride>();
    // Where the last token's separators stand, the bytes a group spans and
    // those it reads.
    constexpr int kLastEnd = (kRunTokens - 1) * kStride + 4;
    constexpr int kSpan = kRunTokens * kStride;
    constexpr int kReads = kSpan > 16 ? kSpan : 16;
    const uint64_t s1 = p[4] * 0x0101010101010101u, s2 = p[5] * 0x0101010101010101u;
    const uint64_t want0 = kPattern.fixed[0] | (kPattern.sep1[0] & s1) | (kPattern.sep2[0] & s2);
    const uint64_t want1 = kPattern.fixed[1] | (kPattern.sep1[1] & s1) | (kPattern.sep2[1] & s2);
    const uint8_t *q = p;
    int32_t k = i;
    bool goes_on = true;
    while (goes_on && n - k >= kRunTokens && end - q >= kReads) {
        uint64_t w0, w1;
        std::memcpy(&w0, q, 8);
        std::memcpy(&w1, q + 8, 8);
        if ((((w0 | kPattern.lower[0]) & kPattern.care[0]) ^ want0) |
            (((w1 | kPattern.lower[1]) & kPattern.care[1]) ^ want1))
            break;
        if (kLastEnd >= 16 && !kIsSeparator[q[kLastEnd]])
            break;
        // Stored before the digits are known good: a group that fails is
        // written again token by token.
        unsigned seen = 0;
        for (int t = 0; t < kRunTokens; ++t) {
            const unsigned v = kSecondDigit[q[t * kStride + 3]] | kFirstDigit[q[t * kStride + 2]];
            seen |= v;
            out[k + t] = static_cast<uint8_t>(v);
        }
        if (seen & kNotDigit)
            break;
        k += kRunTokens;
        // The next group follows only where the last token's separators
        // are the run's own (always so at stride 5: they are in the pattern).
        goes_on = kLastEnd < 16 || (q[kLastEnd] == p[4] && q[kLastEnd + 1] == p[5]);
        q += goes_on ? kSpan : kLastEnd + 1;
    }
    if (k == i)
        return p;
    i = k;
    return goes_on ? q - (kStride - 5) : q;
}

// A run from the whole token at p (p[4] is its separator), at the stride
// the bytes after it show; p when there is none.
const uint8_t *read_run_at(const uint8_t *p, const uint8_t *end, uint8_t *out, int32_t &i, int32_t n) {
    if (n - i < kRunTokens || end - p < 16)
        return p;
    if (!kIsSeparator[p[5]])
        return read_run<5>(p, end, out, i, n);
    if (!kIsSeparator[p[6]])
        return read_run<6>(p, end, out, i, n);
    return p;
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
            if (const uint8_t *q = read_run_at(p, end, out, i, n); q != p) {
                p = q;
                continue;
            }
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
