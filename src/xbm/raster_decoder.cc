// Geometry of the XBM raster, row decoding and the picture buffer.
#include "xbm/raster.h"

#include "ka_xbm2/compat.h"
#include "xbm/header.h"

#include <algorithm>

namespace ka::xbm {

RasterGeometry raster_geometry(const XbmHeader &header) {
    RasterGeometry g;
    g.width = header.wWidth;
    g.height = header.wHeight;
    g.short_data = header.wBitType == kBitTypeShort;
    if (!g.drawable())
        return g;
    g.bytes_per_row = (g.width + 7) / 8;
    g.stride = (g.bytes_per_row + 3) & ~3;
    g.band_height = std::min(g.height, kMaxBandBytes / g.stride);
    g.tokens_per_row = g.short_data ? (g.width + 15) / 16 : g.bytes_per_row;
    return g;
}

void decode_row(TokenReader &reader, const RasterGeometry &g, uint8_t *row) {
    if (!g.short_data) {
        reader.read_char_bytes(row, g.bytes_per_row);
        return;
    }
    // X10 data: one 16-bit token per 16 pixels, its low byte holding the
    // first 8. Rows are padded to 16 bits; when bytes per row is odd, the
    // last token's high byte is padding and is dropped, so the row's spare
    // bytes stay zero.
    reader.read_short_bytes(row, g.tokens_per_row, g.bytes_per_row);
}

PictureBuffer::~PictureBuffer() {
    if (block_ != nullptr) {
        GlobalUnlock(block_);
        GlobalFree(block_);
    }
}

bool PictureBuffer::make() {
    // At most 32767 x 4096 bytes: the product fits 32 bits.
    const uint32_t size = static_cast<uint32_t>(g_.height) * static_cast<uint32_t>(g_.stride);
    block_ = GlobalAlloc(0x42, size);
    data_ = static_cast<uint8_t *>(GlobalLock(block_));
    return data_ != nullptr;
}

} // namespace ka::xbm
