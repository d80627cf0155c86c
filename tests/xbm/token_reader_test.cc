// The XBM token reader and the decoding of data tokens: token boundaries,
// over-long words, the end of the input, and the equivalence of the fast
// data path with a plain one-byte-at-a-time reading of the same text.
#include "xbm/token_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using ka::xbm::ByteSource;
using ka::xbm::kTokenBufferSize;
using ka::xbm::kTokenEnd;
using ka::xbm::kTokenRead;
using ka::xbm::SpanSource;
using ka::xbm::TokenReader;

namespace {

// Hands its bytes out in windows of `chunk` bytes, as a stream refilling a
// small buffer would; counts the sync calls.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(const std::string &text, size_t chunk) : text_(text.begin(), text.end()), chunk_(chunk) {}
    bool fill(const uint8_t *&begin, const uint8_t *&end) override {
        if (begin != nullptr)
            pos_ += static_cast<size_t>(begin - window_.data());
        if (pos_ >= text_.size())
            return false;
        const size_t n = std::min(chunk_, text_.size() - pos_);
        window_.assign(text_.begin() + static_cast<long>(pos_), text_.begin() + static_cast<long>(pos_ + n));
        begin = window_.data();
        end = begin + n;
        return true;
    }
    void sync(const uint8_t *at) override { synced_ = pos_ + static_cast<size_t>(at - window_.data()); }
    size_t synced() const { return synced_; }

private:
    std::vector<uint8_t> text_;
    std::vector<uint8_t> window_;
    size_t chunk_;
    size_t pos_ = 0;
    size_t synced_ = 0;
};

std::vector<std::pair<std::string, uint32_t>> all_tokens(ByteSource &src) {
    TokenReader r(src);
    std::vector<std::pair<std::string, uint32_t>> out;
    char buf[kTokenBufferSize];
    for (;;) {
        const uint32_t st = r.next(buf);
        out.emplace_back(buf, st);
        if (st == kTokenEnd)
            return out;
    }
}

// The token reader taken literally: one byte at a time, 39 characters at
// most, the 40th left for the next token.
struct Reference {
    const std::string &text;
    size_t pos = 0;
    static bool sep(char c) { return std::string_view(" \r\n,=[]{}").find(c) != std::string_view::npos; }
    uint32_t next(std::string &tok) {
        tok.clear();
        for (;;) {
            if (pos >= text.size())
                break;
            const char c = text[pos];
            if (sep(c)) {
                ++pos;
                if (tok.empty())
                    continue;
                return lower(tok), kTokenRead;
            }
            if (tok.size() == 39)
                return lower(tok), kTokenRead;
            tok += c;
            ++pos;
        }
        lower(tok);
        return kTokenEnd;
    }
    static void lower(std::string &s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        s = s.c_str(); // a NUL inside ends the C text
    }
    // The decoding rules, written out one by one.
    static uint8_t char_byte(const std::string &t) {
        static const uint8_t rev[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        if (t.size() <= 3) {
            if (t.size() == 3 && t[0] == '0' && t[1] == 'x' && hex(t[2]) >= 0)
                return static_cast<uint8_t>(rev[hex(t[2])] << 4);
            return 0;
        }
        unsigned acc = 0;
        for (size_t i = t.size() - 1; i >= 2; --i)
            if (hex(t[i]) >= 0)
                acc = ((acc & 0xFFF) << 4) + rev[hex(t[i])];
        return static_cast<uint8_t>(acc);
    }
};

TEST(TokenReader, SplitsAtSeparatorsOnly) {
    const std::string text = "  #define\tFOO_width 16\r\n{0x12,\t0XAB;}==[]x";
    SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"#define\tfoo_width", kTokenRead},
        {"16", kTokenRead},
        {"0x12", kTokenRead},
        {"\t0xab;", kTokenRead},
        {"x", kTokenEnd},
    };
    EXPECT_EQ(all_tokens(src), want);
}

