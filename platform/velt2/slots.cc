// The function table of libvelt2.so and what each slot does.
//
// Every slot takes the session first and checks it against the registry;
// calls with an unknown session do nothing. No exception leaves a slot:
// memory running out in one (a trace line, the raster, an encoder's row)
// fails the output with kErrNoMemory. Failures are left pending for
// gdsfInquireError (the first one stays until gdsfClearError) and mark the
// output as failed, so that nothing is written under the output name: an
// error status from this library always means no output file. Slots this
// library does not use are no-ops returning 0 that still appear in a trace.
#include "velt2.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

namespace velt2 {
namespace {

// The picture and band slots do raster work for these two devices alone. Other devices still go
// through the same stage and argument checks and keep the same session state.
bool draws(const Session *s) { return s->device == Device::png || s->device == Device::pbm; }

// An out-of-range component fails the output but still yields a usable byte, so the palette never
// holds a wrapped value: 300 is stored as 255 and -5 as 0, where a plain cast would give 44 and
// 251.
uint8_t channel(int32_t v, Session *s) {
    if (v < 0 || v > 255) {
        s->fail(kErrPicture);
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return static_cast<uint8_t>(v);
}

// Runs at each accepted gdsfBeginPicture, so an extent, viewport, scaling or colour set before
// that call is lost. The numbers in the extent and viewport arrays stay behind; the two have_
// flags are what says whether they count. The fill has to come before index 0 is set to white, and
// it leaves index 1 black, which gives black on white when the host sends no colours.
void reset_picture(Session *s) {
    s->have_extent = s->have_viewport = false;
    s->scaling_mode = 0;
    s->scaling_factor = 0;
    s->palette.fill(Rgb{0, 0, 0});
    s->palette[0] = Rgb{255, 255, 255}; // index 0 is the background
    drop_pixels(s);
    s->in_cell_array = false;
}

// Raster geometry from the extent and the viewport; false when the picture
// cannot have pixels.
bool make_geometry(Session *s) {
    if (!s->have_extent)
        return false;
    // Without a viewport the extent doubles as one, so a VDC unit becomes a pixel: extent 0,0,16,2
    // gives a 16 x 2 raster.
    const int32_t *v = s->have_viewport ? s->viewport : s->extent;
    Geometry &g = s->geometry;
    g.ex1 = s->extent[0], g.ey1 = s->extent[1], g.ex2 = s->extent[2], g.ey2 = s->extent[3];
    g.vx1 = v[0], g.vy1 = v[1], g.vx2 = v[2], g.vy2 = v[3];
    // Corners may come in either order, so the size is the absolute difference. The signed corners
    // stay in the geometry, where to_raster uses them to work out the flip.
    g.width = std::abs(v[2] - v[0]);
    g.height = std::abs(v[3] - v[1]);
    // Geometry::to_raster divides by the extent's width and height, so an extent with equal x or
    // equal y values has to be refused here, before a band is placed.
    return g.ex1 != g.ex2 && g.ey1 != g.ey2 && g.width > 0 && g.height > 0;
}

// ---- picture ----

intptr_t gdsfBeginPicture(void *p, const char *name) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        // The slots share this shape: fetch the injected outcome, do the slot's own work, apply
        // the outcome, then write the trace line. Most of them apply it after their own work, so
        // keep that order when adding a slot.
        const Injected inj = injected(s, GDSF_BEGIN_PICTURE);
        if (!s->output_begun) {
            s->fail(kErrNoDevice);
        } else if (s->stage == Stage::description || s->stage == Stage::body) {
            // The stage is left alone here, so the picture already open carries on, although the
            // output has failed.
            s->fail(kErrSequence);
        } else {
            // Pictures are counted for every device, but only PNG and PBM refuse the second one.
            // It is still opened, so that the calls that follow it find the stage they expect.
            if (++s->pictures > 1 && draws(s))
                s->fail(kErrSequence); // one picture per PNG or PBM file
            reset_picture(s);
            s->stage = Stage::description;
        }
        apply(s, inj);
        note(s, [&] { return "gdsfBeginPicture " + trace::text(name); });
        return 0;
    });
}

intptr_t gdsfBeginPictureBody(void *p) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_BEGIN_PICTURE_BODY);
        if (s->stage != Stage::description) {
            s->fail(kErrSequence);
        } else {
            // The stage moves on even when the geometry or the memory fails below. Later bands
            // then meet the failure check and are skipped, instead of being reported as out of
            // sequence.
            s->stage = Stage::body;
            // The PBM device makes the raster's pixels only when a band
            // cannot go straight to the file (pictures.cc).
            if (draws(s) && s->failure == 0) {
                if (!make_geometry(s)) {
                    s->fail(kErrPicture);
                } else {
                    // plan only records the size and drops old pixels. allocate relies on that
                    // stride and height, so it must come second; it zeroes the bits, so PNG pixels
                    // that no band covers keep index 0, the background.
                    s->raster.plan(s->geometry.width, s->geometry.height);
                    if (s->device == Device::png && !s->raster.allocate())
                        s->fail(kErrNoMemory);
                }
            }
        }
        apply(s, inj);
        note(s, [&] { return std::string("gdsfBeginPictureBody"); });
        return 0;
    });
}

