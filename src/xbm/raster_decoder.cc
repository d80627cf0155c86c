// Geometry of the XBM raster, row decoding and the picture buffer.
#include "xbm/raster.h"

#include "ka_xbm2/compat.h"
#include "xbm/header.h"

#include <algorithm>
#include <cstring>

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
    if (zero_block_ != nullptr) {
        GlobalUnlock(zero_block_);
        GlobalFree(zero_block_);
    }
}

bool PictureBuffer::reserve(int32_t rows) {
    if (!grow_to(std::max(rows, 1)))
        return false;
    if (rows_ < g_.height) {
        zero_block_ = GlobalAlloc(0x42, static_cast<uint32_t>(g_.band_height) * static_cast<uint32_t>(g_.stride));
        zero_band_ = static_cast<const uint8_t *>(GlobalLock(zero_block_));
        if (zero_band_ == nullptr)
            return false;
    }
    return true;
}

bool PictureBuffer::grow_to(int32_t rows) {
    // Whole bands, never more than the picture.
    const int32_t bands = (rows + g_.band_height - 1) / g_.band_height;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(int64_t{bands} * g_.band_height, g_.height));
    if (want <= rows_)
        return true;
    const uint32_t size = static_cast<uint32_t>(want) * static_cast<uint32_t>(g_.stride);
    HGLOBAL fresh = block_ == nullptr ? GlobalAlloc(0x42, size) : GlobalReAlloc(block_, size, 0x42);
    if (fresh == nullptr)
        return false; // the old block, if any, is kept
    block_ = fresh;
    data_ = static_cast<uint8_t *>(GlobalLock(block_));
    rows_ = want;
    return data_ != nullptr;
}

uint8_t *PictureBuffer::row(int32_t r) {
    if (r >= rows_) {
        // Double the rows held, so that a picture larger than first
        // foreseen costs few copies.
        if (!grow_to(std::max(r + 1, std::min<int32_t>(g_.height, rows_ * 2))))
            return nullptr;
    }
    return data_ + static_cast<size_t>(r) * static_cast<size_t>(g_.stride);
}

const uint8_t *PictureBuffer::band(int32_t first) const {
    if (first < rows_)
        return data_ + static_cast<size_t>(first) * static_cast<size_t>(g_.stride);
    return zero_band_;
}

} // namespace ka::xbm
