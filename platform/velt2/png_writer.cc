// PNG output through libpng. The raster is 1 bit per pixel, so the image is
// 1-bit grey when its two colours are black and white (inverting the
// raster's bits where index 1 is the black one, since grey 1 is white), and
// a 1-bit palette image with the two colours otherwise. Filtering is off
// (it rarely helps bilevel rows) and deflate runs with its run-length
// strategy, which on bilevel pictures is both the fastest and about as
// small as the default (an 8000 x 8000 picture encodes in a fraction of a
// second).
//
// libpng's own handlers would print its errors and warnings on standard
// error, in the middle of the host's output: this library's handlers keep
// them to itself. Errors end the encoding (a failed output the host is told
// of through the error state), warnings are dropped, and the bytes go
// through a write function of its own that keeps the system's reason when
// a write fails.
#include "velt2.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <new>
#include <vector>

namespace velt2 {
namespace {

// Where libpng's bytes go, and why the first write that failed did.
struct Sink {
    FILE *fp;
    int error = 0;
};

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_png_warning(png_structp, png_const_charp) {}

void write_bytes(png_structp png, png_bytep data, size_t n) {
    auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, n, sink->fp) != n) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

// The stream is flushed when the output is put in place, which checks it.
void flush_bytes(png_structp) {}

bool is_black_or_white(const Rgb &c) {
    return (c.r == 0 && c.g == 0 && c.b == 0) || (c.r == 255 && c.g == 255 && c.b == 255);
}

// How each raster row becomes a PNG row.
enum class RowMode { copy, invert, zeros, ones };

bool encode(png_structp png, png_infop info, const PictureInfo &picture, std::vector<uint8_t> &row) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    const Raster &raster = *picture.raster;
    RowMode mode = RowMode::copy;
    if (is_black_or_white(picture.index0) && is_black_or_white(picture.index1)) {
        const bool white0 = picture.index0.r == 255, white1 = picture.index1.r == 255;
        mode =
            white0 == white1 ? (white0 ? RowMode::ones : RowMode::zeros) : (white1 ? RowMode::copy : RowMode::invert);
        png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width), static_cast<png_uint_32>(raster.height), 1,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    } else {
        png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width), static_cast<png_uint_32>(raster.height), 1,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[2] = {{picture.index0.r, picture.index0.g, picture.index0.b},
                                {picture.index1.r, picture.index1.g, picture.index1.b}};
        png_set_PLTE(png, info, palette, 2);
    }
    if (picture.metres_per_pixel > 0) {
        const double ppm = std::round(1.0 / picture.metres_per_pixel);
        if (ppm >= 1 && ppm <= 2147483647.0)
            png_set_pHYs(png, info, static_cast<png_uint_32>(ppm), static_cast<png_uint_32>(ppm), PNG_RESOLUTION_METER);
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t *src = raster.row(y);
        switch (mode) {
        case RowMode::copy:
            png_write_row(png, const_cast<png_bytep>(src));
            continue;
        case RowMode::invert:
            for (size_t i = 0; i < raster.stride; ++i)
                row[i] = static_cast<uint8_t>(~src[i]);
            break;
        case RowMode::zeros:
        case RowMode::ones:
            break; // row was filled once before the loop
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool write_png(FILE *fp, const PictureInfo &picture) {
    const Raster &raster = *picture.raster;
    if (raster.width <= 0 || raster.height <= 0)
        return false;
    std::vector<uint8_t> row(raster.stride, 0);
    const bool ones = is_black_or_white(picture.index0) && is_black_or_white(picture.index1) &&
                      picture.index0.r == 255 && picture.index1.r == 255;
    if (ones)
        std::fill(row.begin(), row.end(), 0xFF);
    // libpng makes nothing but its memory here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png)
        throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    Sink sink{fp};
    png_set_write_fn(png, &sink, write_bytes, flush_bytes);
    const bool ok = encode(png, info, picture, row);
    png_destroy_write_struct(&png, &info);
    errno = sink.error;
    return ok && sink.error == 0;
}

} // namespace velt2