intptr_t gdsfEndPicture(void *p) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_END_PICTURE);
        if (s->stage != Stage::description && s->stage != Stage::body) {
            s->fail(kErrSequence);
        } else {
            // An output that has already failed is not written, but the picture is still closed
            // below. In this chain errno is read straight after write_picture reports kErrFile; a
            // call placed between the two could replace the system's reason.
            if (draws(s) && s->failure == 0) {
                if (s->stage != Stage::body)
                    s->fail(kErrPicture); // a picture without a body has no pixels
                else if (!s->file.is_open())
                    s->fail(kErrFile);
                else if (const int16_t e = write_picture(s); e == kErrFile)
                    s->fail_file(errno);
                else if (e != 0)
                    s->fail(e);
                else
                    s->picture_written = true;
            }
            // Runs whether or not the picture was written: the pixels are released and a cell
            // array left open is closed without an error of its own. Stage ended lets
            // gdsfBeginPicture start another picture.
            drop_pixels(s);
            s->in_cell_array = false;
            s->stage = Stage::ended;
        }
        apply(s, inj);
        note(s, [&] { return std::string("gdsfEndPicture"); });
        return 0;
    });
}

// ---- picture description ----

intptr_t gdsfSetVdcType(void *p, int32_t type) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        // The type goes into the trace line and nowhere else; it does not change how coordinates
        // are read.
        apply(s, injected(s, GDSF_SET_VDC_TYPE));
        note(s, [&] { return "gdsfSetVdcType " + std::to_string(type); });
        return 0;
    });
}

intptr_t gdsfScalingMode(void *p, int32_t mode, double factor) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_SCALING_MODE);
        // Accepted at any stage, unlike the extent and the viewport.
        s->scaling_mode = mode;
        s->scaling_factor = factor;
        apply(s, inj);
        note(s, [&] { return "gdsfScalingMode " + std::to_string(mode) + " " + trace::number(factor); });
        return 0;
    });
}

intptr_t gdsfVdcExtent(void *p, const GdsfRect *rect) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_VDC_EXTENT);
        if (!rect) {
            s->fail(kErrPicture);
        } else if (s->stage == Stage::body) {
            s->fail(kErrSequence); // the extent belongs to the description
        } else {
            // The session keeps the values coord returns, while the trace line prints the raw
            // slots of the record, so compare the two with care.
            s->extent[0] = coord(rect->x1), s->extent[1] = coord(rect->y1);
            s->extent[2] = coord(rect->x2), s->extent[3] = coord(rect->y2);
            s->have_extent = true;
        }
        apply(s, inj);
        note(s, [&] { return "gdsfVdcExtent " + trace::rect(rect); });
        return 0;
    });
}

int32_t gdsfDeviceViewport(void *p, const GdsfRect *rect) {
    // This slot reports its status as its return value as well as through the pending error, so
    // the fallback given to guarded is an error code, not 0.
    return guarded<int32_t>(p, int32_t{kErrNoMemory}, [&](Session *s) -> int32_t {
        const Injected inj = injected(s, GDSF_DEVICE_VIEWPORT);
        int32_t result = 0;
        if (!rect) {
            result = kErrPicture;
        } else if (s->stage == Stage::body) {
            // The raster size was fixed from the viewport in gdsfBeginPictureBody. Changing the
            // viewport now would leave bands placed by one geometry on a raster sized by another.
            result = kErrSequence;
        } else {
            s->viewport[0] = coord(rect->x1), s->viewport[1] = coord(rect->y1);
            s->viewport[2] = coord(rect->x2), s->viewport[3] = coord(rect->y2);
            s->have_viewport = true;
        }
        if (result != 0)
            s->fail(static_cast<int16_t>(result));
        apply(s, inj);
        // A forced result replaces only what is returned and traced. A failure found above has
        // been recorded by then and stays, even if the forced value is 0.
        if (inj.forced)
            result = inj.result;
        note(s, [&] { return with_result("gdsfDeviceViewport " + trace::rect(rect), result); });
        return result;
    });
}

intptr_t gdsfBackgroundColor(void *p, const GdsfColor *color) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_BACKGROUND_COLOR);
        // Writes the same entry as index 0 of gdsfColorTable, so whichever call comes last decides
        // the background. A null colour leaves the entry as it was.
        if (!color)
            s->fail(kErrPicture);
        else
            s->palette[0] = Rgb{channel(color->red, s), channel(color->green, s), channel(color->blue, s)};
        apply(s, inj);
        note(s, [&] { return "gdsfBackgroundColor " + trace::color(color); });
        return 0;
    });
}

