// ImportFile: the "ImportFile" entry point of the filter's table.
//
// It takes the host's call record over into the setup record named by it,
// stores the device texts and the input name, and runs the import driver,
// whose status it returns unchanged.
//
//   argument    stored in        used as
//   deviceArg2  szDeviceArg2     the second text of the device-open call
//   deviceArg1  szDeviceArg1     the first text of the device-open call and
//                                the text of the begin-output call
//   inputFile   szInputFile      the input file's name ("" for memory input)
//
// Each text is cut so that it and its terminator fit its buffer; a null
// text leaves its buffer as it was.
#include "ka_xbm2/compat.h"
#include "ka_xbm2/filter.h"
#include "ka_xbm2/xbm.h"

#include "filter/setup_text.h"

using ka::filter::copy_text;

extern "C" uint32_t ImportFile(intptr_t /*reserved*/, const char *deviceArg2, const char *deviceArg1,
                               const char *inputFile, InterpretStructure *interpret) {
    // A host always supplies a setup handle and a host block; without them
    // there is no record to work in and no one to report to, so the import
    // does not start and the input counts as not opened.
    if (interpret == nullptr || interpret->lpHost == nullptr)
        return FLT_ERR_INPUT_OPEN;
    FilterSetup *setup = static_cast<FilterSetup *>(GlobalLock(interpret->hSetup));
    if (setup == nullptr)
        return FLT_ERR_INPUT_OPEN;

    SetInterpretStructure(setup, interpret);
    setup->nProgressLow = 0;
    setup->nProgressHigh = 100;
    copy_text(setup->szDeviceArg2, deviceArg2);
    copy_text(setup->szDeviceArg1, deviceArg1);
    copy_text(setup->szInputFile, inputFile);
    setup->lImportReserved = 0;

    const uint32_t status = kaxbm(setup);
    GlobalUnlock(interpret->hSetup);
    return status;
}
