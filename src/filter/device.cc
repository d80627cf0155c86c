// Opening and closing the output device of a session.
//
// The device-open call announces the progress range to the host first; its
// result, like that of the device-close call, is a library number that
// maperror turns into a status code. Every failure is reported to the host
// before its code is returned, except a stop (61) met at close.
#include "ka_xbm2/filter.h"

#include "gdsf_slots.h"
#include "report.h"

using ka::filter::report_error;

// 0 when the device is open and its output begun, else the reported code.
// A device whose begin-output call fails is closed again.
extern "C" uint32_t OpenDevice(FilterSetup *setup) {
    if (!setup || !setup->lpGdsf)
        return FLT_ERR_NO_SESSION;
    const GdsfSession *g = setup->lpGdsf;
    if (setup->lpHost)
        CallGetSet_Status(setup->lpHost->lpfnStatus, setup->lpHost->lpStatusData, STATUS_PROGRESS, 0xFFFFFFFFu,
                          setup->nProgressLow, setup->nProgressHigh, 0, nullptr);

    const int16_t r =
        ka::gdsf::OpenDevice(g, setup->szDeviceArg1, setup->szDeviceArg2, 0, setup->lDeviceParam, setup->lpHost);
    if (r != 0) {
        const uint32_t e = maperror(r, 0);
        if (e != 0)
            report_error(setup, e);
        return e;
    }
    GdsfErrorRecord record{};
    if (const uint32_t e = cgierror(setup, &record); e != 0) {
        report_error(setup, e);
        return e;
    }
    ka::gdsf::BeginOutput(g, setup->szDeviceArg1);
    const uint32_t e = cgierror(setup, &record);
    if (e == 0)
        return 0;
    ka::gdsf::CloseDevice(g);
    report_error(setup, e);
    return e;
}

// Ends the output and closes the device: 12 without a session, else the
// error met at end of output (61 unreported) or the close's mapped number.
extern "C" uint32_t CloseDevice(FilterSetup *setup) {
    if (!setup || !setup->lpGdsf)
        return FLT_ERR_NO_SESSION;
    const GdsfSession *g = setup->lpGdsf;
    ka::gdsf::EndOutput(g);
    GdsfErrorRecord record{};
    const uint32_t e = cgierror(setup, &record);
    if (e != 0 && e != FLT_ERR_STOPPED)
        report_error(setup, e);
    const int16_t r = ka::gdsf::CloseDevice(g);
    if (r == 0)
        return e;
    // A close number that maps to 0 (76) is success and is not reported as
    // an error, as after the device-open call; one that maps to 61 is a stop,
    // returned unreported like the stop met at the end of output.
    const uint32_t m = maperror(r, 2);
    if (m != 0 && m != FLT_ERR_STOPPED)
        report_error(setup, m);
    return m;
}