TEST(TokenReader, OverlongWordLosesNothing) {
    const std::string word(45, 'q');
    for (const std::string &text : {word, word + " next"}) {
        SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
        auto toks = all_tokens(src);
        ASSERT_GE(toks.size(), 2u);
        EXPECT_EQ(toks[0].first, std::string(39, 'q'));
        EXPECT_EQ(toks[1].first, std::string(6, 'q'));
    }
    // Exactly 39 characters and a separator: one token, separator consumed.
    const std::string exact = std::string(39, 'z') + ",y";
    SpanSource src({reinterpret_cast<const uint8_t *>(exact.data()), exact.size()});
    auto toks = all_tokens(src);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[1].first, "y");
}

TEST(TokenReader, EndOfInputIsFinalAndKeepsTheLastToken) {
    const std::string text = "abc,DEF";
    SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    TokenReader r(src);
    char buf[kTokenBufferSize];
    EXPECT_EQ(r.next(buf), kTokenRead);
    EXPECT_EQ(r.next(buf), kTokenEnd);
    EXPECT_STREQ(buf, "def");
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(r.next(buf), kTokenEnd);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(r.next_char_byte(), 0);
}

TEST(TokenReader, DecodesCharTokens) {
    const struct {
        const char *token;
        uint8_t byte;
    } cases[] = {
        {"0xff", 0xFF}, {"0x13", 0xC8}, {"0x01", 0x80}, {"0x1", 0x80},    {"0xf", 0xF0},    {"0xg", 0x00},
        {"1x5", 0x00},  {"12", 0x00},   {"", 0x00},     {"0x1234", 0x48}, {"\t0x01", 0x80}, {"0x0a;", 0x50},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TokenReader::decode_char_token(c.token), c.byte) << c.token;
}

TEST(TokenReader, DecodesShortTokens) {
    const struct {
        const char *token;
        uint16_t value;
    } cases[] = {{"0x1234", 0x1234},   {"0xaaaa", 0xAAAA}, {"0x1", 0x0001},  {"0x12345", 0x2345},
                 {"\t0x00ff", 0x00FF}, {"ff", 0x00FF},     {"0xzz", 0x0000}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TokenReader::decode_short_token(c.token), c.value) << c.token;
}

// Random XBM-like text read through the fast data path in windows of any
// size gives what the literal reading gives, byte for byte, and leaves the
// reader at the same place.
TEST(TokenReader, FastPathMatchesLiteralReading) {
    std::mt19937 rng(12345);
    const std::string pieces[] = {"0x", "0X", "1", "f",  "A",  "g", ",", " ", "\n",  "\r",    "\t",    "{",
                                  "}",  ";",  "=", "00", "ab", "x", "7", "C", "0x1", "0xff,", "0x0a, "};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        if (rng() % 4 == 0)
            text.insert(rng() % (text.size() + 1), std::string(41 + rng() % 10, '0'));
        if (rng() % 8 == 0)
            text.insert(rng() % (text.size() + 1), std::string(1, '\0'));

        Reference ref{text};
        std::vector<uint8_t> want;
        std::string tok;
        for (int i = 0; i < 80; ++i) {
            ref.next(tok);
            want.push_back(Reference::char_byte(tok));
        }
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{5}, size_t{64}, size_t{100000}}) {
            ChunkedSource src(text, chunk);
            TokenReader r(src);
            std::vector<uint8_t> got;
            for (int i = 0; i < 80; ++i)
                got.push_back(r.next_char_byte());
            r.sync();
            ASSERT_EQ(got, want) << "chunk " << chunk << " text [" << text << "]";
            if (!r.at_end()) {
                EXPECT_EQ(src.synced(), ref.pos) << "chunk " << chunk;
            }

            // The same bytes through the bulk row path, in rows of 7.
            ChunkedSource bulk_src(text, chunk);
            TokenReader bulk(bulk_src);
            std::vector<uint8_t> rows(84);
            for (int row = 0; row < 12; ++row)
                bulk.read_char_bytes(rows.data() + row * 7, 7);
            rows.resize(80);
            ASSERT_EQ(rows, want) << "bulk, chunk " << chunk << " text [" << text << "]";
        }
    }
}