intptr_t gdsfColorTable(void *p, int16_t first, int32_t count, const GdsfColor *colors) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_COLOR_TABLE);
        // A count of zero or less is accepted, with or without a table, and changes nothing.
        if (count > 0 && !colors) {
            s->fail(kErrPicture);
        } else {
            for (int32_t i = 0; i < count; ++i) {
                // The sum is made in 64 bits so that a huge count cannot overflow it. With first
                // 254 and count 4, entries 254 and 255 are stored, then 256 fails the output and
                // ends the loop; the two stored entries remain.
                const int64_t index = static_cast<int64_t>(first) + i;
                if (index < 0 || index > 255) {
                    s->fail(kErrPicture);
                    break;
                }
                const GdsfColor &c = colors[i];
                s->palette[static_cast<size_t>(index)] =
                    Rgb{channel(c.red, s), channel(c.green, s), channel(c.blue, s)};
            }
        }
        apply(s, inj);
        note(s, [&] {
            // The cap limits the length of the line for a very large count, and the capped number
            // is the one printed: 100000 appears as 65536.
            return "gdsfColorTable " + std::to_string(first) + " " +
                   trace::colors(colors, std::min<int32_t>(count, 65536));
        });
        return 0;
    });
}

// ---- cell arrays ----

intptr_t gdsfBeginCellArray(void *p, const GdsfCellPoints *points, const GdsfCellDims *dims, int32_t v1, int32_t v2,
                            int32_t v3, int32_t v4, int32_t v5, double d1, double d2, double d3) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_BEGIN_CELL_ARRAY);
        if (s->stage != Stage::body || s->in_cell_array)
            s->fail(kErrSequence);
        else if (!points || !dims || dims->nColumns <= 0 || dims->nRows <= 0)
            s->fail(kErrPicture);
        // Set from the stage alone, even when the arguments were refused, so that the bands and
        // the gdsfEndCellArray that follow do not count as sequence errors too. The v and d
        // arguments are only traced.
        s->in_cell_array = s->stage == Stage::body;
        apply(s, inj);
        note(s, [&] {
            return "gdsfBeginCellArray " + trace::points(points) + " " + trace::dims(dims) + " " + std::to_string(v1) +
                   " " + std::to_string(v2) + " " + std::to_string(v3) + " " + std::to_string(v4) + " " +
                   std::to_string(v5) + " " + trace::number(d1) + " " + trace::number(d2) + " " + trace::number(d3);
        });
        return 0;
    });
}

// v2 is the cells' colour precision; this library draws 1-bit cells.
intptr_t gdsfCellArrayBand(void *p, const GdsfCellPoints *points, const GdsfCellDims *dims, int32_t v1, int32_t v2,
                           const uint8_t *rows, double d1, double d2) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_CELL_ARRAY_BAND);
        if (!s->in_cell_array) {
            s->fail(kErrSequence);
        } else if (!points || !dims || !rows || v2 != 1) {
            // The null checks must precede the drawing branch, which reads through all three
            // pointers. Each band is placed by its own points and dims; nothing is carried over
            // from gdsfBeginCellArray. Once the output has failed, bands are checked and traced
            // but no longer drawn.
            s->fail(kErrPicture);
        } else if (draws(s) && s->failure == 0) {
            // A PBM picture may be written while its bands come, so a band
            // too can meet a full disk.
            if (const int16_t e = put_band(s, *points, dims->nColumns, dims->nRows, rows); e == kErrFile)
                s->fail_file(errno);
            else if (e != 0)
                s->fail(e);
        }
        apply(s, inj);
        note(s, [&] {
            return "gdsfCellArrayBand " + trace::points(points) + " " + trace::dims(dims) + " " + std::to_string(v1) +
                   " " + std::to_string(v2) + " " + trace::rows(rows, dims) + " " + trace::number(d1) + " " +
                   trace::number(d2);
        });
        return 0;
    });
}

intptr_t gdsfEndCellArray(void *p) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_END_CELL_ARRAY);
        // The number of rows the bands brought is not compared here with the dims given to
        // gdsfBeginCellArray.
        if (!s->in_cell_array)
            s->fail(kErrSequence);
        s->in_cell_array = false;
        apply(s, inj);
        note(s, [&] { return std::string("gdsfEndCellArray"); });
        return 0;
    });
}

// ---- errors ----

