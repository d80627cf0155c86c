// The XBM raster: its geometry, the decoding of rows from data tokens, and
// the picture buffer the rows are decoded into.
//
// Geometry, from the header's 16-bit width and height:
//   bytes per row  (width + 7) / 8
//   stride         bytes per row rounded up to a multiple of 4
//   band height    the smaller of height and 32767 / stride, so that no band
//                  sent to the output library holds more than 32767 bytes
//   tokens per row char data: bytes per row; short (X10) data: (width + 15)
//                  / 16, each token holding 16 pixels, low byte first
//
// Buffer layout: row 0 is the top row and starts at byte 0, row r at
// r x stride; eight pixels per byte, the leftmost in the most significant
// bit, 1 for black; the bytes of a row after bytes-per-row stay zero.
#ifndef KA_XBM_RASTER_H
#define KA_XBM_RASTER_H

#include "ka_xbm2/types.h"
#include "ka_xbm2/xbm.h"
#include "xbm/token_reader.h"

#include <cstdint>

namespace ka::xbm {

inline constexpr int32_t kMaxBandBytes = 32767;

struct RasterGeometry {
    int32_t width = 0;  // pixels, from the signed 16-bit header value
    int32_t height = 0; // rows
    int32_t bytes_per_row = 0;
    int32_t stride = 0;
    int32_t band_height = 0;
    int32_t tokens_per_row = 0;
    bool short_data = false; // X10: 16-bit tokens

    // True when there is a raster to decode and send (both sides at least 1).
    bool drawable() const { return width >= 1 && height >= 1; }
};

RasterGeometry raster_geometry(const XbmHeader &header);

// Decodes the next row's tokens into row (bytes_per_row bytes). Missing
// tokens at the end of the input give zero bytes.
void decode_row(TokenReader &reader, const RasterGeometry &g, uint8_t *row);

// The picture buffer: one zero-filled movable block of height x stride
// bytes, locked while it lives. At most 32767 rows of 4096 bytes; the
// memory layer hands out fresh zero pages for it, so the rows that the
// input never reaches (white) take address space but no memory.
class PictureBuffer {
public:
    explicit PictureBuffer(const RasterGeometry &g) : g_(g) {}
    ~PictureBuffer();
    PictureBuffer(const PictureBuffer &) = delete;
    PictureBuffer &operator=(const PictureBuffer &) = delete;

    // Makes the block. False when memory is short.
    bool make();

    // The bytes of row r; row r + 1 follows at stride bytes.
    uint8_t *row(int32_t r) const { return data_ + static_cast<size_t>(r) * static_cast<size_t>(g_.stride); }

private:
    RasterGeometry g_;
    HGLOBAL block_ = nullptr;
    uint8_t *data_ = nullptr;
};

} // namespace ka::xbm

#endif