// Data laid out as writers lay it out, runs of tokens at stride 5 (netpbm's
// ",0x12") and 6 (X11's ", 0x12") in lines, broken here and there by a
// token, separator or character of another kind: the bulk row path reads
// it, row by row and in windows of any size, as the literal reading does,
// and stands where it stands after every row.
TEST(TokenReader, RunsOfTokensMatchLiteralReading) {
    std::mt19937 rng(2024);
    // Tokens and separators of other kinds, each put in place of a regular
    // one: the layout around them stays as it was.
    const std::string odd_tokens[] = {"0xg1", "0x1G", "0X1f", "0x1", "0x123", "0x", "00x1", "x012", "0x12;3"};
    const std::string odd_separators[] = {";", "\t", "=", ",,", " ", "\n", "", ", ;", ",;", ";,", std::string(1, '\0')};
    for (int round = 0; round < 200; ++round) {
        const bool x11 = round % 2 == 1;
        const std::string separator = x11 ? ", " : ",";
        std::string text = "  ";
        const int lines = 1 + static_cast<int>(rng() % 12);
        for (int line = 0; line < lines; ++line) {
            const int per_line = 1 + static_cast<int>(rng() % 16);
            for (int t = 0; t < per_line; ++t) {
                char token[8];
                std::snprintf(token, sizeof token, rng() % 8 ? "0x%02x" : "0X%02X",
                              static_cast<unsigned>(rng() & 0xFF));
                text += rng() % 20 ? std::string(token) : odd_tokens[rng() % std::size(odd_tokens)];
                // A line's last token ends in "," before the line break.
                const std::string &regular = t + 1 < per_line ? separator : std::string(",");
                text += rng() % 20 ? regular : odd_separators[rng() % std::size(odd_separators)];
            }
            text += x11 ? "\n   " : "\n ";
        }
        for (size_t chunk : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100}, size_t{100000}}) {
            ChunkedSource src(text, chunk);
            TokenReader r(src);
            Reference literal{text};
            std::string tok;
            for (int row = 0; row < 40; ++row) {
                const int n = 1 + static_cast<int>(rng() % 30);
                std::vector<uint8_t> want, got(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    literal.next(tok);
                    want.push_back(Reference::char_byte(tok));
                }
                r.read_char_bytes(got.data(), n);
                r.sync();
                ASSERT_EQ(got, want) << "chunk " << chunk << ", row " << row << ", text [" << text << "]";
                if (r.at_end())
                    break;
                ASSERT_EQ(src.synced(), literal.pos) << "chunk " << chunk << ", row " << row;
            }
        }
    }
}

// The same for short data: the bulk row path against token-by-token
// reading and decoding.
TEST(TokenReader, ShortFastPathMatchesTokenByToken) {
    std::mt19937 rng(99);
    const std::string pieces[] = {"0x", "0X", "1", "f",    "A",  "g",       ",",        " ",        "\n",
                                  "\t", "}",  ";", "0000", "ab", "0xffff,", "0x0a0b, ", "0x12345,", "0x1,"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        for (size_t chunk : {size_t{1}, size_t{6}, size_t{7}, size_t{100000}}) {
            ChunkedSource ref_src(text, 100000);
            TokenReader ref(ref_src);
            std::vector<uint8_t> want;
            char tok[kTokenBufferSize];
            for (int row = 0; row < 10; ++row) {
                for (int t = 0; t < 3; ++t) { // width 40: 5 bytes, 3 tokens
                    ref.next(tok);
                    const uint16_t v = TokenReader::decode_short_token(tok);
                    want.push_back(ka::xbm::kReverseByte[v & 0xFF]);
                    if (t < 2)
                        want.push_back(ka::xbm::kReverseByte[v >> 8]);
                }
            }
            ChunkedSource src(text, chunk);
            TokenReader r(src);
            std::vector<uint8_t> got(50);
            for (int row = 0; row < 10; ++row)
                r.read_short_bytes(got.data() + row * 5, 3, 5);
            ASSERT_EQ(got, want) << "chunk " << chunk << " text [" << text << "]";
        }
    }
}

} // namespace
