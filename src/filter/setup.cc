// The setup record behind a setup handle: creating it with its defaults,
// destroying it, the escapes a host uses to change its options, and taking a
// host's call record (InterpretStructure) over into it at the start of an
// import.
//
// A setup record is one movable block of sizeof(FilterSetup) bytes: the fixed
// fields followed by the 48-byte options area. Records made here carry the
// magic word 0xFFEEDDCC; the escape handler treats a block without it as a
// foreign record and works on a throw-away copy of the options instead.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/filter.h"

#include "setup_text.h"

#include <cstddef>
#include <cstring>

// The layout is a contract with hosts and with the framework's other
// libraries; any drift here breaks them all.
static_assert(offsetof(FilterSetup, dwMagic) == 0);
static_assert(offsetof(FilterSetup, szInputFile) == 4);
static_assert(offsetof(FilterSetup, szSetupName) == 8196);
static_assert(offsetof(FilterSetup, dwSetupOption) == 8212);
static_assert(offsetof(FilterSetup, szDeviceArg1) == 8216);
static_assert(offsetof(FilterSetup, szDeviceArg2) == 8360);
static_assert(offsetof(FilterSetup, szHostText1) == 8520);
static_assert(offsetof(FilterSetup, szHostText2) == 8664);
static_assert(offsetof(FilterSetup, szHostText3) == 8808);
static_assert(offsetof(FilterSetup, nLastError) == 8952);
static_assert(offsetof(FilterSetup, nPercent) == 8956);
static_assert(offsetof(FilterSetup, dwFileSize) == 8960);
static_assert(offsetof(FilterSetup, nProgressLow) == 8964);
static_assert(offsetof(FilterSetup, nProgressHigh) == 8968);
static_assert(offsetof(FilterSetup, lpGdsf) == 8976);
static_assert(offsetof(FilterSetup, lImportReserved) == 8984);
static_assert(offsetof(FilterSetup, szSetupText1) == 8992);
static_assert(offsetof(FilterSetup, szSetupText2) == 9136);
static_assert(offsetof(FilterSetup, szSetupText3) == 9280);
static_assert(offsetof(FilterSetup, lpHost) == 9424);
static_assert(offsetof(FilterSetup, lInterpretReserved) == 9432);
static_assert(offsetof(FilterSetup, lDeviceParam) == 9440);
static_assert(offsetof(FilterSetup, lpInterpret) == 9448);
static_assert(offsetof(FilterSetup, options) == 9456);
static_assert(sizeof(FilterOptions) == FILTER_OPTIONS_SIZE);
static_assert(offsetof(FilterOptions, lpfnHostIO) == 0);
static_assert(offsetof(FilterOptions, lEscapeValue) == 8);
// The options area closes the record: fixed fields, then the options.
static_assert(sizeof(FilterSetup) == offsetof(FilterSetup, options) + FILTER_OPTIONS_SIZE);

static_assert(offsetof(InterpretStructure, hSetup) == 8);
static_assert(offsetof(InterpretStructure, lDeviceParam) == 16);
static_assert(offsetof(InterpretStructure, lpszHostText1) == 24);
static_assert(offsetof(InterpretStructure, lpHost) == 48);
static_assert(offsetof(InterpretStructure, lpHostStream) == 56);
static_assert(offsetof(InterpretStructure, dwFileSize) == 64);
static_assert(offsetof(HostBlock, lpStatusData) == 8);
static_assert(offsetof(HostBlock, lpfnStatus) == 16);
static_assert(offsetof(HostBlock, hInputData) == 48);
static_assert(sizeof(HostBlock) == 56);

namespace {

using ka::filter::copy_text;

constexpr uint32_t kBlockFlags = 0x42;

// Escape codes handled here, before the filter's own handler is asked.
constexpr uint32_t kEscapeHostIO = 81;     // the pointer in `in` is the host I/O routine
constexpr uint32_t kEscapeStoreValue = 82; // `in` points to a 64-bit value to keep
// Codes of the filter's own handler that fill a temporary options area
// from a foreign record, and hand it back.
constexpr uint32_t kEscapeGetOptions = 43;
constexpr uint32_t kEscapePutOptions = 42;
// Both 81 and 82 take exactly one 64-bit word.
constexpr uint32_t kEscapeWordSize = 8;

constexpr int32_t kNoSetup = -7;
constexpr int16_t kStringSetupText3 = 9; // "FILE"
constexpr size_t kFilterNameCut = 10;

FilterSetup *setup_of(HGLOBAL h) { return static_cast<FilterSetup *>(GlobalLock(h)); }

// Escapes 81 and 82 on an options area; other codes go to the filter's own
// handler.
int32_t apply_escape(FilterOptions &options, HGLOBAL h, uint32_t code, uint32_t size, void *in, void *out,
                     int32_t extra) {
    switch (code) {
    case kEscapeHostIO:
        if (size == kEscapeWordSize)
            options.lpfnHostIO = reinterpret_cast<TavHookProc>(in);
        return 0;
    case kEscapeStoreValue:
        if (size == kEscapeWordSize && in)
            std::memcpy(&options.lEscapeValue, in, sizeof options.lEscapeValue);
        return 0;
    default:
        return EscapeSetup(h, code, size, in, out, extra);
    }
}

} // namespace

