// What libvelt2.so renders: cell arrays in bands placed, scaled and mirrored
// through extent and viewport, colours, PNG and PBM files read back pixel
// by pixel, the trace, and the failures that leave no file behind.
#include "support/velt2_session.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>

using ka_test::corners;
using ka_test::read_text;
using ka_test::Velt2Session;

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &) const = default;
};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        // Three bytes per pixel, rows without padding: in an image 16 wide, pixel 2,1 starts at
        // (16 + 2) * 3 = 54. There is no range check, so callers compare the size first.
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Reads through libpng's simplified interface, which turns grey and palette images into RGB alike;
// the kind of image is checked apart, by png_color_type. A file that cannot be read gives a
// failure and a 0 x 0 image.
Image read_png(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "not a PNG: " << path;
        return out;
    }
    // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE is computed from
    // it.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr));
    return out;
}

// Colour type byte of the IHDR chunk: 0 grey, 3 palette.
int png_color_type(const std::string &bytes) { return bytes.size() > 25 ? static_cast<uint8_t>(bytes[25]) : -1; }

// A PBM P4 file: header values and the raw rows.
struct Pbm {
    int width = 0, height = 0;
    std::string rows;
};

Pbm read_pbm(const std::string &path) {
    const std::string bytes = read_text(path);
    Pbm out;
    int consumed = 0;
    // The %n is not counted in the result, so 2 means that both sizes were read. consumed is still
    // 0 if the scan stopped before reaching it.
    if (std::sscanf(bytes.c_str(), "P4\n%d %d\n%n", &out.width, &out.height, &consumed) != 2 || consumed == 0) {
        ADD_FAILURE() << "not a PBM: " << path;
        return out;
    }
    out.rows = bytes.substr(static_cast<size_t>(consumed));
    return out;
}

// A picture description: raster from the extent (and viewport), two colours.
struct Picture {
    int ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
    // Without a viewport begin sends the extent itself, which gives one pixel per unit.
    std::optional<std::array<int, 4>> viewport = std::nullopt;
    // Three bytes for colour index 0, then three for index 1; a set bit in a cell row selects
    // index 1.
    std::array<uint8_t, 6> colors{255, 255, 255, 0, 0, 0};
};

// Opens the device, describes the picture and begins its body.
void begin(Velt2Session &s, const Picture &p) {
    // A failed ASSERT returns from this helper only, and the test that called it goes on.
    ASSERT_EQ(OpenDevice(s.setup()), 0u);
    BeginPic(s.setup(), "PICTURE 1");
    s.vdc_extent(p.ex1, p.ey1, p.ex2, p.ey2);
    // 0.2645833 is 25.4 / 96, the millimetres in one unit at 96 units per inch. The PNG resolution
    // that FilterExampleInPbmAndPng expects follows from it.
    s.scaling(1, 0.2645833333333333);
    // The corners are cut to 16 bits and then widened without sign, so -1 would be sent as 65535.
    const auto v = p.viewport.value_or(std::array<int, 4>{p.ex1, p.ey1, p.ex2, p.ey2});
    GdsfRect rect{uint64_t(uint16_t(v[0])), uint64_t(uint16_t(v[1])), uint64_t(uint16_t(v[2])),
                  uint64_t(uint16_t(v[3]))};
    SetViewport(s.setup(), 0, &rect, 1);
    BeginPicBody(s.setup());
    SetColorTable(s.setup(), 0, 2, p.colors.data());
}

// Ends the picture, the device and the session, in that order. The status is that of CloseDevice
// alone, so an error made earlier in the drawing has to last until then to be seen by the tests.
uint32_t finish(Velt2Session &s) {
    EndPic(s.setup());
    const uint32_t status = CloseDevice(s.setup());
    s.close();
    return status;
}

// A width x height bitmap in the filter's layout (stride rounded up to 4),
// its bits set by fn(x, y), with garbage in the padding bits.
std::vector<uint8_t> bitmap(int width, int height, const std::function<bool(int, int)> &fn) {
    // Whole bytes first, then up to a multiple of 4: width 10 needs 2 bytes and gets 4, width 33
    // needs 5 and gets 8.
    const size_t stride = ((static_cast<size_t>(width) + 7) / 8 + 3) & ~size_t{3};
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
    // x runs on through the padding up to stride * 8, but fn is asked only below width, so it may
    // index arrays of that size. The highest bit is the leftmost cell: x = 10 is bit 0x20 of byte
    // 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < static_cast<int>(stride) * 8; ++x)
            if (x >= width ? (x + y) % 3 == 0 : fn(x, y))
                rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return rows;
}

