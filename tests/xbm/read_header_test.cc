// The XBM header parser: keyword values, defaults, declarations with
// qualifiers, and where it leaves file, memory and hook streams.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/xbm.h"
#include "support/files.h"
#include "xbm/header.h"
#include "xbm/token_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using ka::xbm::kTokenBufferSize;
using ka::xbm::SpanSource;
using ka::xbm::TokenReader;

namespace {

struct Parsed {
    XbmHeader h;
    std::string next; // the token the reader stands at afterwards
};

Parsed parse(const std::string &text) {
    SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    TokenReader r(src);
    Parsed p{};
    ka::xbm::parse_header(r, p.h);
    char buf[kTokenBufferSize];
    r.next(buf);
    p.next = buf;
    return p;
}

const char kPlain[] = "#define foo_width 16\n#define foo_height 7\n"
                      "static char foo_bits[] = {\n 0x13, 0x00};\n";

TEST(ReadHeader, Values) {
    const struct {
        std::string text;
        int16_t width, height, xhot, yhot, type;
    } cases[] = {
        {kPlain, 16, 7, -1, -1, 11},
        {"#define FOO_WIDTH 5\n#define FOO_HEIGHT 3\nstatic char x[]={", 5, 3, -1, -1, 11},
        {"#define a_width 65535\n#define a_height 65536\nstatic", -1, 0, -1, -1, 0},
        {"#define a_width -3\n#define a_height x12\n", -3, 0, -1, -1, 0},
        {"#define a_width 99999999999999999999999\n", -1, 0, -1, -1, 0},
        {"#define a_width 4\n#define a_height 2\n#define a_x_hot 1\n#define a_y_hot 0\nstatic short a_bits[] = {", 4, 2,
         1, 0, 10},
        // Tabs do not separate: the whole line is one token holding the keyword.
        {"#define\ta_width\t12\n9\n", 9, 0, -1, -1, 0},
        // The scan ends at a token that contains static.
        {"#define a_width 8\n#define my_static 1\n#define a_height 3\n", 8, 0, -1, -1, 0},
        {"", 0, 0, -1, -1, 0},
        {"just some text without keywords", 0, 0, -1, -1, 0},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.h.wWidth, c.width) << c.text;
        EXPECT_EQ(p.h.wHeight, c.height) << c.text;
        EXPECT_EQ(p.h.wXHot, c.xhot) << c.text;
        EXPECT_EQ(p.h.wYHot, c.yhot) << c.text;
        EXPECT_EQ(p.h.wBitType, c.type) << c.text;
    }
}