intptr_t gdsfInquireError(void *p, int32_t one, int32_t *flag, GdsfErrorRecord *error) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        // Applied before the error state is read, unlike in most slots, so whatever it changes
        // there already shows in this answer.
        apply(s, injected(s, GDSF_INQUIRE_ERROR));
        if (flag)
            *flag = s->pending ? 1 : 0;
        // The host's record is written only when an error is pending, so the flag has to be looked
        // at first. Asking does not clear the error: a second call gives the same answer.
        if (s->pending && error)
            *error = s->error;
        note(s, [&] {
            std::string line = "gdsfInquireError " + std::to_string(one) + " -> " + (s->pending ? "1 " : "0");
            if (s->pending)
                line += std::to_string(s->error.nNumber) + "/" + std::to_string(s->error.nQualifier);
            return line;
        });
        return 0;
    });
}

intptr_t gdsfClearError(void *p) {
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        const Injected inj = injected(s, GDSF_CLEAR_ERROR);
        // Only the pending record is cleared. The session's failure field is not touched, so
        // drawing and writing that stopped because of it do not resume. Clearing comes before
        // apply so that it cannot wipe out what apply sets.
        s->pending = false;
        s->error = GdsfErrorRecord{};
        apply(s, inj);
        note(s, [&] { return std::string("gdsfClearError"); });
        return 0;
    });
}

} // namespace

namespace {

// Entries are stored by GDSF_ number without a bounds check, so each number used in build_table
// must stay below this.
constexpr int kSlots = 320;
static_assert(kSlots >= GDSF_TABLE_MIN_SLOTS);

template <typename Fn> GdsfProc as_slot(Fn fn) {
    // The step through void (*)(void) is the usual way to keep compilers from warning about
    // mismatched function types. It also hides real mistakes: the caller must convert the entry
    // back to the slot's exact signature before calling it.
    return reinterpret_cast<GdsfProc>(reinterpret_cast<void (*)(void)>(fn));
}

// A slot this library does not use: no effect, result 0, one trace line.
template <int N> intptr_t unused_slot(void *p) {
    // One instance exists per slot number, since a table entry has no other way to tell which slot
    // was called; N picks both the injected outcome and the name in the trace.
    return guarded<intptr_t>(p, 0, [&](Session *s) -> intptr_t {
        apply(s, injected(s, N));
        note(s, [&] { return "slot" + std::to_string(N); });
        return 0;
    });
}

template <int... N> std::array<GdsfProc, kSlots> unused_table(std::integer_sequence<int, N...>) {
    // Expands to one entry for each number from 0 to 319, in order, so an entry's position equals
    // its N.
    return {as_slot(&unused_slot<N>)...};
}

std::array<GdsfProc, kSlots> build_table() {
    // Filling the whole table first means no entry is null. The assignments below then replace the
    // slots that have an implementation, so they must come after it.
    auto t = unused_table(std::make_integer_sequence<int, kSlots>{});
    t[GDSF_BEGIN_PICTURE] = as_slot(&gdsfBeginPicture);
    t[GDSF_BEGIN_PICTURE_BODY] = as_slot(&gdsfBeginPictureBody);
    t[GDSF_END_PICTURE] = as_slot(&gdsfEndPicture);
    t[GDSF_SET_VDC_TYPE] = as_slot(&gdsfSetVdcType);
    t[GDSF_SCALING_MODE] = as_slot(&gdsfScalingMode);
    t[GDSF_VDC_EXTENT] = as_slot(&gdsfVdcExtent);
    t[GDSF_BACKGROUND_COLOR] = as_slot(&gdsfBackgroundColor);
    t[GDSF_CELL_ARRAY_BAND] = as_slot(&gdsfCellArrayBand);
    t[GDSF_BEGIN_CELL_ARRAY] = as_slot(&gdsfBeginCellArray);
    t[GDSF_END_CELL_ARRAY] = as_slot(&gdsfEndCellArray);
    t[GDSF_COLOR_TABLE] = as_slot(&gdsfColorTable);
    t[GDSF_INQUIRE_ERROR] = as_slot(&gdsfInquireError);
    t[GDSF_CLEAR_ERROR] = as_slot(&gdsfClearError);
    t[GDSF_OPEN_DEVICE] = as_slot(&slot_open_device);
    t[GDSF_BEGIN_OUTPUT] = as_slot(&slot_begin_output);
    t[GDSF_END_OUTPUT] = as_slot(&slot_end_output);
    t[GDSF_CLOSE_DEVICE] = as_slot(&slot_close_device);
    t[GDSF_CLOSE_SESSION] = as_slot(&slot_close_session);
    t[GDSF_DEVICE_VIEWPORT] = as_slot(&gdsfDeviceViewport);
    t[GDSF_SET_HOST_TEXTS] = as_slot(&slot_set_host_texts);
    return t;
}

} // namespace

GdsfProc *slot_table() {
    // Built on the first call, which C++ makes safe between threads, and kept until the program
    // ends. All callers share this one writable array, so a changed entry is seen by all of them.
    static std::array<GdsfProc, kSlots> table = build_table();
    return table.data();
}

} // namespace velt2
