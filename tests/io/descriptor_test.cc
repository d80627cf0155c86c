// Structure descriptors: the memory layouts of the compound-file records,
// alignment and padding, groups, unions and bracketed members, pad widths and
// union sizes, counts and unrecognised codes.
#include "stream_fixture.h"

#include <cstring>

using namespace ka_test;

namespace {

// The value differs from zero, so a check can tell padding that a read cleared from a byte that it
// left alone.
constexpr uint8_t kOld = 0xEE; // what memory held before a read

// Reads `count` records of `desc` from `stream` into a buffer pre-filled
// with kOld; returns the result and the memory.
std::pair<int32_t, Bytes> read_struct(const Bytes &stream, const char *desc, int32_t count, size_t mem = 512,
                                      int16_t order = 0) {
    MemReader in(stream);
    tavSetDataFormat(in.h, order, 0);
    Bytes m(mem, kOld);
    const int32_t r = tavReadStruct(in.h, desc, m.data(), count);
    return {r, m};
}

// Each member is aligned to its own size in memory but is packed in the stream. The two agree up
// to offset 100; there the doubles move up to 104, so everything after them sits 4 bytes further
// on in memory. The members end at 130, and the record is filled to 136, the next multiple of 8,
// its widest member.
TEST(DescriptorTest, DirectoryEntryLayout) {
    const char *desc = "64C1S2C3L16C1L2D2L2C";
    const Bytes s = pattern(126);
    MemReader in(s);
    Bytes m(200, kOld);
    ASSERT_EQ(tavReadStruct(in.h, desc, m.data(), 1), 1);
    EXPECT_EQ(tavSeek(in.h, 0, 1), 126) << "126 stream bytes consumed";
    // memory offset <- stream offset, length
    const struct {
        size_t mem, stream, n;
    } parts[] = {{0, 0, 64},  {64, 64, 2},    {66, 66, 2},   {68, 68, 12}, {80, 80, 16},
                 {96, 96, 4}, {104, 100, 16}, {120, 116, 8}, {128, 124, 2}};
    for (const auto &p : parts)
        EXPECT_EQ(0, std::memcmp(&m[p.mem], &s[p.stream], p.n)) << "at " << p.mem;
    // Both the gap before the doubles and the tail fill must read as zero, not kOld, so the read
    // has to write the padding itself.
    EXPECT_EQ(Bytes(m.begin() + 100, m.begin() + 104), Bytes(4, 0));
    EXPECT_EQ(Bytes(m.begin() + 130, m.begin() + 136), Bytes(6, 0));
    EXPECT_EQ(m[136], kOld) << "136 bytes of memory";
}

TEST(DescriptorTest, WriteDirectoryEntryFromMemoryLayout) {
    Bytes mem = pattern(136);
    MemWriter out;
    // The extra 2C makes the stream record 128 bytes, taking the first two of the tail bytes that
    // the read test sees as padding. The gap at memory 100 to 103 must not reach the stream.
    ASSERT_EQ(tavWriteStruct(out.h, "64C1S2C3L16C1L2D2L2C2C", mem.data(), 1), 1);
    const Bytes w = out.written();
    ASSERT_EQ(w.size(), 128u);
    EXPECT_EQ(0, std::memcmp(&w[0], &mem[0], 100));
    EXPECT_EQ(0, std::memcmp(&w[100], &mem[104], 16)) << "the doubles come from 104 and 112";
    EXPECT_EQ(0, std::memcmp(&w[116], &mem[120], 12));
}

// In this descriptor every member already falls on its natural boundary, so memory and stream
// offsets are equal and only byte order can differ. With order 1 each s and l is reversed within
// itself, while the c runs at 0, and at 34 between the shorts and the longs, stay as they are.
TEST(DescriptorTest, HeaderLayoutSwapsOnlyValues) {
    const Bytes s = pattern(76);
    auto [r, m] = read_struct(s, "8c16c5s10c8l", 1, 100, 1);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(0, std::memcmp(&m[0], &s[0], 24));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m[24 + 2 * i], s[25 + 2 * i]);
        EXPECT_EQ(m[25 + 2 * i], s[24 + 2 * i]);
    }
    EXPECT_EQ(0, std::memcmp(&m[34], &s[34], 10));
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(m[44 + 4 * i + b], s[44 + 4 * i + 3 - b]);
    EXPECT_EQ(m[76], kOld);

    // And back: writing the memory record gives the stream bytes again.
    MemWriter out;
    // The writer needs the same order as the reader: reversing the same bytes twice restores them.
    tavSetDataFormat(out.h, 1, 0);
    ASSERT_EQ(tavWriteStruct(out.h, "8c16c5s10c8l", m.data(), 1), 1);
    EXPECT_EQ(out.written(), s);
}

