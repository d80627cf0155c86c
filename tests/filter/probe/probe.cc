// A small library of the framework's kind for the loader tests, built under
// names that exist nowhere else. With KA_PROBE_BARE it exports nothing at
// all, like a library that has no entry table.
#include "ka_xbm2/types.h"

#ifndef KA_PROBE_BARE
namespace {

char dll_name[260];
int16_t unload_answer = 0;
int32_t marker = 4711;

int16_t UnLoadGDSF(SharedLib *) { return unload_answer; }
void SetUnloadAnswer(int16_t answer) { unload_answer = answer; }

FilterEntry entries[] = {
    {"szDLLName", 1, dll_name},
    {"UnLoadGDSF", 2, reinterpret_cast<void *>(&UnLoadGDSF)},
    {"SetUnloadAnswer", 3, reinterpret_cast<void *>(&SetUnloadAnswer)},
    {"Marker", 4, &marker},
    {"Marker", 5, nullptr}, // a later row of the same name is never reached
};

} // namespace

extern "C" __attribute__((visibility("default"))) void fltLoadPointers(SharedLib *lib) {
    if (!lib)
        return;
    lib->nEntries = static_cast<int16_t>(sizeof entries / sizeof entries[0]);
    lib->lpEntries = entries;
}
#else
extern "C" {
__attribute__((visibility("default"))) int probe_bare_marker = 1;
}
#endif