// Sends a width x height bitmap as the filter does: bands of band rows
// from the top, coordinates one unit per cell.
void send_bands(Velt2Session &s, int width, int height, int band, const std::vector<uint8_t> &rows) {
    const size_t stride = ((static_cast<size_t>(width) + 7) / 8 + 3) & ~size_t{3};
    s.begin_cells(GdsfCellPoints{0, uint64_t(height), uint64_t(width), 0, uint64_t(width), uint64_t(height)}, width,
                  height);
    // y grows upwards, so the top of a band is the number of rows still to send. Height 23 in
    // bands of 5 gives tops at 23, 18, 13, 8 and 3, the last band having 3 rows, while done counts
    // the source rows from the top.
    for (int done = 0, remaining = height; remaining > 0;) {
        const int n = std::min(band, remaining);
        s.band(corners(0, remaining, width, n), width, n, rows.data() + done * stride, remaining - n, n);
        done += n;
        remaining -= n;
    }
    s.end_cells();
}

void expect_pixels(const Image &image, int width, int height, const std::function<Rgb(int, int)> &fn) {
    // The sizes are asserted first because at() would otherwise read outside the image. Of the
    // wrong pixels only the first four are reported, which keeps a badly wrong picture readable.
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!(image.at(x, y) == fn(x, y)) && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
}

// Pixels of a PBM as black (true) or white.
bool pbm_black(const Pbm &pbm, int x, int y) {
    // PBM rows end on a byte, not on a multiple of 4 as in bitmap(): width 33 takes 5 bytes here
    // and 8 there. A set bit is black.
    const size_t stride = (static_cast<size_t>(pbm.width) + 7) / 8;
    return (static_cast<uint8_t>(pbm.rows[y * stride + x / 8]) >> (7 - x % 8)) & 1;
}

TEST(Velt2Render, FilterExampleInPbmAndPng) {
    // 0xC8 is 11001000, so cells 0, 1 and 4 are set in the first row; 0xA8 is 10101000, cells 0, 2
    // and 4 in the second. Each row takes 4 bytes, of which 16 cells fill two.
    const uint8_t rows[] = {0xC8, 0, 0, 0, 0xA8, 0, 0, 0};
    for (const char *device : {"pbm", "png"}) {
        SCOPED_TRACE(device);
        Velt2Session s(std::string("out.") + device, device);
        begin(s, Picture{0, 0, 16, 2});
        s.begin_cells(corners(0, 2, 16, 2), 16, 2);
        s.band(corners(0, 2, 16, 2), 16, 2, rows, 0, 2);
        s.end_cells();
        ASSERT_EQ(finish(s), 0u);
        EXPECT_TRUE(s.host.errors().empty());
        if (std::string(device) == "pbm") {
            // The length is given because the rows contain zero bytes, at which a plain literal
            // would end: 8 bytes of header and two rows of 2.
            EXPECT_EQ(read_text(s.output()), std::string("P4\n16 2\n\xC8\x00\xA8\x00", 12));
        } else {
            const std::string bytes = read_text(s.output());
            EXPECT_EQ(png_color_type(bytes), 0); // black and white: grey
            // 96 units per inch: 3780 pixels per metre in pHYs.
            const size_t phys = bytes.find("pHYs");
            ASSERT_NE(phys, std::string::npos);
            // The nine bytes after the chunk name are two big-endian numbers and a unit: 0x0EC4 is
            // 3780, across and down, and 1 stands for the metre.
            EXPECT_EQ(bytes.substr(phys + 4, 9), std::string("\0\0\x0e\xc4\0\0\x0e\xc4\x01", 9));
            const std::set<std::pair<int, int>> black = {{0, 0}, {1, 0}, {4, 0}, {0, 1}, {2, 1}, {4, 1}};
            expect_pixels(read_png(s.output()), 16, 2, [&](int x, int y) {
                return black.count({x, y}) ? kBlack : kWhite;
            });
        }
    }
}

