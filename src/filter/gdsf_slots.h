// Typed calls into the graphics output library's function table.
//
// The table is an array of untyped function addresses; each slot has one
// fixed C prototype, and calling it through any other type is undefined.
// Every call here casts its slot to that exact prototype and passes the
// library's session first. A slot the library left null is treated as a
// no-op returning 0, so a defective table cannot make the filter jump to
// address zero.
#ifndef KA_FILTER_GDSF_SLOTS_H
#define KA_FILTER_GDSF_SLOTS_H

#include "ka_xbm2/filter.h"

namespace ka::gdsf {

template <typename Fn> inline Fn slot(const GdsfSession *g, int n) {
    // Through void (*)(void), the type GCC accepts as any function's.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(g->lpTable[n]));
}

#define KA_GDSF_CALL(result, number, proto, ...)                                                                       \
    do {                                                                                                               \
        auto fn = slot<proto>(g, number);                                                                              \
        if (!fn)                                                                                                       \
            return result(0);                                                                                          \
        return result(fn(g->lpSession __VA_OPT__(, ) __VA_ARGS__));                                                    \
    } while (0)

using Session = void *;

inline intptr_t BeginPicture(const GdsfSession *g, const char *name) {
    KA_GDSF_CALL(intptr_t, GDSF_BEGIN_PICTURE, intptr_t(*)(Session, const char *), name);
}
inline intptr_t BeginPictureBody(const GdsfSession *g) {
    KA_GDSF_CALL(intptr_t, GDSF_BEGIN_PICTURE_BODY, intptr_t(*)(Session));
}
inline intptr_t EndPicture(const GdsfSession *g) { KA_GDSF_CALL(intptr_t, GDSF_END_PICTURE, intptr_t(*)(Session)); }
inline intptr_t SetVdcType(const GdsfSession *g, int32_t type) {
    KA_GDSF_CALL(intptr_t, GDSF_SET_VDC_TYPE, intptr_t(*)(Session, int32_t), type);
}
inline intptr_t ScalingMode(const GdsfSession *g, int32_t mode, double factor) {
    KA_GDSF_CALL(intptr_t, GDSF_SCALING_MODE, intptr_t(*)(Session, int32_t, double), mode, factor);
}
inline intptr_t VdcExtent(const GdsfSession *g, const GdsfRect *rect) {
    KA_GDSF_CALL(intptr_t, GDSF_VDC_EXTENT, intptr_t(*)(Session, const GdsfRect *), rect);
}
inline intptr_t BackgroundColor(const GdsfSession *g, const GdsfColor *color) {
    KA_GDSF_CALL(intptr_t, GDSF_BACKGROUND_COLOR, intptr_t(*)(Session, const GdsfColor *), color);
}
inline intptr_t CellArrayBand(const GdsfSession *g, const GdsfCellPoints *pts, const GdsfCellDims *dims, int32_t v1,
                              int32_t v2, const uint8_t *rows, double d1, double d2) {
    KA_GDSF_CALL(intptr_t, GDSF_CELL_ARRAY_BAND,
                 intptr_t(*)(Session, const GdsfCellPoints *, const GdsfCellDims *, int32_t, int32_t, const uint8_t *,
                             double, double),
                 pts, dims, v1, v2, rows, d1, d2);
}
inline intptr_t BeginCellArray(const GdsfSession *g, const GdsfCellPoints *pts, const GdsfCellDims *dims, int32_t v1,
                               int32_t v2, int32_t v3, int32_t v4, int32_t v5, double d1, double d2, double d3) {
    KA_GDSF_CALL(intptr_t, GDSF_BEGIN_CELL_ARRAY,
                 intptr_t(*)(Session, const GdsfCellPoints *, const GdsfCellDims *, int32_t, int32_t, int32_t, int32_t,
                             int32_t, double, double, double),
                 pts, dims, v1, v2, v3, v4, v5, d1, d2, d3);
}
inline intptr_t EndCellArray(const GdsfSession *g) {
    KA_GDSF_CALL(intptr_t, GDSF_END_CELL_ARRAY, intptr_t(*)(Session));
}
inline intptr_t ColorTable(const GdsfSession *g, int16_t first, int32_t count, const GdsfColor *colors) {
    KA_GDSF_CALL(intptr_t, GDSF_COLOR_TABLE, intptr_t(*)(Session, int16_t, int32_t, const GdsfColor *), first, count,
                 colors);
}
inline intptr_t InquireError(const GdsfSession *g, int32_t one, int32_t *flag, GdsfErrorRecord *record) {
    KA_GDSF_CALL(intptr_t, GDSF_INQUIRE_ERROR, intptr_t(*)(Session, int32_t, int32_t *, GdsfErrorRecord *), one, flag,
                 record);
}
inline intptr_t ClearError(const GdsfSession *g) { KA_GDSF_CALL(intptr_t, GDSF_CLEAR_ERROR, intptr_t(*)(Session)); }
// The device calls' numbers are 32-bit results that the filter reads as
// signed 16-bit values.
inline int16_t OpenDevice(const GdsfSession *g, const char *text1, const char *text2, int32_t zero, int64_t param,
                          HostBlock *host) {
    KA_GDSF_CALL(int16_t, GDSF_OPEN_DEVICE,
                 int32_t(*)(Session, const char *, const char *, int32_t, int64_t, HostBlock *), text1, text2, zero,
                 param, host);
}
inline intptr_t BeginOutput(const GdsfSession *g, const char *text) {
    KA_GDSF_CALL(intptr_t, GDSF_BEGIN_OUTPUT, intptr_t(*)(Session, const char *), text);
}
inline intptr_t EndOutput(const GdsfSession *g) { KA_GDSF_CALL(intptr_t, GDSF_END_OUTPUT, intptr_t(*)(Session)); }
inline int16_t CloseDevice(const GdsfSession *g) { KA_GDSF_CALL(int16_t, GDSF_CLOSE_DEVICE, int32_t(*)(Session)); }
inline int32_t CloseSession(const GdsfSession *g) { KA_GDSF_CALL(int32_t, GDSF_CLOSE_SESSION, int32_t(*)(Session)); }
inline int32_t DeviceViewport(const GdsfSession *g, const GdsfRect *rect) {
    KA_GDSF_CALL(int32_t, GDSF_DEVICE_VIEWPORT, int32_t(*)(Session, const GdsfRect *), rect);
}
inline intptr_t SetHostTexts(const GdsfSession *g, const char *t1, const char *t2, const char *t3) {
    KA_GDSF_CALL(intptr_t, GDSF_SET_HOST_TEXTS, intptr_t(*)(Session, const char *, const char *, const char *), t1, t2,
                 t3);
}

#undef KA_GDSF_CALL

} // namespace ka::gdsf

#endif