// Padding is not treated alike everywhere: the byte skipped before an S keeps its old value, while
// the gap before an L or D and the fill in front of a brace group are zeroed. Square brackets and
// unions take up memory but no stream bytes, so 1C[1L]1C puts its second C at offset 8 after
// consuming just one byte. 1P adds nothing on either side.
TEST(DescriptorTest, SmallLayouts) {
    const Bytes s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        const char *desc;
        int32_t count;
        Bytes want; // memory after the read; E = untouched
        int32_t consumed;
    } cases[] = {
        {"1C1S", 2, {1, kOld, 2, 3, 4, kOld, 5, 6, kOld}, 6},
        {"1C[1L]1C", 1, {1, 0, 0, 0, kOld, kOld, kOld, kOld, 2, 0, 0, 0, kOld}, 2},
        {"1C(4C|1L)1C", 1, {1, 0, 0, 0, kOld, kOld, kOld, kOld, 2, 0, 0, 0, kOld}, 2},
        {"1c1l", 1, {1, 0, 0, 0, 2, 3, 4, 5, kOld}, 5},
        {"1C{1C1S}", 1, {1, 0, 2, kOld, 3, 4, kOld}, 4},
        {"1C1D", 1, {1, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9, kOld}, 9},
        {"2C1P1C", 1, {1, 2, 3, kOld}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        MemReader in(s);
        Bytes m(32, kOld);
        EXPECT_EQ(tavReadStruct(in.h, c.desc, m.data(), c.count), c.count);
        // Each expected block ends with one kOld byte beyond the record, so a read that runs over
        // by a byte fails here.
        EXPECT_EQ(Bytes(m.begin(), m.begin() + c.want.size()), c.want);
        EXPECT_EQ(tavSeek(in.h, 0, 1), c.consumed);
    }
}

// A descriptor that opens with a group is measured by that group alone: {1C1S}1D gives 2 although
// a D follows. A group further in does count, so 1C{1L} gives 4.
TEST(DescriptorTest, PadWidthAndUnionSize) {
    const struct {
        const char *desc;
        int32_t width;
    } widths[] = {{"{1C1S}1D", 2}, {"1C{1L}", 4}, {"8c16c5s10c8l", 4}, {"64C1S2C3L16C1L2D2L2C", 8},
                  {"3C", 1},       {"1s", 2},     {"(1C|1f)1D", 4},    {"", 1}};
    for (const auto &w : widths)
        EXPECT_EQ(GetPadWidth(w.desc), w.width) << w.desc;

    // The size is that of the largest alternative, with inner alignment but no rounding at the
    // end: (1C(1L|2C)1C) puts the inner union at 4 to 8 and a last C at 8, giving 9. The returned
    // pointer rests on the closing parenthesis, not after it, or on the terminator when there is
    // none.
    const struct {
        const char *desc;
        uint32_t size;
        size_t end;
    } unions[] = {{"(2C|8C)", 8, 6},  {"(8C)", 8, 3}, {"(1C1S)", 4, 5}, {"(1C1D|2L)", 16, 8}, {"(1C(1L|2C)1C)", 9, 12},
                  {"(1C{1S})", 4, 7}, {"()", 0, 1},   {"(4C", 4, 3},    {"(3C|)", 3, 4}};
    for (const auto &u : unions) {
        uint32_t size = 12345;
        const char *end = GetUnionSize(u.desc, &size);
        EXPECT_EQ(size, u.size) << u.desc;
        EXPECT_EQ(static_cast<size_t>(end - u.desc), u.end) << u.desc;
    }
}