TEST(Velt2Render, BandsOfOddWidthWithPaddingGarbage) {
    std::mt19937 rng(7);
    // The widths differ in what is left over: 64 fills its 8 bytes with no padding, 1 and 33 leave
    // 31 bits of garbage, 10 leaves 22 and 203 leaves 21.
    for (const int width : {1, 10, 33, 64, 203}) {
        SCOPED_TRACE(width);
        const int height = 23;
        std::vector<std::vector<bool>> bits(height, std::vector<bool>(width));
        for (auto &row : bits)
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = rng() & 1;
        const auto rows = bitmap(width, height, [&](int x, int y) { return bits[y][x]; });
        for (const char *device : {"pbm", "png"}) {
            Velt2Session s(std::string("out.") + device, device);
            begin(s, Picture{0, 0, width, height});
            send_bands(s, width, height, 5, rows);
            ASSERT_EQ(finish(s), 0u);
            if (std::string(device) == "pbm") {
                const Pbm pbm = read_pbm(s.output());
                ASSERT_EQ(pbm.width, width);
                ASSERT_EQ(pbm.rows.size(), (width + 7) / 8 * size_t(height));
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(pbm_black(pbm, x, y), bits[y][x]) << x << "," << y;
                // Bits past the width are zero.
                if (width % 8) {
                    // For width 10 a row is 2 bytes, and the mask 0xFF >> 2 = 0x3F picks the six
                    // low bits of the second one.
                    for (int y = 0; y < height; ++y)
                        EXPECT_EQ(pbm.rows[(y + 1) * ((width + 7) / 8) - 1] & (0xFF >> (width % 8)), 0);
                }
            } else {
                expect_pixels(read_png(s.output()), width, height,
                              [&](int x, int y) { return bits[y][x] ? kBlack : kWhite; });
            }
        }
    }
}

