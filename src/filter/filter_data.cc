// The exported data items that describe the filter to its host: its name,
// version texts, title and file type, the loader's name buffer and the host
// words, and the filter's version word (TAVGetFilterVersion). The entry
// table that hands out the filter's entry points, and the bit-reversal table
// of the XBM decoder, are the XBM filter's own (src/xbm/entry_table.cc).
//
// Everything here is static: the library has no start-up code, and none of
// these items is written after load except import_szDLLName, which a loader
// fills once with the path it loaded the library from.
#include "ka_xbm2/filter.h"

namespace {

// TAVGetFilterVersion's answer: version 8.0, build 4.
constexpr uint32_t kFilterVersion = 0x08000004;

// The "\0" comes first on purpose: `version` is an empty text, and the marker
// text follows it directly in read-only data, where tools that scan the file
// for the build marker find it. One array keeps the two bytes-adjacent; its
// own section keeps the linker from merging the empty text with another one.
__attribute__((section(".rodata.ka_version_marker"), used)) constexpr char kVersionMarker[] =
    "\0ZEB_VER=8.5.8.210.2512230113";
static_assert(sizeof(kVersionMarker) == 1 + 28 + 1);
} // namespace

extern "C" {

char szTA_Filter[7] = "kaxbm";
char kaxbm_str[32] = "8.4.0";
uint16_t TA_FilterVersion = 1;
int32_t nTitle = 5111;
int32_t FileType = 1;
const char *version = kVersionMarker;

char import_szDLLName[260] = "";
void *hInst = nullptr;
void *hDLLModule = nullptr;
void *hAppAnchorBlock = nullptr;
void *lpCommon = nullptr;
uint8_t SmpConstData = 0;

} // extern "C"

extern "C" uint32_t TAVGetFilterVersion(void) { return kFilterVersion; }
