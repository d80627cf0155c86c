// kaxbm: the XBM import driver.
//
// Opens the input, parses the header, opens a session and a device on the
// graphics output library, describes a picture whose units are the bitmap's
// pixels with a two-entry colour table (0 white, 1 black), decodes every row
// into the picture buffer with a progress report and a stop poll after each
// row, sends the buffer as a cell array in bands of at most 32767 bytes and
// closes everything in reverse order. The result is the device-close status,
// or the status of the step that failed.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/filter.h"
#include "ka_xbm2/io.h"
#include "ka_xbm2/xbm.h"

#include "filter/gdsf_slots.h"
#include "filter/loading.h"
#include "filter/report.h"
#include "xbm/header.h"
#include "xbm/raster.h"

#include <bit>
#include <cstring>

namespace ka::xbm {

namespace {

// 25.4 / 96, the size in millimetres of one unit at 96 units per inch, with
// its last bit rounded down.
const double kScalingFactor = std::bit_cast<double>(uint64_t{0x3FD0EEEEEEEEEEEE});

// Each coordinate slot holds the 16-bit value in its low bits.
uint64_t slot(int32_t v) { return static_cast<uint16_t>(v); }

// The input, opened the first way that applies: the host's I/O routine, a
// named file (also when the host gave no input block), or the host's block.
struct Input {
    HTAV stream = nullptr;
    HGLOBAL locked = nullptr; // the host's block, locked while the import runs
    void *data = nullptr;     // its data pointer, which the stream refers to