// Cells placed off the byte grid, scaled through the viewport, mirrored.
TEST(Velt2Render, PlacementScaleAndMirror) {
    const int cols = 11, rows_n = 4;
    // The pattern has no symmetry that could hide a mistake: row 0 is 10010100101, and read
    // backwards 10100101001. The first and last rows differ as well, so a missing flip shows
    // either way.
    auto cell = [](int c, int r) { return (c * 7 + r * 3) % 5 < 2; };
    const auto rows = bitmap(cols, rows_n, cell);
    struct Case {
        const char *what;
        Picture picture;
        GdsfCellPoints points;
        int width, height;
        std::function<Rgb(int, int)> expected;
    };
    auto colour = [](bool black) { return black ? kBlack : kWhite; };
    // Raster rows count from the top while y counts from the bottom: in the picture of height 6,
    // cells whose top is at y = 4 begin in raster row 6 - 4 = 2. The mirrored cases swap the
    // corners in the points and leave the rows as they are.
    const Case cases[] = {
        {"offset by 3 columns", Picture{0, 0, 20, 4}, corners(3, 4, cols, rows_n), 20, 4,
         [&](int x, int y) { return colour(x >= 3 && x < 3 + cols && cell(x - 3, y)); }},
        {"lower half of a taller picture", Picture{0, 0, 11, 6}, corners(0, 4, cols, rows_n), 11, 6,
         [&](int x, int y) { return colour(y >= 2 && cell(x, y - 2)); }},
        {"twice the size through the viewport", Picture{0, 0, 11, 4, std::array<int, 4>{0, 0, 22, 8}},
         corners(0, 4, cols, rows_n), 22, 8, [&](int x, int y) { return colour(cell(x / 2, y / 2)); }},
        {"mirrored left to right", Picture{0, 0, 11, 4}, GdsfCellPoints{11, 4, 0, 0, 0, 4}, 11, 4,
         [&](int x, int y) { return colour(cell(cols - 1 - x, y)); }},
        {"mirrored top to bottom", Picture{0, 0, 11, 4}, GdsfCellPoints{0, 0, 11, 4, 11, 0}, 11, 4,
         [&](int x, int y) { return colour(cell(x, rows_n - 1 - y)); }},
        {"clipped at the left edge", Picture{0, 0, 8, 4}, corners(-3, 4, cols, rows_n), 8, 4,
         [&](int x, int y) { return colour(cell(x + 3, y)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Velt2Session s("out.png", "png");
        begin(s, c.picture);
        s.begin_cells(c.points, cols, rows_n);
        s.band(c.points, cols, rows_n, rows.data());
        s.end_cells();
        ASSERT_EQ(finish(s), 0u);
        EXPECT_TRUE(s.host.errors().empty());
        expect_pixels(read_png(s.output()), c.width, c.height, c.expected);
    }
}

TEST(Velt2Render, ColoursChooseTheImageKind) {
    const auto rows = bitmap(8, 2, [](int x, int) { return x < 4; });
    struct Case {
        std::array<uint8_t, 6> colors;
        std::optional<std::array<uint8_t, 3>> background;
        int color_type;
        Rgb zero, one;
        bool pbm_zero_black, pbm_one_black;
    };
    // The PNG is grey when both colours are black or white, and has a palette otherwise. PBM has
    // no colours, so each one becomes black or white by its brightness: red weighs about 76 of 255
    // and is black, yellow about 226 and is white. A background colour takes the place of index 0.
    const Case cases[] = {
        {{255, 255, 255, 0, 0, 0}, std::nullopt, 0, kWhite, kBlack, false, true},
        {{0, 0, 0, 255, 255, 255}, std::nullopt, 0, kBlack, kWhite, true, false},
        {{255, 0, 0, 0, 0, 255}, std::nullopt, 3, Rgb{255, 0, 0}, Rgb{0, 0, 255}, true, true}, // both dark
        {{255, 255, 255, 0, 0, 0}, std::array<uint8_t, 3>{0, 128, 0}, 3, Rgb{0, 128, 0}, kBlack, true, true},
        {{255, 255, 0, 0, 0, 80}, std::nullopt, 3, Rgb{255, 255, 0}, Rgb{0, 0, 80}, false, true},
        {{0, 0, 0, 0, 0, 0}, std::nullopt, 0, kBlack, kBlack, true, true},
    };
    for (const Case &c : cases) {
        for (const char *device : {"png", "pbm"}) {
            Velt2Session s(std::string("out.") + device, device);
            Picture picture{0, 0, 8, 2};
            picture.colors = c.colors;
            begin(s, picture);
            if (c.background)
                SetBackgroundColor(s.setup(), c.background->data());
            send_bands(s, 8, 2, 2, rows);
            ASSERT_EQ(finish(s), 0u);
            if (std::string(device) == "png") {
                EXPECT_EQ(png_color_type(read_text(s.output())), c.color_type);
                expect_pixels(read_png(s.output()), 8, 2, [&](int x, int) { return x < 4 ? c.one : c.zero; });
            } else {
                const Pbm pbm = read_pbm(s.output());
                EXPECT_EQ(pbm_black(pbm, 0, 0), c.pbm_one_black);
                EXPECT_EQ(pbm_black(pbm, 7, 1), c.pbm_zero_black);
            }
        }
    }
}

// The PBM device writes bands that come from the top down straight to the
// file, and falls back on the raster for anything else: every order of
// bands and change of colours gives the file that the raster would.
TEST(Velt2Render, PbmAsBandsComeAndOtherwise) {
    const int width = 21, height = 12; // an odd width: padding garbage in every band row
    std::mt19937 rng(5);
    std::vector<std::vector<bool>> cells(height, std::vector<bool>(width));
    for (auto &row : cells)
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = rng() & 1;
    const auto rows = bitmap(width, height, [&](int x, int y) { return cells[y][x]; });
    const size_t stride = ((width + 7) / 8 + 3) & ~3;

    using Colours = std::array<uint8_t, 6>;
    // The two entries of dark differ, black and a deep blue, but both come out black in a PBM.
    // Cells drawn with this table can no longer be told apart in the file.
    const Colours normal{255, 255, 255, 0, 0, 0}, swapped{0, 0, 0, 255, 255, 255}, dark{0, 0, 0, 0, 0, 80};
    // A band: the source rows [first, first + n) drawn with their top at
    // raster row `top`, shifted `left` columns; or a new colour table.
    struct Step {
        int top = 0, left = 0, first = 0, n = 0;
        std::optional<Colours> colours = std::nullopt;
    };
    // Here the source row equals the raster row, so bands made this way give the same picture in
    // whatever order they come. Step{0, 0, 7, 5} breaks this: it puts source rows 7 to 11 over
    // raster rows 0 to 4.
    auto band = [](int top, int n, int left = 0) { return Step{top, left, top, n}; };
    auto colours = [](const Colours &c) { return Step{0, 0, 0, 0, c}; };
    struct Case {
        const char *what;
        Colours first;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"from the top down", normal, {band(0, 5), band(5, 5), band(10, 2)}},
        {"inverted colours from the start", swapped, {band(0, 5), band(5, 5), band(10, 2)}},
        {"bottom band first", normal, {band(10, 2), band(0, 5), band(5, 5)}},
        {"top rows only", normal, {band(0, 5)}},
        {"no band at all", swapped, {}},
        {"a band drawn again over the first", normal, {band(0, 5), band(5, 5), Step{0, 0, 7, 5}}},
        {"inverted colours, a band drawn again", swapped, {band(0, 5), band(5, 5), Step{0, 0, 7, 5}}},
        {"a band shifted right after two", normal, {band(0, 5), band(5, 5), band(10, 2, 3)}},
        {"colours swapped after the bands", normal, {band(0, 5), band(5, 5), band(10, 2), colours(swapped)}},
        {"colours swapped between bands", normal, {band(0, 5), colours(swapped), band(5, 7)}},
        {"colours alike after the bands", swapped, {band(0, 5), band(5, 7), colours(dark)}},
        {"colours alike from the start", dark, {band(0, 12)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Velt2Session s("out.pbm", "pbm");
        Picture picture{0, 0, width, height};
        picture.colors = c.first;
        begin(s, picture);
        // What the raster holds: colour indices.
        std::vector<std::vector<bool>> index(height, std::vector<bool>(width));
        // The raster holds indices, and colours are looked up at the end. The last table set
        // therefore also decides the bands drawn before it, which is why the check below uses now
        // and not the table in force at each band.
        Colours now = c.first;
        s.begin_cells(corners(0, height, width, height), width, height);
        for (const Step &step : c.steps) {
            if (step.colours) {
                SetColorTable(s.setup(), 0, 2, step.colours->data());
                now = *step.colours;
                continue;
            }
            s.band(corners(step.left, height - step.top, width, step.n), width, step.n,
                   rows.data() + step.first * stride);
            // A shifted band loses the cells that pass the right edge: with left 3, source columns
            // 18 to 20 are dropped. Raster columns 0 to 2 keep what they held.
            for (int y = 0; y < step.n; ++y)
                for (int x = 0; x + step.left < width; ++x)
                    index[step.top + y][x + step.left] = cells[step.first + y][x];
        }
        s.end_cells();
        ASSERT_EQ(finish(s), 0u);
        EXPECT_TRUE(s.host.errors().empty());
        // Brightness in thousandths, so that whole numbers do: the blue of 80 gives 114 * 80 =
        // 9120, well below 128000 and dark, while white gives 255000.
        auto is_dark = [](const uint8_t *rgb) { return 299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] < 1000 * 128; };
        const Pbm pbm = read_pbm(s.output());
        ASSERT_EQ(pbm.width, width);
        ASSERT_EQ(pbm.rows.size(), (width + 7) / 8 * size_t(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(pbm_black(pbm, x, y), is_dark(now.data() + (index[y][x] ? 3 : 0))) << x << "," << y;
            EXPECT_EQ(pbm.rows[(y + 1) * ((width + 7) / 8) - 1] & (0xFF >> (width % 8)), 0) << "padding, row " << y;
        }
    }
}

// A file that stops taking bytes (the file size limit, its signal ignored)
// fails the picture wherever the writing stands: in the first piece the
// PBM device writes while the bands come, in a later one, or in the last
// one at the end of the picture. Nothing is left under the output name.
TEST(Velt2Render, PbmWriteFailureLeavesNoFile) {
    const int width = 2048, height = 2048; // 512 KiB of rows: written in three pieces
    const auto rows = bitmap(width, height, [](int x, int y) { return ((x ^ y) & 1) != 0; });
    // The header takes 13 bytes and the rows 2048 * 256 = 524288, together 524301. So 5 stops
    // inside the header, 300000 in the middle of the rows, and 524300 one byte before the end.
    for (const rlim_t limit : {rlim_t{5}, rlim_t{300000}, rlim_t{524300}}) {
        SCOPED_TRACE(limit);
        Velt2Session s("out.pbm", "pbm");
        // The child lowers the hard limit too, which an ordinary process cannot raise again, so
        // this must not happen in the test process itself. Only the exit status comes back:
        // failures recorded in the child are not seen by the parent.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default this signal ends the process. Ignored, it lets the write fail with an
            // error that the library can report.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
            begin(s, Picture{0, 0, width, height});
            // 32767 / 256 is 127 rows, so a band stays below 32 KiB: 127 * 256 = 32512 bytes. The
            // picture takes 16 such bands and one of 16 rows.
            send_bands(s, width, height, 32767 / 256, rows);
            const uint32_t status = finish(s);
            ::_exit(status == 0 ? 1 : s.host.errors().empty() ? 2 : 0);
        }
        int wait_status = 0;
        ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
        ASSERT_TRUE(WIFEXITED(wait_status));
        EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "1: the picture was written, 2: no error reported";
        EXPECT_FALSE(std::filesystem::exists(s.output()));
    }
}

TEST(Velt2Render, ExtensionChoosesDeviceWhenNoneIsNamed) {
    struct Case {
        const char *file;
        const char *device;
        uint32_t status;
        const char *magic;
    };
    const Case cases[] = {
        {"a.pbm", "", 0, "P4\n"},
        {"a.PNG", "", 0, "\x89PNG"},
        {"a.pbm", "PNG", 0, "\x89PNG"}, // a named device wins
        {"a.trace", "", 0, "gdsfOpenDevice "},
        {"a.gif", "", 26, nullptr},
        {"noext", "", 26, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Velt2Session s(c.file, c.device);
        const uint32_t status = OpenDevice(s.setup());
        EXPECT_EQ(status, c.status);
        if (status != 0)
            continue;
        BeginPic(s.setup(), "P");
        s.vdc_extent(0, 0, 3, 3);
        BeginPicBody(s.setup());
        ASSERT_EQ(finish(s), 0u);
        // rfind from position 0 can match at the very start only, so this tests for a prefix.
        EXPECT_EQ(read_text(s.output()).rfind(c.magic, 0), 0u);
    }
}

// Failures report an error and write nothing under the output name: a file
// that was there stays as it was, and no temporary file is left behind.
TEST(Velt2Render, FailuresLeaveNoPartialFile) {
    struct Case {
        const char *what;
        // Brings the session into the faulty state; finish then runs on top of it. CloseDevice
        // must still give a nonzero status there, even where draw has already ended the picture or
        // closed the device.
        std::function<void(Velt2Session &)> draw;
    };
    const uint8_t rows[4] = {0xFF};
    const Case cases[] = {
        {"picture without width",
         [](Velt2Session &s) {
             begin(s, Picture{0, 0, 0, 5});
         }},
        {"picture without height",
         [](Velt2Session &s) {
             begin(s, Picture{0, 0, 5, 0});
         }},
        {"zero-sized viewport",
         [](Velt2Session &s) {
             // The corners 1,1 and 1,9 share their x, so the viewport is 8 high and has no width.
             begin(s, Picture{0, 0, 5, 5, std::array<int, 4>{1, 1, 1, 9}});
         }},
        {"rotated cells",
         [&](Velt2Session &s) {
             begin(s, Picture{0, 0, 4, 4});
             // In upright cells the third point is level with the first, as in corners(). Here it
             // lies straight above it, at 0,4 over 0,0, so the rows of cells would run up the
             // page.
             const GdsfCellPoints p{0, 0, 4, 4, 0, 4};
             s.begin_cells(p, 1, 1);
             s.band(p, 1, 1, rows);
             s.end_cells();
         }},
        {"band outside a cell array",
         [&](Velt2Session &s) {
             begin(s, Picture{0, 0, 4, 4});
             s.band(corners(0, 4, 1, 1), 1, 1, rows);
         }},
        {"picture never ended",
         [](Velt2Session &s) {
             begin(s, Picture{0, 0, 4, 4});
             CloseDevice(s.setup());
         }},
        {"device closed inside the picture",
         [](Velt2Session &s) {
             begin(s, Picture{0, 0, 4, 4});
             // Calls the device's slot directly, without CloseDevice, while the picture is still
             // open.
             ka_test::slot_fn<int32_t (*)(void *)>(s.gdsf, GDSF_CLOSE_DEVICE)(s.gdsf->lpSession);
         }},
        {"two pictures in one file",
         [](Velt2Session &s) {
             begin(s, Picture{0, 0, 4, 4});
             EndPic(s.setup());
             BeginPic(s.setup(), "PICTURE 2");
         }},
    };
    for (const Case &c : cases) {
        for (const char *device : {"png", "pbm"}) {
            SCOPED_TRACE(std::string(c.what) + " " + device);
            Velt2Session s("out.img", device);
            // The temporary stream is closed at the end of this statement, so the old contents are
            // on disk before the drawing starts.
            std::ofstream(s.output()) << "before";
            c.draw(s);
            const uint32_t status = finish(s);
            EXPECT_NE(status, 0u);
            EXPECT_FALSE(s.host.errors().empty());
            EXPECT_EQ(read_text(s.output()), "before");
            size_t files = 0;
            for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(s.dir.path()))
                ++files;
            EXPECT_EQ(files, 2u); // the old output and the call log
        }
    }
}

// Why an output file failed stays with the thread for the host to ask
// (C_OutputErrno, while it holds the library), whether the file could not
// be made, a write of the encoder failed or the last flush did; and libpng
// prints nothing of its own.
TEST(Velt2Render, OutputErrnoTellsWhyTheFileFailed) {
    struct Case {
        const char *what;
        std::string file;
        const char *device;
        // Side of the square picture in cells; 0 marks the case in which OpenDevice itself has to
        // fail.
        int size;
        int error;
        rlim_t file_limit = RLIM_INFINITY;
    };
    // The sizes decide where the failure comes. A PBM of 8 x 8 is 15 bytes, few enough to wait for
    // the last flush, whereas a million cells of noise need about 125000 bytes and fail while the
    // encoder is writing.
    const Case cases[] = {
        {"a folder that does not exist", "missing/out.png", "png", 0, ENOENT},
        {"a full device, small PBM", "/dev/full", "pbm", 8, ENOSPC},
        {"a full device, PNG larger than the stream's buffer", "/dev/full", "png", 1000, ENOSPC},
        {"a full device, trace", "/dev/full", "trace", 8, ENOSPC},
        // A PBM file takes its rows while the bands come, so the band
        // that meets the limit is the one that fails.
        {"a file limit met while PBM bands are written", "out.pbm", "pbm", 2048, EFBIG, 100000},
        {"a file written whole", "out.png", "png", 8, 0},
    };
    std::mt19937 rng(5);
    const auto old_xfsz = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rlimit limit = old_limit;
        // Only the soft limit is lowered, so it can be raised again after the case without a child
        // process. The minimum is needed because a soft limit above a finite hard one is refused.
        limit.rlim_cur = std::min(c.file_limit, old_limit.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        Velt2Session s(c.file, c.device);
        auto output_errno = reinterpret_cast<int32_t (*)()>(UnxGetProcAddr(s.gdsf->lpLib, "C_OutputErrno"));
        ASSERT_NE(output_errno, nullptr);
        EXPECT_EQ(output_errno(), 0); // a new session starts clear
        testing::internal::CaptureStderr();
        uint32_t status;
        if (c.size == 0) {
            status = OpenDevice(s.setup()); // the file cannot be made
        } else {
            begin(s, Picture{0, 0, c.size, c.size});
            // Noise, which deflate cannot shrink below the stream's buffer.
            send_bands(s, c.size, c.size, 64, bitmap(c.size, c.size, [&](int, int) { return rng() % 2 == 0; }));
            // These two calls replace finish(), which would also close the session: the library
            // has to be held while output_errno is called below.
            EndPic(s.setup());
            status = CloseDevice(s.setup());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(status != 0, c.error != 0);
        EXPECT_EQ(output_errno(), c.error);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    }
    std::signal(SIGXFSZ, old_xfsz);
}

TEST(Velt2Render, SessionClosedWithoutDeviceCloseLeavesNothing) {
    Velt2Session s("out.png", "png");
    begin(s, Picture{0, 0, 4, 4});
    // The picture is complete at this point, yet without CloseDevice no file may appear under the
    // output name.
    EndPic(s.setup());
    s.close();
    EXPECT_FALSE(std::filesystem::exists(s.output()));
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(s.dir.path()))
        ++files;
    EXPECT_EQ(files, 1u); // only the call log
}

TEST(Velt2Trace, WholeCallStream) {
    const uint8_t rows[] = {0xC8, 0, 0, 0, 0xA8, 0, 0, 0};
    Velt2Session s("out.trace", "trace");
    // The second text has a quote and a line break, which the trace must escape to keep one call
    // on one line. The null text must appear as the bare word null, not as an empty string.
    ka_test::slot_fn<intptr_t (*)(void *, const char *, const char *, const char *)>(s.gdsf, GDSF_SET_HOST_TEXTS)(
        s.gdsf->lpSession, "one", "t\"w\no", nullptr);
    ASSERT_EQ(OpenDevice(s.setup()), 0u);
    ka_test::slot_fn<intptr_t (*)(void *, int32_t)>(s.gdsf, GDSF_SET_VDC_TYPE)(s.gdsf->lpSession, 0);
    BeginPic(s.setup(), "PICTURE 1");
    s.vdc_extent(0, 0, 16, 2);
    s.scaling(1, 0.2645833333333333);
    BeginPicBody(s.setup());
    s.begin_cells(corners(0, 2, 16, 2), 16, 2);
    s.band(corners(0, 2, 16, 2), 16, 2, rows, 0, 2);
    s.end_cells();
    // A slot without a name of its own is traced by its number, and the argument 9 is not shown.
    ka_test::slot_fn<intptr_t (*)(void *, int32_t)>(s.gdsf, 42)(s.gdsf->lpSession, 9); // an unused slot
    EndPic(s.setup());
    ASSERT_EQ(CloseDevice(s.setup()), 0u);
    // The last expected line comes from closing the session, so the trace can be compared only
    // after this.
    s.close();
    const std::string out = s.output();
    const std::vector<std::string> expected = {
        "gdsfSetHostTexts \"one\" \"t\\\"w\\no\" null",
        "gdsfOpenDevice \"" + out + "\" \"trace\" 0 0 host=set -> 0",
        "gdsfInquireError 1 -> 0",
        "gdsfBeginOutput \"" + out + "\"",
        "gdsfInquireError 1 -> 0",
        "gdsfSetVdcType 0",
        "gdsfBeginPicture \"PICTURE 1\"",
        "gdsfInquireError 1 -> 0",
        "gdsfVdcExtent 0,0,16,2",
        "gdsfScalingMode 1 0.2645833333333333",
        "gdsfBeginPictureBody",
        "gdsfInquireError 1 -> 0",
        "gdsfBeginCellArray P=0,2 Q=16,0 R=16,2 16x2 65535 0 1 3 0 2 16 0",
        "gdsfCellArrayBand P=0,2 Q=16,0 R=16,2 16x2 65535 1 data=8:44beb201:c8000000a8000000 0 2",
        "gdsfEndCellArray",
        "slot42",
        "gdsfEndPicture",
        "gdsfEndOutput",
        "gdsfInquireError 1 -> 0",
        "gdsfCloseDevice -> 0",
        "gdsfCloseSession -> 0",
    };
    EXPECT_EQ(ka_test::read_lines(out), expected);
    // The session's own call log must hold the same lines as the file the trace device wrote.
    EXPECT_EQ(s.calls(), expected);
    EXPECT_TRUE(s.host.errors().empty());
}

} // namespace

namespace {

// An independent PNG decoder (netpbm's pngtopnm) turns the PNG into exactly
// the PBM that the PBM device writes for the same picture.
TEST(Velt2Render, IndependentDecoderAgreesWithPbm) {
    if (std::system("command -v pngtopnm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pngtopnm (netpbm) not installed";
    std::mt19937 rng(11);
    const int width = 333, height = 77;
    const auto rows = bitmap(width, height, [&](int, int) { return (rng() & 3) == 0; });
    std::string files[2];
    // Each session ends with its pass through the loop, and both files are needed afterwards, so
    // copies go to a folder that lasts for the whole test.
    ka_test::TempDir keep;
    int i = 0;
    for (const char *device : {"png", "pbm"}) {
        Velt2Session s(std::string("out.") + device, device);
        begin(s, Picture{0, 0, width, height});
        // Rows are 44 bytes, so 32767 / 44 allows 744 of them and the 77 rows go out as a single
        // band.
        send_bands(s, width, height, 32767 / 44, rows);
        ASSERT_EQ(finish(s), 0u);
        files[i] = keep.file(std::string("copy.") + device);
        std::filesystem::copy_file(s.output(), files[i++]);
    }
    const std::string converted = keep.file("converted.pbm");
    ASSERT_EQ(std::system(("pngtopnm " + files[0] + " > " + converted + " 2>/dev/null").c_str()), 0);
    // The files are compared byte for byte, so the header and the zero bits after column 333 have
    // to agree as well as the cells.
    EXPECT_EQ(read_text(converted), read_text(files[1]));
}

} // namespace