extern "C" HGLOBAL xCreateSetup(void) {
    const uint32_t size = offsetof(FilterSetup, options) + static_cast<uint32_t>(GetOptionsSize());
    HGLOBAL h = GlobalAlloc(kBlockFlags, size);
    if (!h)
        return nullptr;
    FilterSetup *setup = setup_of(h);
    setup->dwMagic = FILTER_SETUP_MAGIC;
    setup->szSetupText2[0] = '\0';
    xUseDefaultSettings(setup);
    GlobalUnlock(h);
    return h;
}

extern "C" int32_t xDestroySetup(HGLOBAL h) {
    if (!GlobalLock(h))
        return kNoSetup;
    GlobalUnlock(h);
    GlobalFree(h);
    return 0;
}

extern "C" int32_t xEditSetup(void) { return 0; }

extern "C" int32_t xEscapeSetup(HGLOBAL h, uint32_t code, uint32_t size, void *in, void *out, int32_t extra) {
    if (!h)
        return 0;
    FilterSetup *setup = setup_of(h);
    // A block too small to hold a whole record is foreign whatever its first
    // word says: writing its options would run past its end.
    const bool own = setup && GlobalSize(h) >= sizeof(FilterSetup) && setup->dwMagic == FILTER_SETUP_MAGIC;
    int32_t result;
    if (own) {
        result = apply_escape(setup->options, h, code, size, in, out, extra);
    } else {
        // A record not made by xCreateSetup: its options are not ours to
        // change, so the escape works on a copy that the filter's own
        // handler fills and takes back.
        FilterOptions scratch{};
        const uint32_t optionsSize = static_cast<uint32_t>(GetOptionsSize());
        EscapeSetup(h, kEscapeGetOptions, optionsSize, nullptr, &scratch, 0);
        result = apply_escape(scratch, h, code, size, in, out, extra);
        EscapeSetup(h, kEscapePutOptions, optionsSize, &scratch, nullptr, 0);
    }
    GlobalUnlock(h);
    return result;
}

extern "C" int32_t EscapeSetup(HGLOBAL, uint32_t, uint32_t, void *, void *, int32_t) {
    // This filter has no escapes of its own.
    return 0;
}

extern "C" int32_t xUseDefaultSettings(FilterSetup *setup) {
    if (!setup)
        return 0;
    setup->szSetupText1[0] = '\0';
    // The filter name, cut after ten characters, then ".0".
    const size_t nameLength = strnlen(szTA_Filter, sizeof szTA_Filter);
    const size_t kept = nameLength < kFilterNameCut ? nameLength : kFilterNameCut;
    std::memcpy(setup->szSetupName, szTA_Filter, kept);
    std::memcpy(setup->szSetupName + kept, ".0", 3);
    LoadString(reinterpret_cast<intptr_t>(hInst), kStringSetupText3, setup->szSetupText3, sizeof setup->szSetupText3);
    setup->dwSetupOption = 0;
    setup->lImportReserved = 0;
    return tavSetOptions(setup);
}

extern "C" int32_t tavSetOptions(FilterSetup *) {
    // This filter has no option defaults of its own.
    return 1;
}

extern "C" int32_t GetOptionsSize(void) { return FILTER_OPTIONS_SIZE; }

extern "C" void SetInterpretStructure(FilterSetup *setup, InterpretStructure *interpret) {
    if (!setup || !interpret)
        return;
    setup->lpGdsf = nullptr;
    setup->nPercent = 0;
    setup->lpHost = interpret->lpHost;
    setup->lInterpretReserved = 0;
    setup->lDeviceParam = interpret->lDeviceParam;
    setup->lpInterpret = interpret;
    // A null host text leaves the buffer as the last import left it.
    copy_text(setup->szHostText1, interpret->lpszHostText1);
    copy_text(setup->szHostText2, interpret->lpszHostText2);
    copy_text(setup->szHostText3, interpret->lpszHostText3);
    setup->dwFileSize = interpret->dwFileSize;
}
