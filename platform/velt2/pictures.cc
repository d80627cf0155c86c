// Drawing cell arrays into the picture and writing the finished picture.
//
// The PNG device draws every band into the raster and encodes it at the end
// of the picture. The PBM device does without the raster as long as it can:
// bands that bring the picture's rows from the top down, whole rows one cell
// per pixel (which is what the filter sends), are converted and written to
// the output file as they come, and the end of the picture adds the rows no
// band reached, in the background colour. Anything else (a band elsewhere,
// scaled, mirrored or clipped, or colours that changed the conversion under
// way) makes the raster after all, filled back from the rows already in the
// file, and the picture is then written from the raster at its end. The file
// is the same either way; a direct output (a FIFO, a device), which cannot
// be read back, always goes through the raster.
#include "velt2.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <new>

namespace velt2 {
namespace {

bool can_stream(const Session *s) { return s->device == Device::pbm && !s->file.direct() && !s->raster.made(); }

bool invertible(PbmRows mode) { return mode == PbmRows::copy || mode == PbmRows::invert; }

// Reads n bytes at offset of the file open at fd; false on an error or a
// short file.
bool read_at(int fd, uint8_t *to, size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO; // the file is shorter than what was written to it
        if (got <= 0)
            return false;
        to += got;
        n -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// Makes the raster's pixels. When rows went to the file already they are
// read back into it, converted back to raster values, and the stream is
// rewound: the picture will be written again, whole, from the raster.
int16_t make_raster(Session *s) {
    if (!s->raster.allocate())
        return kErrNoMemory;
    if (!s->streaming)
        return 0;
    s->streaming = false;
    FILE *fp = s->file.stream();
    Raster &r = s->raster;
    const size_t bytes = r.stride * static_cast<size_t>(s->streamed_rows);
    if (!s->pbm.flush(fp) || std::fflush(fp) != 0 ||
        !read_at(::fileno(fp), r.bits.data(), bytes, static_cast<off_t>(s->pbm.header_size())) ||
        std::fseek(fp, 0, SEEK_SET) != 0)
        return kErrFile;
    s->pbm = PbmEncoder{};
    // Inverted rows come back with ones past the width, which the encoder
    // drops again when it writes them.
    if (s->streamed_mode == PbmRows::invert)
        for (size_t i = 0; i < bytes; ++i)
            r.bits[i] = static_cast<uint8_t>(~r.bits[i]);
    return 0;
}

// Writes a band straight into the PBM file when it brings the next rows
// and the colours convert it as they did the rows before; true when it was
// written (or writing failed: *error then says so).
bool stream_band(Session *s, const Placement &at, int32_t columns, int32_t rows, const uint8_t *data, int16_t *error) {
    const PbmRows mode = pbm_rows(s->palette[0], s->palette[1]);
    const int32_t next = s->streaming ? s->streamed_rows : 0;
    if (!data || !invertible(mode) || (s->streaming && mode != s->streamed_mode) ||
        at.whole_rows_from(s->raster, columns, rows) != next)
        return false;
    if (!s->streaming) {
        s->pbm.begin(s->raster.width, s->raster.height);
        s->streaming = true;
        s->streamed_rows = 0;
        s->streamed_mode = mode;
    }
    if (!s->pbm.put_rows(s->file.stream(), data, band_stride(columns), rows, mode))
        *error = kErrFile;
    s->streamed_rows += rows;
    return true;
}

} // namespace

int16_t put_band(Session *s, const GdsfCellPoints &points, int32_t columns, int32_t rows, const uint8_t *data) {
    const Placement at = place_cells(s->raster, s->geometry, points, columns, rows);
    if (at.error != 0 || !data)
        return kErrPicture;
    if (at.empty)
        return 0;
    int16_t error = 0;
    if (can_stream(s) && s->file.is_open() && stream_band(s, at, columns, rows, data, &error))
        return error;
    if (!s->raster.made())
        if (const int16_t e = make_raster(s))
            return e;
    return draw_cells(s->raster, at, columns, rows, data);
}

int16_t write_picture(Session *s) {
    FILE *fp = s->file.stream();
    if (s->streaming) {
        // The rows no band reached are background; colours that changed
        // the conversion since the first band mean writing it all again.
        if (pbm_rows(s->palette[0], s->palette[1]) == s->streamed_mode) {
            const int32_t rest = s->raster.height - s->streamed_rows;
            const bool ok = s->pbm.put_rows(fp, nullptr, 0, rest, s->streamed_mode) && s->pbm.flush(fp);
            return ok ? 0 : kErrFile;
        }
        if (const int16_t e = make_raster(s))
            return e;
    }
    PictureInfo info{&s->raster, s->palette[0], s->palette[1], 0.0};
    // Metric scaling: one VDC unit is scaling_factor millimetres.
    if (s->scaling_mode == 1 && s->scaling_factor > 0) {
        const double units_per_pixel = std::fabs(s->geometry.ex2 - s->geometry.ex1) / s->geometry.width;
        info.metres_per_pixel = s->scaling_factor * units_per_pixel / 1000.0;
    }
    try {
        const bool png = s->device == Device::png;
        return (png ? write_png(fp, info) : write_pbm(fp, info)) ? 0 : kErrFile;
    } catch (const std::bad_alloc &) {
        return kErrNoMemory;
    }
}

void drop_pixels(Session *s) {
    s->raster = Raster{};
    s->pbm = PbmEncoder{};
    s->streaming = false;
    s->streamed_rows = 0;
}

} // namespace velt2
