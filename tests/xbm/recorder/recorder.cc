// A recording graphics output library for the import tests.
//
// It is a library of the framework's kind, built under the output library's
// name into a directory of its own beside copies of libka_xbm2.so and its
// platform libraries, so that the filter finds it there exactly as it finds
// the real one. Every slot the filter calls appends one line to a log; the
// test reads the log and injects errors through the recorder_* functions.
#include "ka_xbm2/filter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#define REC_API extern "C" __attribute__((visibility("default")))

namespace {

std::string g_log;
int g_fail_slot = -1; // after a call to this slot an error is pending
int16_t g_fail_number = 0, g_fail_qualifier = 0;
int g_fail_countdown = 0; // calls of the slot to let pass first
bool g_pending = false;
GdsfErrorRecord g_error{};
int32_t g_open_result = 0, g_close_result = 0;
bool g_log_rows = true;

void add(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_log += line;
    g_log += '\n';
}

void after(int slot) {
    if (slot == g_fail_slot && g_fail_countdown-- == 0) {
        g_pending = true;
        g_error = {g_fail_number, g_fail_qualifier};
    }
}

struct Session {
    void *first;     // the session's first word points at holder
    void *holder[1]; // the filter stores its SharedLib * in holder[0]
};

intptr_t noop(...) { return 0; }

intptr_t begin_picture(void *, const char *name) {
    add("BeginPicture %s", name);
    after(5);
    return 0;
}
intptr_t begin_body(void *) {
    add("BeginPictureBody");
    after(6);
    return 0;
}
intptr_t end_picture(void *) {
    add("EndPicture");
    after(7);
    return 0;
}
intptr_t vdc_type(void *, int32_t t) {
    add("SetVdcType %d", t);
    after(29);
    return 0;
}
intptr_t scaling(void *, int32_t mode, double f) {
    add("ScalingMode %d %.17g", mode, f);
    after(51);
    return 0;
}
intptr_t extent(void *, const GdsfRect *r) {
    add("VdcExtent %llu %llu %llu %llu", (unsigned long long)r->x1, (unsigned long long)r->y1,
        (unsigned long long)r->x2, (unsigned long long)r->y2);
    after(58);
    return 0;
}
std::string points(const GdsfCellPoints *p) {
    char b[160];
    snprintf(b, sizeof b, "(%llu,%llu) (%llu,%llu) (%llu,%llu)", (unsigned long long)p->px, (unsigned long long)p->py,
             (unsigned long long)p->qx, (unsigned long long)p->qy, (unsigned long long)p->rx,
             (unsigned long long)p->ry);
    return b;
}
intptr_t band(void *, const GdsfCellPoints *p, const GdsfCellDims *d, int32_t v1, int32_t v2, const uint8_t *rows,
              double d1, double d2) {
    std::string hex;
    if (g_log_rows) {
        const int stride = ((d->nColumns + 7) / 8 + 3) & ~3;
        char b[4];
        for (long i = 0; i < static_cast<long>(stride) * d->nRows; ++i) {
            snprintf(b, sizeof b, "%02X", rows[i]);
            hex += b;
        }
    }
    add("CellArrayBand %s %dx%d %d %d %g %g %s", points(p).c_str(), d->nColumns, d->nRows, v1, v2, d1, d2, hex.c_str());
    after(107);
    return 0;
}
intptr_t begin_cells(void *, const GdsfCellPoints *p, const GdsfCellDims *d, int32_t v1, int32_t v2, int32_t v3,
                     int32_t v4, int32_t v5, double d1, double d2, double d3) {
    add("BeginCellArray %s %dx%d %d %d %d %d %d %g %g %g", points(p).c_str(), d->nColumns, d->nRows, v1, v2, v3, v4, v5,
        d1, d2, d3);
    after(143);
    return 0;
}
intptr_t end_cells(void *) {
    add("EndCellArray");
    after(144);
    return 0;
}
intptr_t colours(void *, int16_t first, int32_t n, const GdsfColor *c) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + std::to_string(c[i].red) + "," + std::to_string(c[i].green) + "," + std::to_string(c[i].blue);
    add("ColorTable %d %d%s", first, n, s.c_str());
    after(181);
    return 0;
}
intptr_t inquire(void *, int32_t one, int32_t *flag, GdsfErrorRecord *rec) {
    add("InquireError %d", one);
    *flag = g_pending ? 1 : 0;
    if (g_pending)
        *rec = g_error;
    return 0;
}
intptr_t clear_error(void *) {
    add("ClearError");
    g_pending = false;
    return 0;
}
int32_t open_device(void *, const char *t1, const char *t2, int32_t zero, int64_t param, HostBlock *) {
    add("OpenDevice [%s] [%s] %d %lld", t1, t2, zero, (long long)param);
    after(303);
    return g_open_result;
}
intptr_t begin_output(void *, const char *t) {
    add("BeginOutput [%s]", t);
    after(305);
    return 0;
}
intptr_t end_output(void *) {
    add("EndOutput");
    after(306);
    return 0;
}
int32_t close_device(void *) {
    add("CloseDevice");
    after(307);
    return g_close_result;
}
int32_t close_session(void *s) {
    add("CloseSession");
    delete static_cast<Session *>(s);
    return 0;
}
int32_t viewport(void *, const GdsfRect *r) {
    add("DeviceViewport %llu %llu %llu %llu", (unsigned long long)r->x1, (unsigned long long)r->y1,
        (unsigned long long)r->x2, (unsigned long long)r->y2);
    after(310);
    return 0;
}
intptr_t host_texts(void *, const char *a, const char *b, const char *c) {
    add("SetHostTexts [%s] [%s] [%s]", a, b, c);
    return 0;
}