TEST(DescriptorTest, CountsAndUnrecognisedCodes) {
    const Bytes s = pattern(64);
    EXPECT_EQ(read_struct(s, "0C", 1).first, 0);
    EXPECT_EQ(read_struct(s, "0L", 1).first, 0);
    EXPECT_EQ(read_struct(s, "4C", 0).first, 0);
    EXPECT_EQ(read_struct(s, "2X", 3).first, 0);
    // Forty records need 80 bytes and the stream has 64. The answer is 0, not the 32 records that
    // did fit, so a caller cannot learn from it how much memory was filled.
    EXPECT_EQ(read_struct(s, "2C", 40).first, 0) << "the stream runs dry";
    EXPECT_EQ(read_struct(s, "1L", 40).first, 0);
    EXPECT_EQ(read_struct(s, "12C", 2).first, 2);

    // A result of -1 comes with nothing written, whereas 0 can leave output behind: 4C2X has
    // already sent its four bytes when the unknown code stops it.
    Bytes mem = pattern(64);
    struct {
        const char *desc;
        int32_t result;
        size_t written;
    } writes[] = {{"0C", -1, 0},    {"268435456C", -1, 0}, {"4C2X", 0, 4}, {"1P", 0, 0},
                  {"2C(1C)", 0, 3}, {"2C[4C]1C", 1, 3},    {"1C1S", 1, 3}, {"1C{1L}", 1, 5}};
    for (const auto &w : writes) {
        MemWriter out;
        EXPECT_EQ(tavWriteStruct(out.h, w.desc, mem.data(), 1), w.result) << w.desc;
        EXPECT_EQ(out.written().size(), w.written) << w.desc;
    }
    MemWriter out;
    EXPECT_EQ(tavWriteStruct(out.h, "4C", mem.data(), 0), 0);
    EXPECT_EQ(tavWriteStruct(out.h, "4294967295C", mem.data(), 1), -1);
}

TEST(DescriptorTest, FailingTransferStopsTheCall) {
    // A C read that comes up short goes on; the L read after it gets nothing.
    const Bytes s = {1, 2, 3};
    auto [r, m] = read_struct(s, "4C1L", 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), (Bytes{1, 2, 3}));

    // The two characters fill the block completely, so the short after them has no room.
    MemBlock tight(Bytes{}, 2);
    HTAV h = tight.open(TAV_CREATE | TAV_WRITE, 0);
    Bytes mem = pattern(16);
    EXPECT_EQ(tavWriteStruct(h, "2C1S", mem.data(), 1), 0) << "the short cannot be written";
    GlobalFree(h);
}

TEST(DescriptorTest, ManyRecordsKeepTheirLayout) {
    // 1C1L: 5 stream bytes, 8 memory bytes per record.
    const Bytes s = pattern(50);
    // Ten records must fit the 100 bytes of memory: they take 80, although the stream holds only
    // 50.
    auto [r, m] = read_struct(s, "1C1L", 10, 100);
    ASSERT_EQ(r, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(m[8 * i], s[5 * i]);
        EXPECT_EQ(Bytes(m.begin() + 8 * i + 1, m.begin() + 8 * i + 4), Bytes(3, 0));
        EXPECT_EQ(0, std::memcmp(&m[8 * i + 4], &s[5 * i + 1], 4));
    }
    MemWriter out;
    ASSERT_EQ(tavWriteStruct(out.h, "1C1L", m.data(), 10), 10);
    EXPECT_EQ(out.written(), s);
}

} // namespace