// Written sizes through ReadHeader, which keeps the low 16 bits, and the
// parser's mark for a width or height written above 32767: strtol's clamp
// of a huge number counts as above, written negatives are cut as before.
TEST(ReadHeader, WrittenSizesAboveTheLimit) {
    const struct {
        const char *written;
        int16_t field;
        bool over;
    } cases[] = {
        {"1", 1, false},          {"32767", 32767, false},
        {"32768", -32768, true},  {"65537", 1, true},
        {"70000", 4464, true},    {"99999999999999999999", -1, true},
        {"0", 0, false},          {"-3", -3, false},
        {"-70000", -4464, false}, {"-99999999999999999999", 0, false},
        {"x12", 0, false},
    };
    for (const auto &c : cases) {
        for (const bool width : {true, false}) {
            const std::string w = width ? c.written : "5", h = width ? "5" : c.written;
            std::string text = "#define a_width " + w + "\n#define a_height " + h + "\nstatic char a[] = {0x01};";
            HGLOBAL block = GlobalAlloc(0x42, static_cast<uint32_t>(text.size() + 1));
            void *data = GlobalLock(block);
            std::memcpy(data, text.data(), text.size());
            static_cast<char *>(data)[text.size()] = '\xff';
            TavSource src{};
            src.lpSource = &data;
            src.dwMemSize = GlobalSize(block);
            HTAV stream = tavOpen(nullptr, &src, 0);
            XbmHeader hd{};
            EXPECT_EQ(ReadHeader(stream, &hd), 0);
            EXPECT_EQ(width ? hd.wWidth : hd.wHeight, c.field) << text;
            tavClose(stream);
            GlobalFree(block);

            SpanSource span({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
            TokenReader reader(span);
            const ka::xbm::OversizedFields over = ka::xbm::parse_header(reader, hd);
            EXPECT_EQ(over.width, width && c.over) << text;
            EXPECT_EQ(over.height, !width && c.over) << text;
        }
    }
    // A later line replaces the value and its mark.
    SpanSource span({reinterpret_cast<const uint8_t *>("a_width 70000 a_width 8"), 23});
    TokenReader reader(span);
    XbmHeader hd{};
    EXPECT_FALSE(ka::xbm::parse_header(reader, hd).width);
    EXPECT_EQ(hd.wWidth, 8);
}

// Qualifiers before or after the type are passed over: the bit type comes
// from the type word and the first data token is not taken for the name.
TEST(ReadHeader, DeclarationsWithQualifiers) {
    const struct {
        const char *decl;
        int16_t type;
    } cases[] = {
        {"static char a_bits[] = {", 11},
        {"static unsigned char a_bits[] = {", 11},
        {"static const char a_bits[] = {", 11},
        {"static signed char a_bits[] = {", 11},
        {"static const unsigned char a_bits[] = {", 11},
        {"static char const a_bits[] = {", 11},
        {"STATIC UNSIGNED CHAR A_BITS[] = {", 11},
        {"static short a_bits[] = {", 10},
        {"static unsigned short a_bits[] = {", 10},
        {"static int a_bits[] = {", 0},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(std::string("#define a_width 8\n#define a_height 1\n") + c.decl + " 0x5a };");
        EXPECT_EQ(p.h.wBitType, c.type) << c.decl;
        EXPECT_EQ(p.next, "0x5a") << c.decl;
    }
}

// Through a stream: ReadHeader leaves the stream just after the array's
// name, however the stream is fed.
class ReadHeaderStream : public ::testing::Test {
protected:
    static std::string text() {
        // A long comment pushes the declaration past the first file window.
        return "/* " + std::string(20000, 'c') + " */\n" + kPlain;
    }
    static int32_t name_end() {
        const std::string t = text();
        return static_cast<int32_t>(t.find("foo_bits[") + std::strlen("foo_bits["));
    }
    static void check(HTAV h) {
        ASSERT_NE(h, nullptr);
        XbmHeader hd{};
        EXPECT_EQ(ReadHeader(h, &hd), 0);
        EXPECT_EQ(hd.wWidth, 16);
        EXPECT_EQ(hd.wHeight, 7);
        EXPECT_EQ(tavSeek(h, 0, 1), name_end());
        char tok[kTokenBufferSize];
        EXPECT_EQ(ka::xbm::ReadToken(h, tok), 0u);
        EXPECT_STREQ(tok, "0x13");
        EXPECT_EQ(tavClose(h), 0);
    }
};

TEST_F(ReadHeaderStream, File) {
    const ka_test::TempFile file(text(), "", "ka_xbm_header");
    ASSERT_TRUE(file.ok());
    std::string path = file.path();
    check(tavOpen(path.data(), nullptr, 0));
}

TEST_F(ReadHeaderStream, Memory) {
    const std::string t = text();
    HGLOBAL block = GlobalAlloc(0x42, static_cast<uint32_t>(t.size() + 1));
    void *data = GlobalLock(block);
    std::memcpy(data, t.data(), t.size());
    static_cast<char *>(data)[t.size()] = '\xff'; // the end marker
    TavSource src{};
    src.lpSource = &data;
    src.dwMemSize = GlobalSize(block);
    check(tavOpen(nullptr, &src, 0));
    GlobalFree(block);
}

// A host hook that reads from a string and can seek.
struct HookFile {
    std::string text;
    int32_t pos = 0;
    int reads = 0, seeks = 0;
    static intptr_t hook(void *cookie, int32_t op, void *arg, int32_t count) {
        HookFile *f = static_cast<HookFile *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ: {
            ++f->reads;
            const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(f->text.size()) - f->pos);
            std::memcpy(arg, f->text.data() + f->pos, static_cast<size_t>(n));
            f->pos += n;
            return n;
        }
        case TAV_HOOK_SEEK: {
            ++f->seeks;
            const int32_t off = *static_cast<int32_t *>(arg);
            const int32_t base = count == 0 ? 0 : count == 1 ? f->pos : static_cast<int32_t>(f->text.size());
            if (base + off < 0)
                return -1;
            f->pos = base + off;
            return f->pos;
        }
        default:
            return 0;
        }
    }
};

TEST_F(ReadHeaderStream, HostHook) {
    HookFile f{text()};
    TavSource src{};
    src.lpSource = &f;
    src.lpfnHook = &HookFile::hook;
    char name[] = "";
    HTAV h = tavOpen(name, &src, 0);
    check(h);
    // The routine is asked for one byte per call and for nothing more than
    // is consumed: the header up to the name, then the token up to "0x13,";
    // the one seek is check()'s position query.
    EXPECT_EQ(f.reads, static_cast<int>(text().find("0x13,") + 5));
    EXPECT_EQ(f.seeks, 1);
}

// A header that ends before its declaration: the routine is asked for each
// byte and once more, which finds the end; the declaration's tokens that
// follow are not asked for.
TEST_F(ReadHeaderStream, HostHookIsNotAskedPastTheEnd) {
    HookFile f{"#define a_width 8\n#define a_height 3\n"};
    TavSource src{};
    src.lpSource = &f;
    src.lpfnHook = &HookFile::hook;
    char name[] = "";
    HTAV h = tavOpen(name, &src, 0);
    XbmHeader hd{};
    ReadHeader(h, &hd);
    EXPECT_EQ(hd.wHeight, 3);
    EXPECT_EQ(f.reads, static_cast<int>(f.text.size()) + 1);
    tavClose(h);
}

// The 40th character of an over-long name is not consumed: the routine is
// sought back over it, and the next token begins with it.
TEST(ReadHeader, OverlongNameLeavesAHookBeforeItsFortiethCharacter) {
    const std::string head = "#define a_width 8\n#define a_height 1\nstatic char ";
    HookFile f{head + std::string(39, 'n') + "tail[] = {0x13};"};
    TavSource src{};
    src.lpSource = &f;
    src.lpfnHook = &HookFile::hook;
    char name[] = "";
    HTAV h = tavOpen(name, &src, 0);
    ASSERT_NE(h, nullptr);
    XbmHeader hd{};
    ReadHeader(h, &hd);
    EXPECT_EQ(hd.wBitType, 11);
    EXPECT_EQ(f.pos, static_cast<int32_t>(head.size()) + 39);
    char tok[kTokenBufferSize];
    ka::xbm::ReadToken(h, tok);
    EXPECT_STREQ(tok, "tail");
    tavClose(h);
}

} // namespace
