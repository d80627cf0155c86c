// Binary PBM (P4) output: 1 is black, rows of (width + 7) / 8 bytes with
// the leftmost pixel in the most significant bit, the same layout as the
// raster. When index 1 is the dark colour and index 0 the light one the
// raster goes out in one write; otherwise rows are inverted or constant.
// A colour counts as black when its luminance is below half.
#include "velt2.h"

#include <vector>

namespace velt2 {
namespace {

bool is_dark(const Rgb &c) { return 299 * c.r + 587 * c.g + 114 * c.b < 1000 * 128; }

} // namespace

bool write_pbm(FILE *fp, const PictureInfo &picture) {
    const Raster &raster = *picture.raster;
    if (raster.width <= 0 || raster.height <= 0)
        return false;
    if (std::fprintf(fp, "P4\n%d %d\n", raster.width, raster.height) < 0)
        return false;
    const bool dark0 = is_dark(picture.index0), dark1 = is_dark(picture.index1);
    if (dark1 && !dark0)
        return std::fwrite(raster.bits.data(), 1, raster.bits.size(), fp) == raster.bits.size();

    // Bits past the width are kept zero, as in the raster.
    const unsigned tail = static_cast<unsigned>(raster.width) & 7;
    const uint8_t last_mask = tail ? static_cast<uint8_t>(0xFF00u >> tail) : 0xFF;
    std::vector<uint8_t> row(raster.stride, dark0 ? 0xFF : 0x00);
    if (!row.empty())
        row.back() &= last_mask;
    for (int32_t y = 0; y < raster.height; ++y) {
        if (dark0 && !dark1) {
            const uint8_t *src = raster.row(y);
            for (size_t i = 0; i < raster.stride; ++i)
                row[i] = static_cast<uint8_t>(~src[i]);
            row.back() &= last_mask;
        }
        if (std::fwrite(row.data(), 1, row.size(), fp) != row.size())
            return false;
    }
    return true;
}

} // namespace velt2