GdsfProc g_table[317];

void *open_cgi(intptr_t) {
    Session *s = new Session{};
    s->first = s->holder;
    return s;
}
GdsfProc *get_table(void *) {
    for (GdsfProc &p : g_table)
        p = noop;
    // Each slot is called through its own prototype; the table only holds
    // the addresses.
    auto set = [](int n, auto fn) { g_table[n] = reinterpret_cast<GdsfProc>(reinterpret_cast<void (*)()>(fn)); };
    set(5, begin_picture), set(6, begin_body), set(7, end_picture), set(29, vdc_type), set(51, scaling);
    set(58, extent), set(107, band), set(143, begin_cells), set(144, end_cells), set(181, colours);
    set(300, inquire), set(301, clear_error), set(303, open_device), set(305, begin_output);
    set(306, end_output), set(307, close_device), set(308, close_session), set(310, viewport), set(316, host_texts);
    return g_table;
}
int16_t unload(SharedLib *) { return 1; } // stay loaded: the log lives here

char g_dll_name[260];
FilterEntry g_entries[] = {
    {"C_OpenCGI", 1, reinterpret_cast<void *>(&open_cgi)},
    {"C_GetGDSFAddr", 2, reinterpret_cast<void *>(&get_table)},
    {"UnLoadGDSF", 3, reinterpret_cast<void *>(&unload)},
    {"szDLLName", 4, g_dll_name},
};

} // namespace

REC_API void fltLoadPointers(SharedLib *lib) {
    if (lib) {
        lib->nEntries = 4;
        lib->lpEntries = g_entries;
    }
}

// The log since the last reset, one call per line.
REC_API const char *recorder_log() { return g_log.c_str(); }
REC_API void recorder_reset() {
    g_log.clear();
    g_fail_slot = -1;
    g_pending = false;
    g_open_result = g_close_result = 0;
    g_log_rows = true;
}
// After the (skip + 1)-th call of slot, an error (number, qualifier) is pending.
REC_API void recorder_fail_after(int slot, int skip, int16_t number, int16_t qualifier) {
    g_fail_slot = slot;
    g_fail_countdown = skip;
    g_fail_number = number;
    g_fail_qualifier = qualifier;
}
REC_API void recorder_device_results(int32_t open, int32_t close) {
    g_open_result = open;
    g_close_result = close;
}
REC_API void recorder_log_rows(int on) { g_log_rows = on != 0; }