    ~Input() {
        if (locked != nullptr)
            GlobalUnlock(locked);
    }
};

void open_input(FilterSetup *setup, Input &in) {
    HostBlock *host = setup->lpHost;
    TavSource source{};
    if (setup->options.lpfnHostIO != nullptr) {
        source.lpSource = setup->lpInterpret != nullptr ? setup->lpInterpret->lpHostStream : nullptr;
        source.lpfnHook = setup->options.lpfnHostIO;
        in.stream = tavOpen(setup->szInputFile, &source, 0);
    } else if (host == nullptr || host->hInputData == nullptr || setup->szInputFile[0] != '\0') {
        in.stream = tavOpen(setup->szInputFile, nullptr, 0);
    } else {
        in.locked = host->hInputData;
        in.data = GlobalLock(in.locked);
        source.lpSource = &in.data;
        source.dwMemSize = GlobalSize(in.locked);
        in.stream = tavOpen(nullptr, &source, 0);
    }
}

// Decodes the rows with a progress report and a stop poll after each, then
// sends the whole buffer in bands. The reader goes on from where the header
// left it. Returns 0, or 27 (reported) when the picture buffer cannot be
// made.
uint32_t draw_raster(FilterSetup *setup, HTAV stream, const RasterGeometry &geo, TokenReader &reader) {
    const GdsfSession *g = setup->lpGdsf;
    PictureBuffer picture(geo);
    if (!picture.make()) {
        ka::filter::report_error(setup, FLT_ERR_NO_MEMORY);
        return FLT_ERR_NO_MEMORY;
    }

    const GdsfCellPoints whole = {0, slot(geo.height), slot(geo.width), 0, slot(geo.width), slot(geo.height)};
    const GdsfCellDims whole_dims = {geo.width, geo.height};
    gdsf::BeginCellArray(g, &whole, &whole_dims, 65535, 0, 1, 3, 0, geo.height, geo.width, 0.0);

    for (int32_t r = 0; r < geo.height; ++r) {
        // Past the end of the input every token is empty and every byte 0:
        // such rows are left as they are, white.
        if (!reader.at_end())
            decode_row(reader, geo, picture.row(r));
        reader.sync();
        Get_Percent_Tavio(stream, setup);
        const uint32_t c = chk_esc(setup);
        if (c == 0)
            continue;
        // 61 is a confirmed stop (or the output library's own stop): it ends
        // the decoding quietly. Anything else is an output error to report.
        if (c != FLT_ERR_STOPPED)
            ka::filter::report_error(setup, c);
        break;
    }
    reader.sync();

    // The whole picture is sent, decoded or not, from the top down.
    int32_t remaining = geo.height, done = 0, rows = geo.band_height;
    while (remaining > 0) {
        rows = rows < remaining ? rows : remaining;
        const GdsfCellPoints pts = {
            0, slot(remaining), slot(geo.width), slot(remaining - rows), slot(geo.width), slot(remaining)};
        const GdsfCellDims dims = {geo.width, rows};
        gdsf::CellArrayBand(g, &pts, &dims, 65535, 1, picture.row(done), remaining - rows, rows);
        done += rows;
        remaining -= rows;
    }
    gdsf::EndCellArray(g);
    return 0;
}

uint32_t import(FilterSetup *setup) {
    setup->lpGdsf = nullptr;
    Input in;
    open_input(setup, in);
    if (in.stream == nullptr) {
        ka::filter::report_error(setup, FLT_ERR_INPUT_OPEN);
        return FLT_ERR_INPUT_OPEN;
    }

    // One reader serves the header and the rows, so that an input whose
    // end the header already met is not asked for more.
    tavSeek(in.stream, 0, 0);
    StreamSource source(in.stream);
    TokenReader reader(source);
    XbmHeader header;
    const OversizedFields oversized = parse_header(reader, header);
    reader.sync();

    // An output library that cannot be found or loaded ends the import
    // quietly, as nothing can be drawn; running out of memory on the way is
    // a failure like any other and is reported.
    bool no_memory = false;
    GdsfSession *g = ka::filter::open_gdsf(nullptr, &no_memory);
    if (g == nullptr) {
        tavClose(in.stream);
        if (!no_memory)
            return FLT_OK;
        ka::filter::report_error(setup, FLT_ERR_NO_MEMORY);
        return FLT_ERR_NO_MEMORY;
    }
    setup->lpGdsf = g;
    gdsf::SetHostTexts(g, setup->szHostText1, setup->szHostText2, setup->szHostText3);

    const uint32_t opened = OpenDevice(setup);
    if (opened != 0) {
        CloseGDSF(g);
        setup->lpGdsf = nullptr;
        tavClose(in.stream);
        return opened;
    }
    Get_File_Size_Tavio(in.stream, setup);

    const GdsfRect extent = {0, 0, slot(header.wWidth), slot(header.wHeight)};
    gdsf::SetVdcType(g, 0);
    BeginPic(setup, "PICTURE 1");
    gdsf::VdcExtent(g, &extent);
    gdsf::ScalingMode(g, 1, kScalingFactor);
    SetViewport(setup, 0, &extent, 1);
    BeginPicBody(setup);
    // A colour table or picture buffer without memory has been reported
    // already; the picture is still ended and closed, but the import is not
    // a success: its status is 27 unless the device close failed too.
    static const uint8_t kColours[6] = {255, 255, 255, 0, 0, 0};
    uint32_t short_of_memory = SetColorTable(setup, 0, 2, kColours);

    // A size written above 32767 survives only as its low 16 bits: the
    // picture is described with those, as the header holds them, but no
    // raster is drawn from them.
    const RasterGeometry geo = raster_geometry(header);
    if (geo.drawable() && !oversized.any() && draw_raster(setup, in.stream, geo, reader) != 0)
        short_of_memory = FLT_ERR_NO_MEMORY;

    EndPic(setup);
    const uint32_t status = CloseDevice(setup);
    CloseGDSF(setup->lpGdsf);
    setup->lpGdsf = nullptr;
    tavClose(in.stream);
    return status != 0 ? status : short_of_memory;
}

} // namespace

} // namespace ka::xbm

extern "C" uint32_t kaxbm(FilterSetup *setup) {
    if (setup == nullptr)
        return FLT_ERR_INPUT_OPEN;
    return ka::xbm::import(setup);
}
