// The raster and how cell arrays land in it.
//
// Coordinates go from the VDC extent through the device viewport onto the
// raster, one raster pixel per viewport unit, y growing upward in both and
// downward in the raster. A band's cells fill the parallelogram of its
// corners P (first cell of the first row), R (end of the first row) and Q
// (end of the last row); this library draws bands whose rows run along the
// raster's rows (P and R on one raster row, R and Q in one column), flipped
// either way, at any scale. A pixel takes the cell under its centre.
//
// When the cells map one to one onto pixels, which is what the filter
// sends, each band row is copied as a run of bits (a memcpy when the band
// starts on a byte boundary); other scales go through a column map.
#include "velt2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace velt2 {
namespace {

inline int get_bit(const uint8_t *p, size_t bit) { return (p[bit >> 3] >> (7 - (bit & 7))) & 1; }

inline void put_bit(uint8_t *p, size_t bit, int value) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    if (value)
        p[bit >> 3] |= mask;
    else
        p[bit >> 3] &= static_cast<uint8_t>(~mask);
}

// Copies n bits from src (a row of src_len bytes) starting at bit sbit into
// dst starting at bit dbit; bits of dst outside the run are kept.
void copy_bits(uint8_t *dst, size_t dbit, const uint8_t *src, size_t src_len, size_t sbit, size_t n) {
    while (n > 0 && (dbit & 7)) {
        put_bit(dst, dbit++, get_bit(src, sbit++));
        --n;
    }
    const size_t whole = n / 8;
    uint8_t *d = dst + dbit / 8;
    const size_t b = sbit / 8;
    const unsigned off = sbit & 7;
    if (off == 0) {
        std::memcpy(d, src + b, whole);
    } else {
        for (size_t k = 0; k < whole; ++k) {
            const unsigned next = b + k + 1 < src_len ? src[b + k + 1] : 0;
            d[k] = static_cast<uint8_t>((src[b + k] << off) | (next >> (8 - off)));
        }
    }
    dbit += whole * 8;
    sbit += whole * 8;
    n -= whole * 8;
    while (n-- > 0)
        put_bit(dst, dbit++, get_bit(src, sbit++));
}

// First and one-past-last pixel whose centre lies in [a, b), clipped to
// [0, limit).
void pixel_span(double a, double b, int32_t limit, int64_t &first, int64_t &last) {
    first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(a - 0.5)));
    last = std::min<int64_t>(limit, static_cast<int64_t>(std::ceil(b - 0.5)));
}

// Index of the cell under a pixel centre t of a span from start to end
// holding count cells; clamped against rounding at the edges.
int32_t cell_at(double t, double start, double end, int32_t count) {
    const double u = (t - start) / (end - start) * count;
    return std::clamp(static_cast<int32_t>(std::floor(u)), 0, count - 1);
}

bool is_integer(double v) { return v == std::floor(v); }

} // namespace

void Raster::plan(int32_t w, int32_t h) {
    width = w;
    height = h;
    stride = (static_cast<size_t>(w) + 7) / 8;
    bits.clear();
    bits.shrink_to_fit();
}

bool Raster::allocate() {
    try {
        bits.assign(stride * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc &) {
        bits.clear();
        bits.shrink_to_fit();
        return false;
    }
    return true;
}

void Geometry::to_raster(double x, double y, double &cx, double &cy) const {
    const double dx = vx1 + (x - ex1) * (vx2 - vx1) / (ex2 - ex1);
    const double dy = vy1 + (y - ey1) * (vy2 - vy1) / (ey2 - ey1);
    cx = dx - std::min(vx1, vx2);
    cy = std::max(vy1, vy2) - dy;
}

Placement place_cells(const Raster &raster, const Geometry &geometry, const GdsfCellPoints &points, int32_t columns,
                      int32_t rows) {
    Placement at;
    if (columns <= 0 || rows <= 0) {
        at.error = kErrPicture;
        return at;
    }
    geometry.to_raster(coord(points.px), coord(points.py), at.px, at.py);
    geometry.to_raster(coord(points.qx), coord(points.qy), at.qx, at.qy);
    geometry.to_raster(coord(points.rx), coord(points.ry), at.rx, at.ry);
    constexpr double kEps = 1e-9;
    if (std::fabs(at.py - at.ry) > kEps || std::fabs(at.rx - at.qx) > kEps) {
        at.error = kErrPicture; // rotated or sheared cells: not supported
        return at;
    }
    if (at.px == at.rx || at.py == at.qy) {
        at.empty = true; // no area, nothing to draw
        return at;
    }
    pixel_span(std::min(at.px, at.rx), std::max(at.px, at.rx), raster.width, at.x0, at.x1);
    pixel_span(std::min(at.py, at.qy), std::max(at.py, at.qy), raster.height, at.y0, at.y1);
    if (at.x0 >= at.x1 || at.y0 >= at.y1) {
        at.empty = true; // entirely outside the raster
        return at;
    }
    at.one_to_one = at.rx - at.px == columns && at.qy - at.py == rows && is_integer(at.px) && is_integer(at.py);
    return at;
}

int32_t Placement::whole_rows_from(const Raster &raster, int32_t columns, int32_t rows) const {
    if (error != 0 || empty || !one_to_one || px != 0 || columns != raster.width || py < 0 || py + rows > raster.height)
        return -1;
    return static_cast<int32_t>(py);
}

int16_t draw_cells(Raster &raster, const Placement &at, int32_t columns, int32_t rows, const uint8_t *data) {
    const size_t src_stride = band_stride(columns);
    if (at.one_to_one) {
        const int64_t left = static_cast<int64_t>(at.px), top = static_cast<int64_t>(at.py);
        for (int64_t y = at.y0; y < at.y1; ++y) {
            const uint8_t *src = data + static_cast<size_t>(y - top) * src_stride;
            copy_bits(raster.row(static_cast<int32_t>(y)), static_cast<size_t>(at.x0), src, src_stride,
                      static_cast<size_t>(at.x0 - left), static_cast<size_t>(at.x1 - at.x0));
        }
        return 0;
    }

    std::vector<int32_t> column_of;
    try {
        column_of.resize(static_cast<size_t>(at.x1 - at.x0));
    } catch (const std::bad_alloc &) {
        return kErrNoMemory;
    }
    for (int64_t x = at.x0; x < at.x1; ++x)
        column_of[static_cast<size_t>(x - at.x0)] = cell_at(static_cast<double>(x) + 0.5, at.px, at.rx, columns);
    for (int64_t y = at.y0; y < at.y1; ++y) {
        const int32_t r = cell_at(static_cast<double>(y) + 0.5, at.py, at.qy, rows);
        const uint8_t *src = data + static_cast<size_t>(r) * src_stride;
        uint8_t *dst = raster.row(static_cast<int32_t>(y));
        for (int64_t x = at.x0; x < at.x1; ++x)
            put_bit(dst, static_cast<size_t>(x), get_bit(src, static_cast<size_t>(column_of[x - at.x0])));
    }
    return 0;
}

} // namespace velt2
