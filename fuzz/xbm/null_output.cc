// A graphics output library of the framework's kind that draws nothing: every
// slot is callable, no error is ever pending and the device opens and
// closes with 0. The import fuzz target draws through it, so that a run
// costs only the filter's own work.
#include "ka_xbm2/filter.h"

#define NULL_API extern "C" __attribute__((visibility("default")))

namespace {

intptr_t nothing(...) { return 0; }
intptr_t inquire(void *, int32_t, int32_t *flag, GdsfErrorRecord *) {
    *flag = 0;
    return 0;
}

struct Session {
    void *first;
    void *holder[1];
};
Session g_session;
GdsfProc g_table[320];

void *open_cgi(intptr_t) {
    g_session.first = g_session.holder;
    return &g_session;
}
GdsfProc *get_table(void *) {
    for (GdsfProc &p : g_table)
        p = nothing;
    g_table[GDSF_INQUIRE_ERROR] = reinterpret_cast<GdsfProc>(reinterpret_cast<void (*)()>(&inquire));
    return g_table;
}
int16_t unload(SharedLib *) { return 1; }
char g_name[260];
FilterEntry g_entries[] = {{"C_OpenCGI", 1, reinterpret_cast<void *>(&open_cgi)},
                           {"C_GetGDSFAddr", 2, reinterpret_cast<void *>(&get_table)},
                           {"UnLoadGDSF", 3, reinterpret_cast<void *>(&unload)},
                           {"szDLLName", 4, g_name}};

} // namespace

NULL_API void fltLoadPointers(SharedLib *lib) {
    if (lib) {
        lib->nEntries = 4;
        lib->lpEntries = g_entries;
    }
}
