// The filter's face towards its host: the eight-row entry table handed out by
// fltLoadPointers, the filter's version word, and the exported data items
// that describe the filter (name, version texts, title and file type, the
// nibble bit-reversal table used by the raster decoder, the loader's name
// buffer and the host words).
//
// Everything here is static: the library has no start-up code, and none of
// these items is written after load except import_szDLLName, which a loader
// fills once with the path it loaded the library from.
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

constexpr uint32_t kFilterVersion = 0x08000004;

template <typename Fn> void *entry(Fn *fn) { return reinterpret_cast<void *>(fn); }

} // namespace

// The "\0" comes first on purpose: `version` is an empty text, and the marker
// text follows it directly in read-only data, where tools that scan the file
// for the build marker find it. One array keeps the two bytes-adjacent; its
// own section keeps the linker from merging the empty text with another one.
namespace {
__attribute__((section(".rodata.ka_version_marker"), used))
constexpr char kVersionMarker[] = "\0ZEB_VER=8.5.8.210.2512230113";
static_assert(sizeof(kVersionMarker) == 1 + 28 + 1);
} // namespace

extern "C" {

char szTA_Filter[7] = "kaxbm";
char kaxbm_str[32] = "8.4.0";
uint16_t TA_FilterVersion = 1;
int32_t nTitle = 5111;
int32_t FileType = 1;
const char *version = kVersionMarker;

// REVERSE[v] is v with its four bits in the opposite order.
uint8_t REVERSE[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

char import_szDLLName[260] = "";
void *hInst = nullptr;
void *hDLLModule = nullptr;
void *hAppAnchorBlock = nullptr;
void *lpCommon = nullptr;
uint8_t SmpConstData = 0;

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

extern "C" uint32_t TAVGetFilterVersion(void) { return kFilterVersion; }

extern "C" void dummy_function(void) { fltLoadPointers(nullptr); }
