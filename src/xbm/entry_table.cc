// The XBM filter's face towards its host: the eight-row entry table handed
// out by fltLoadPointers, which names the filter's import and information
// entries beside the framework's setup entries, and the nibble bit-reversal
// table exported with the filter.
//
// Everything here is static: the library has no start-up code, and the table
// is constant data that the loader relocates.
#include "ka_xbm2/filter.h"
#include "ka_xbm2/xbm.h"

#include <iterator>

namespace {

// The numbers the host knows the entries by.
enum EntryId : int32_t {
    kIdImportFile = 1001,
    kIdCreateSetup = 1002,
    kIdDestroySetup = 1003,
    kIdEditSetup = 1004,
    kIdEscapeSetup = 1005,
    kIdGetFilterVersion = 1006,
    kIdGetFileInfo = 1007,
    kIdDllName = 1008,
};

template <typename Fn> void *entry(Fn *fn) { return reinterpret_cast<void *>(fn); }

} // namespace

extern "C" {
// REVERSE[v] is v with its four bits in the opposite order.
uint8_t REVERSE[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
} // extern "C"

namespace {

// Row 5 is the outer escape handler, xEscapeSetup, not the filter's own
// EscapeSetup behind it. Row 8 is the name buffer itself, not a function.
FilterEntry FilterEntryTable[] = {
    {"ImportFile", kIdImportFile, entry(&ImportFile)},
    {"CreateSetup", kIdCreateSetup, entry(&xCreateSetup)},
    {"DestroySetup", kIdDestroySetup, entry(&xDestroySetup)},
    {"EditSetup", kIdEditSetup, entry(&xEditSetup)},
    {"EscapeSetup", kIdEscapeSetup, entry(&xEscapeSetup)},
    {"TAVGetFilterVersion", kIdGetFilterVersion, entry(&TAVGetFilterVersion)},
    {"GetFileInfo", kIdGetFileInfo, entry(&GetFileInfo)},
    {"szDLLName", kIdDllName, static_cast<void *>(import_szDLLName)},
};
static_assert(std::size(FilterEntryTable) == 8);
static_assert(sizeof(FilterEntry) == 24);

} // namespace

extern "C" void fltLoadPointers(SharedLib *lib) {
    if (!lib)
        return;
    // hLib belongs to whoever loaded the library; only the table is ours.
    lib->nEntries = static_cast<int16_t>(std::size(FilterEntryTable));
    lib->lpEntries = FilterEntryTable;
}

extern "C" void dummy_function(void) { fltLoadPointers(nullptr); }
