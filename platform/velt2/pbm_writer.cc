// Binary PBM (P4) output: 1 is black, rows of (width + 7) / 8 bytes with
// the leftmost pixel in the most significant bit, the same layout as the
// raster and as the filter's cells. When index 1 is the dark colour and index
// 0 the light one rows go out as they are; with the colours the other way
// round they are inverted, and when both look alike every row is constant.
// A colour counts as black when its luminance is below half.
//
// The encoder stages what it writes in a buffer of up to 256 KiB and hands
// it to the stream in pieces of that size: a picture of 8 MB goes out in
// some thirty writes, whether it comes from the raster or band by band.
#include "velt2.h"

#include <algorithm>
#include <cstring>

namespace velt2 {
namespace {

constexpr size_t kStageBytes = size_t{1} << 18;

bool is_dark(const Rgb &c) { return 299 * c.r + 587 * c.g + 114 * c.b < 1000 * 128; }

} // namespace

PbmRows pbm_rows(const Rgb &index0, const Rgb &index1) {
    const bool dark0 = is_dark(index0), dark1 = is_dark(index1);
    if (dark0 == dark1)
        return dark0 ? PbmRows::black : PbmRows::white;
    return dark1 ? PbmRows::copy : PbmRows::invert;
}

void PbmEncoder::begin(int32_t width, int32_t height) {
    const int n = std::snprintf(header_, sizeof header_, "P4\n%d %d\n", width, height);
    row_bytes_ = (static_cast<size_t>(width) + 7) / 8;
    const unsigned tail = static_cast<unsigned>(width) & 7;
    last_mask_ = tail ? static_cast<uint8_t>(0xFF00u >> tail) : 0xFF;
    header_size_ = static_cast<size_t>(n);
    total_ = header_size_ + row_bytes_ * static_cast<size_t>(height);
    header_staged_ = false;
    used_ = 0;
}

// The buffer is made with the first rows, the header put at its start.
void PbmEncoder::stage_header() {
    if (buf_.empty())
        buf_.resize(std::min(kStageBytes, std::max(total_, header_size_ + row_bytes_)));
    std::memcpy(buf_.data(), header_, header_size_);
    used_ = header_size_;
    header_staged_ = true;
}

bool PbmEncoder::put_rows(FILE *fp, const uint8_t *cells, size_t cell_stride, int32_t n, PbmRows mode) {
    if (!header_staged_)
        stage_header();
    for (int32_t y = 0; y < n; ++y) {
        if (buf_.size() - used_ < row_bytes_ && !flush(fp))
            return false;
        uint8_t *dst = buf_.data() + used_;
        const uint8_t *src = cells ? cells + static_cast<size_t>(y) * cell_stride : nullptr;
        switch (mode) {
        case PbmRows::copy:
            if (src)
                std::memcpy(dst, src, row_bytes_);
            else
                std::memset(dst, 0x00, row_bytes_);
            break;
        case PbmRows::invert:
            if (src)
                for (size_t i = 0; i < row_bytes_; ++i)
                    dst[i] = static_cast<uint8_t>(~src[i]);
            else
                std::memset(dst, 0xFF, row_bytes_);
            break;
        case PbmRows::white:
            std::memset(dst, 0x00, row_bytes_);
            break;
        case PbmRows::black:
            std::memset(dst, 0xFF, row_bytes_);
            break;
        }
        // Bits past the width are zero, whatever the cells hold there.
        dst[row_bytes_ - 1] &= last_mask_;
        used_ += row_bytes_;
    }
    return true;
}

bool PbmEncoder::flush(FILE *fp) {
    if (!header_staged_)
        stage_header();
    const size_t n = used_;
    used_ = 0;
    return n == 0 || std::fwrite(buf_.data(), 1, n, fp) == n;
}

bool write_pbm(FILE *fp, const PictureInfo &picture) {
    const Raster &raster = *picture.raster;
    if (raster.width <= 0 || raster.height <= 0)
        return false;
    PbmEncoder pbm;
    pbm.begin(raster.width, raster.height);
    const uint8_t *rows = raster.made() ? raster.bits.data() : nullptr;
    return pbm.put_rows(fp, rows, raster.stride, raster.height, pbm_rows(picture.index0, picture.index1)) &&
           pbm.flush(fp);
}

} // namespace velt2
