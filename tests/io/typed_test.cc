// Typed values: byte patterns of 16-bit, 32-bit, float and double values in
// both byte orders, 16.16 fixed point, short reads and failing writes, and
// the little- and big-endian byte layouts of an integer.
#include "stream_fixture.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace ka_test;

namespace {

// The short is read first and takes exactly two bytes, so the long starts at the third byte with
// no alignment gap. The same bytes 01 02 give 0x0102 under order 1 and 0x0201 under order 0.
TEST(TypedTest, ReadIntegersInBothOrders) {
    for (int16_t order : {0, 1}) {
        MemReader in(Bytes{0x01, 0x02, 0x01, 0x02, 0x03, 0x04});
        tavSetDataFormat(in.h, order, 0);
        int16_t s = 0;
        int32_t l = 0;
        ASSERT_EQ(tavReadShort(in.h, &s, 1), 1);
        ASSERT_EQ(tavReadLong(in.h, &l, 1), 1);
        EXPECT_EQ(uint16_t(s), order == 1 ? 0x0102 : 0x0201);
        EXPECT_EQ(uint32_t(l), order == 1 ? 0x01020304u : 0x04030201u);
    }
}

TEST(TypedTest, FloatFormatsRead) {
    struct Case {
        int16_t order, format;
        Bytes bytes;
        float value;
    } cases[] = {
        {0, 1, {0x00, 0x80, 0x01, 0x00}, 1.5f},  {1, 1, {0x00, 0x01, 0x80, 0x00}, 1.5f},
        {0, 1, {0x00, 0x80, 0xFE, 0xFF}, -1.5f}, {0, 0, {0x00, 0x00, 0xC0, 0x3F}, 1.5f},
        {1, 0, {0x3F, 0xC0, 0x00, 0x00}, 1.5f},
    };
    for (const Case &c : cases) {
        MemReader in(c.bytes);
        tavSetDataFormat(in.h, c.order, c.format);
        float f = 0;
        ASSERT_EQ(tavReadFloat(in.h, &f, 1), 1);
        EXPECT_EQ(f, c.value);
    }
}

TEST(TypedTest, WriteBytePatterns) {
    struct Case {
        const char *what;
        int16_t order, format;
        std::function<int32_t(HTAV)> write;
        Bytes want;
    } cases[] = {
        {"short le",
         0,
         0,
         [](HTAV h) {
             int16_t v = 0x0102;
             return tavWriteShort(h, &v, 1);
         },
         {0x02, 0x01}},
        {"short be",
         1,
         0,
         [](HTAV h) {
             int16_t v = 0x0102;
             return tavWriteShort(h, &v, 1);
         },
         {0x01, 0x02}},
        {"long le",
         0,
         0,
         [](HTAV h) {
             int32_t v = 0x01020304;
             return tavWriteLong(h, &v, 1);
         },
         {0x04, 0x03, 0x02, 0x01}},
        {"long be",
         1,
         0,
         [](HTAV h) {
             int32_t v = 0x01020304;
             return tavWriteLong(h, &v, 1);
         },
         {0x01, 0x02, 0x03, 0x04}},
        {"fixed 1.5 le",
         0,
         1,
         [](HTAV h) {
             float v = 1.5f;
             return tavWriteFloat(h, &v, 1);
         },
         {0x00, 0x80, 0x01, 0x00}},
        {"fixed 1.5 be",
         1,
         1,
         [](HTAV h) {
             float v = 1.5f;
             return tavWriteFloat(h, &v, 1);
         },
         {0x00, 0x01, 0x80, 0x00}},
        // The two's complement of -1.5 x 65536, so that it reads back as -1.5.
        {"fixed -1.5 le",
         0,
         1,
         [](HTAV h) {
             float v = -1.5f;
             return tavWriteFloat(h, &v, 1);
         },
         {0x00, 0x80, 0xFE, 0xFF}},
        {"ieee float be",
         1,
         0,
         [](HTAV h) {
             float v = 1.5f;
             return tavWriteFloat(h, &v, 1);
         },
         {0x3F, 0xC0, 0x00, 0x00}},
        {"double be",
         1,
         0,
         [](HTAV h) {
             double v = 1.0;
             return tavWriteDouble(h, &v, 1);
         },
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"double le",
         0,
         0,
         [](HTAV h) {
             double v = 1.0;
             return tavWriteDouble(h, &v, 1);
         },
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemWriter out;
        tavSetDataFormat(out.h, c.order, c.format);
        // The writers return the number of items, not bytes, so one double also answers 1.
        EXPECT_EQ(c.write(out.h), 1);
        // The whole stream is compared, so a stray extra byte fails the case as surely as a wrong
        // one.
        EXPECT_EQ(out.written(), c.want);
    }
}

TEST(TypedTest, FixedPointRoundTrip) {
    // Each value is a whole multiple of 1/65536, so exact comparison is fair. 0.0000152587890625
    // is that smallest step, -32768 is the lowest value the format holds, and -0.25 is a negative
    // with no whole part (0xFFFFC000).
    const float values[] = {0.0f, 1.5f, -1.5f, -0.25f, 32767.75f, -32768.0f, 0.0000152587890625f, -3.0f};
    for (int16_t order : {0, 1}) {
        MemWriter out;
        tavSetDataFormat(out.h, order, 1);
        ASSERT_EQ(tavWriteFloat(out.h, values, 8), 8);
        MemReader in(out.written());
        tavSetDataFormat(in.h, order, 1);
        float back[8];
        ASSERT_EQ(tavReadFloat(in.h, back, 8), 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(back[i], values[i]) << i;
    }
}

TEST(TypedTest, ArraysRoundTripBigEndian) {
    const int16_t s[3] = {1, -2, 0x7FFF};
    const int32_t l[2] = {-5, 0x12345678};
    const double d[2] = {3.25, -1e300};
    MemWriter out;
    tavSetDataFormat(out.h, 1, 0);
    ASSERT_EQ(tavWriteShort(out.h, s, 3), 3);
    ASSERT_EQ(tavWriteLong(out.h, l, 2), 2);
    ASSERT_EQ(tavWriteDouble(out.h, d, 2), 2);
    // Items are packed without padding: 3 shorts, 2 longs and 2 doubles take 6 + 8 + 16 = 30
    // bytes.
    EXPECT_EQ(out.written().size(), 6u + 8 + 16);
    MemReader in(out.written());
    tavSetDataFormat(in.h, 1, 0);
    int16_t s2[3];
    int32_t l2[2];
    double d2[2];
    ASSERT_EQ(tavReadShort(in.h, s2, 3), 3);
    ASSERT_EQ(tavReadLong(in.h, l2, 2), 2);
    ASSERT_EQ(tavReadDouble(in.h, d2, 2), 2);
    // Comparing memory rather than values checks every bit, the sign and low mantissa bits of the
    // doubles included.
    EXPECT_EQ(0, std::memcmp(s, s2, sizeof s));
    EXPECT_EQ(0, std::memcmp(l, l2, sizeof l));
    EXPECT_EQ(0, std::memcmp(d, d2, sizeof d));
}

TEST(TypedTest, ShortReadLeavesRawBytes) {
    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    MemReader in(ten);
    tavSetDataFormat(in.h, 1, 0);
    int32_t a[3] = {0, 0, 0};
    // Three longs need 12 bytes and only 10 are there. The answer is 0, not 2, although two whole
    // longs arrived.
    EXPECT_EQ(tavReadLong(in.h, a, 3), 0);
    // The ten bytes stay in stream order: even the complete first long is still 01 02 03 04 in
    // memory, not swapped for the host.
    EXPECT_EQ(0, std::memcmp(a, ten.data(), 10)) << "unconverted";
    EXPECT_EQ(tavReadLong(in.h, a, 0), 0);
    // A null handle is answered with 0, and the null buffer beside it is not touched.
    EXPECT_EQ(tavReadShort(nullptr, nullptr, 1), 0);
}

// A hook stream that notes the byte count of every read it is asked for.
std::vector<int32_t> g_read_counts;
intptr_t counting_hook(void *, int32_t op, void *arg, int32_t count) {
    // Op 2 is the read request. It is always met in full with zeros, so the readers never see a
    // short read.
    if (op == 2) {
        g_read_counts.push_back(count);
        std::memset(arg, 0, static_cast<size_t>(count));
        return count;
    }
    return 0;
}

TEST(TypedTest, CountZeroReadStillReachesTheHook) {
    // Every reader asks the stream for count x item size bytes before it
    // looks at the count, so a count of 0 is an empty read, answered 0.
    TavSource src{};
    src.lpfnHook = counting_hook;
    HTAV h = tavOpen(nullptr, &src, TAV_DIRECT);
    ASSERT_NE(h, nullptr);
    // Drops whatever was noted while opening, so that the list holds the typed reads alone.
    g_read_counts.clear();
    int16_t s[2];
    int32_t l[2];
    float f[2];
    double d[2];
    EXPECT_EQ(tavReadShort(h, s, 0), 0);
    EXPECT_EQ(tavReadLong(h, l, 0), 0);
    EXPECT_EQ(tavReadFloat(h, f, 0), 0);
    EXPECT_EQ(tavReadDouble(h, d, 0), 0);
    EXPECT_EQ(tavReadShort(h, s, 2), 2);
    EXPECT_EQ(tavReadDouble(h, d, 1), 1);
    // Four empty reads, then 2 shorts x 2 bytes = 4 and 1 double = 8. This needs each read to
    // reach the hook at its own size.
    EXPECT_EQ(g_read_counts, (std::vector<int32_t>{0, 0, 0, 0, 4, 8}));
    tavClose(h);
}

TEST(TypedTest, WriteCountZeroAndFailingWrite) {
    MemWriter out;
    int16_t v[2] = {1, 2};
    EXPECT_EQ(tavWriteShort(out.h, v, 0), 0);
    // An untouched stream has nLast at -1, which makes written() zero bytes long.
    EXPECT_TRUE(out.written().empty());

    // A memory block that cannot grow takes the first item only.
    MemBlock m(Bytes{}, 4);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE, 0);
    int32_t l[2] = {0x11111111, 0x22222222};
    // The first long fills bytes 0 to 3 and the second finds no room. The call answers 0 even
    // though one item was stored, and nLast, the index of the last byte, stays at 3.
    EXPECT_EQ(tavWriteLong(h, l, 2), 0);
    EXPECT_EQ(rec(h).nLast, 3);
    GlobalFree(h);

    // On Linux this device opens normally but refuses written data as if the disk were full, so
    // the error shows only when buffered bytes are flushed.
    HTAV full = tavOpen(const_cast<char *>(std::string("/dev/full").data()), nullptr, TAV_WRITE);
    ASSERT_NE(full, nullptr);
    std::vector<int32_t> many(4000, 7);
    EXPECT_EQ(tavWriteLong(full, many.data(), 4000), -1) << "the item needing the flush fails";
    // 12288 / 4 = 3072 longs were accepted before the failure, and the position does not count the
    // one that failed.
    EXPECT_EQ(rec(full).nPos, 12288);
    tavClose(full);
}

TEST(TypedTest, NativeToBytes) {
    uint8_t b[8];
    std::memset(b, 0xAA, sizeof b);
    // A width beyond the four value bytes is filled with zeros at the high end, which comes last
    // here and first in big-endian order. The 0xAA filler shows that nothing past the width is
    // written.
    tavNativeToLE(b, 0x01020304, 6);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{4, 3, 2, 1, 0, 0, 0xAA, 0xAA}));
    std::memset(b, 0xAA, sizeof b);
    // A narrower width keeps the low bytes: 0x01020304 in two bytes is 03 04.
    tavNativeToBE(b, 0x01020304, 2);
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{3, 4, 0xAA}));
    tavNativeToBE(b, 0x01020304, 6);
    EXPECT_EQ(Bytes(b, b + 6), (Bytes{0, 0, 1, 2, 3, 4}));
    std::memset(b, 0xAA, sizeof b);
    // Zero and negative widths write nothing.
    tavNativeToLE(b, 1, 0);
    tavNativeToBE(b, 1, -1);
    EXPECT_EQ(b[0], 0xAA);
}

} // namespace
