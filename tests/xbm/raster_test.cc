// Geometry of the XBM raster, row decoding for char and short data, and
// the picture buffer.
#include "xbm/raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ka::xbm;

namespace {

// Type 11 stands for char data and 10 for short data; both hot-spot fields are -1, as the parser
// leaves them when none is written.
XbmHeader header(int16_t w, int16_t h, int16_t type = 11) { return XbmHeader{type, w, h, -1, -1}; }

TEST(Raster, Geometry) {
    // Bytes per row round the width up to whole bytes, and the stride rounds that up to a multiple
    // of 4. A band is cut to the height and stays below 32768 bytes: stride 8 gives 4095 rows
    // (32760 bytes), stride 4096 gives 7. Short data needs one token per two bytes, so width 20
    // takes 3 bytes but 2 tokens; type 0 counts like char.
    const struct {
        int16_t w, h, type;
        int32_t bpr, stride, band, tokens;
    } cases[] = {
        {16, 2, 11, 2, 4, 2, 2},
        {10, 1, 11, 2, 4, 1, 2},
        {33, 1, 11, 5, 8, 1, 5},
        {64, 10000, 11, 8, 8, 4095, 8},
        {20, 3, 10, 3, 4, 3, 2},
        {16, 1, 10, 2, 4, 1, 1},
        {32767, 32767, 0, 4096, 4096, 7, 4096},
    };
    for (const auto &c : cases) {
        const RasterGeometry g = raster_geometry(header(c.w, c.h, c.type));
        EXPECT_EQ(g.bytes_per_row, c.bpr) << c.w;
        EXPECT_EQ(g.stride, c.stride) << c.w;
        EXPECT_EQ(g.band_height, c.band) << c.w;
        EXPECT_EQ(g.tokens_per_row, c.tokens) << c.w;
    }
    EXPECT_FALSE(raster_geometry(header(0, 5)).drawable());
    EXPECT_FALSE(raster_geometry(header(5, -1)).drawable());
}

// One reader serves all rows, so they must be decoded in order. The height must not be negative,
// or the cast to size_t makes the buffer size huge.
std::vector<uint8_t> decode(const std::string &text, const RasterGeometry &g) {
    SpanSource src({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    TokenReader r(src);
    std::vector<uint8_t> out(static_cast<size_t>(g.stride) * static_cast<size_t>(g.height));
    for (int32_t row = 0; row < g.height; ++row)
        decode_row(r, g, out.data() + static_cast<size_t>(row) * static_cast<size_t>(g.stride));
    return out;
}

TEST(Raster, DecodesCharRows) {
    const RasterGeometry g = raster_geometry(header(16, 2));
    // The lowest bit is the leftmost pixel, so each byte is mirrored: 0x13 (00010011) becomes 0xC8
    // (11001000).
    EXPECT_EQ(decode("0x13, 0x00, 0x15, 0x00};", g), (std::vector<uint8_t>{0xC8, 0, 0, 0, 0xA8, 0, 0, 0}));
    // Missing tokens are zero bytes.
    EXPECT_EQ(decode("0x13", g), (std::vector<uint8_t>{0xC8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Raster, DecodesShortRows) {
    const RasterGeometry g = raster_geometry(header(20, 2, 10));
    // The low byte of a short comes first: 0xff0a gives 0x0a, mirrored to 0x50, and its 0xff is
    // dropped because the row has only 3 bytes.
    EXPECT_EQ(decode(" 0xaaaa,0xff0a,0x5555,0x0005};", g),
              (std::vector<uint8_t>{0x55, 0x55, 0x50, 0, 0xAA, 0xAA, 0xA0, 0}));
}

TEST(Raster, BufferHoldsTheWholePictureZeroed) {
    const RasterGeometry g = raster_geometry(header(64, 10000));
    PictureBuffer buf(g);
    ASSERT_TRUE(buf.make());
    // Row 5000 lies past the first band of 4095 rows, yet rows stay contiguous, 8 bytes apart.
    EXPECT_EQ(buf.row(5000), buf.row(0) + 5000 * 8);
    for (int i = 0; i < 10000 * 8; ++i)
        ASSERT_EQ(buf.row(0)[i], 0);
}

} // namespace
