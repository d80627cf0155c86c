// Picture-level calls of the output session: begin and end a picture and
// its body, the colour table, the background colour and the device
// viewport. Each reaches the library through the setup record's lpGdsf.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/filter.h"

#include "gdsf_slots.h"
#include "report.h"

#include <cstdint>

using ka::filter::report_error;

namespace {

// Checks the library's error state after a call and reports what it finds.
uint32_t checked(FilterSetup *setup) {
    GdsfErrorRecord record{};
    const uint32_t e = cgierror(setup, &record);
    if (e != 0)
        report_error(setup, e);
    return e;
}

GdsfColor widen(const uint8_t *rgb) { return GdsfColor{rgb[0], rgb[1], rgb[2]}; }

} // namespace

extern "C" uint32_t BeginPic(FilterSetup *setup, const char *name) {
    if (!setup || !setup->lpGdsf)
        return FLT_ERR_NO_SESSION;
    ka::gdsf::BeginPicture(setup->lpGdsf, name);
    return checked(setup);
}

extern "C" uint32_t BeginPicBody(FilterSetup *setup) {
    if (!setup || !setup->lpGdsf)
        return FLT_ERR_NO_SESSION;
    ka::gdsf::BeginPictureBody(setup->lpGdsf);
    return checked(setup);
}

// Ends the picture without looking at the error state; always 0.
extern "C" uint32_t EndPic(FilterSetup *setup) {
    if (setup && setup->lpGdsf)
        ka::gdsf::EndPicture(setup->lpGdsf);
    return 0;
}

// Sends count colours of three bytes each (red, green, blue) as GdsfColor
// entries from index first; 0, or 27 (reported) when no memory is left.
extern "C" uint32_t SetColorTable(FilterSetup *setup, int16_t first, int32_t count, const uint8_t *colors) {
    if (!setup || !setup->lpGdsf)
        return FLT_ERR_NO_SESSION;
    const uint64_t entries = count > 0 ? static_cast<uint64_t>(count) : 0;
    const uint64_t bytes = entries * sizeof(GdsfColor);
    void *area = bytes <= UINT32_MAX ? memalloc(static_cast<uint32_t>(bytes)) : nullptr;
    if (!area) {
        report_error(setup, FLT_ERR_NO_MEMORY);
        return FLT_ERR_NO_MEMORY;
    }
    auto *table = static_cast<GdsfColor *>(area);
    for (uint64_t i = 0; i < entries && colors; ++i)
        table[i] = widen(colors + 3 * i);
    ka::gdsf::ColorTable(setup->lpGdsf, first, count, table);
    if_free(&area);
    return 0;
}

extern "C" uint32_t SetBackgroundColor(FilterSetup *setup, const uint8_t *color) {
    if (!setup || !setup->lpGdsf || !color)
        return 0;
    const GdsfColor c = widen(color);
    ka::gdsf::BackgroundColor(setup->lpGdsf, &c);
    return 0;
}

// Sets the device viewport; mode 0 keeps only the low 16 bits of each
// coordinate slot. A scaleMode other than 1 is announced first with the
// factor 1.0. Returns the library's viewport result.
extern "C" int32_t SetViewport(FilterSetup *setup, int32_t mode, const GdsfRect *rect, int16_t scaleMode) {
    if (!setup || !setup->lpGdsf || !rect)
        return FLT_ERR_NO_SESSION;
    GdsfRect copy = *rect;
    if (mode == 0) {
        copy.x1 &= 0xFFFFu;
        copy.y1 &= 0xFFFFu;
        copy.x2 &= 0xFFFFu;
        copy.y2 &= 0xFFFFu;
    }
    if (scaleMode != 1)
        ka::gdsf::ScalingMode(setup->lpGdsf, scaleMode, 1.0);
    return ka::gdsf::DeviceViewport(setup->lpGdsf, &copy);
}
