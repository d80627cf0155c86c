// The status protocol with the host: progress, stop requests and their
// confirmation, messages, questions and error reports.
//
// Everything goes through the host's one status callback (HostBlock's
// lpfnStatus). The filter sends codes, classes and argument words, never
// texts; without a callback it runs silently and cannot be stopped.
#include "ka_xbm2/filter.h"

#include "gdsf_slots.h"
#include "report.h"

#include <cstdarg>

namespace {

constexpr int kArgWords = 10;

StatusProc status_proc(const FilterSetup *setup) {
    return setup && setup->lpHost ? setup->lpHost->lpfnStatus : nullptr;
}

// Sends a variadic report: the ten words that follow its code go to the
// host as a report of the given kind. C cannot tell how many the caller
// passed: outside callers pass all ten.
uint32_t send_report(FilterSetup *setup, uint32_t code, int32_t kind, va_list ap) {
    intptr_t words[kArgWords];
    for (int i = 0; i < kArgWords; ++i)
        words[i] = va_arg(ap, intptr_t);
    return err_hand(setup, code, kind, words);
}

} // namespace

namespace ka::filter {

uint32_t message_class(uint32_t code) {
    switch (code) {
    case 9:
    case 56:
    case 60:
    case 4867:
        return 1;
    case 57:
    case 59:
    case 527:
    case 775:
    case 784:
        return 2;
    default:
        return 0;
    }
}

uint32_t report_error(FilterSetup *setup, uint32_t code) {
    intptr_t words[kArgWords] = {};
    return err_hand(setup, code, STATUS_ERROR, words);
}

} // namespace ka::filter

// Calls proc and applies the confirmation rule: a progress report (kind 0,
// code 0) answered non-zero is a stop request, which the host is asked to
// confirm (kind 2, code 61); the confirmation's answer is then the result.
// 0 when proc is null.
extern "C" int32_t CallGetSet_Status(StatusProc proc, void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b,
                                     uint32_t c, intptr_t *args) {
    if (!proc)
        return 0;
    const int32_t r = proc(data, kind, code, a, b, c, args);
    if (r == 0)
        return 0;
    if (kind != STATUS_PROGRESS || code != 0)
        return r;
    intptr_t zeros[kArgWords] = {};
    return proc(data, STATUS_QUESTION, FLT_ERR_STOPPED, 0, 0, 0, zeros);
}

// Sends a progress report of nPercent; 61 when the host asked to stop and
// confirmed it (nLastError is then cleared), else 0.
extern "C" uint32_t esc_chk(FilterSetup *setup) {
    StatusProc proc = status_proc(setup);
    if (!proc)
        return 0;
    if (CallGetSet_Status(proc, setup->lpHost->lpStatusData, STATUS_PROGRESS, 0, static_cast<uint32_t>(setup->nPercent),
                          0, 0, nullptr) == 0)
        return 0;
    setup->nLastError = 0;
    return FLT_ERR_STOPPED;
}

// The poll made after every row: a stop request first, then an error the
// output library holds, which is mapped, cleared and returned.
extern "C" uint32_t chk_esc(FilterSetup *setup) {
    if (esc_chk(setup) != 0)
        return FLT_ERR_STOPPED;
    GdsfErrorRecord record{};
    const uint32_t e = cgierror(setup, &record);
    if (e == 0)
        return 0;
    ka::gdsf::ClearError(setup->lpGdsf);
    return e;
}

// Asks the output library for a pending error: 0 when none is pending,
// else the mapped status code; record receives the library's numbers. With
// no open session nothing can be pending.
extern "C" uint32_t cgierror(FilterSetup *setup, GdsfErrorRecord *record) {
    GdsfErrorRecord local{};
    if (!record)
        record = &local;
    if (!setup || !setup->lpGdsf)
        return 0;
    int32_t flag = 0;
    ka::gdsf::InquireError(setup->lpGdsf, 1, &flag, record);
    if (flag == 0)
        return 0;
    return maperror(record->nNumber, record->nQualifier);
}

extern "C" void set_err(FilterSetup *setup, uint32_t code) {
    if (setup)
        setup->nLastError = code;
}

// Sends a report of the given kind with the code's class; 61 when the host
// answered non-zero, else 0 (also when there is no callback).
extern "C" uint32_t err_hand(FilterSetup *setup, uint32_t code, int32_t kind, intptr_t *args) {
    const uint32_t cls = ka::filter::message_class(code);
    StatusProc proc = status_proc(setup);
    if (!proc)
        return 0;
    const int32_t r = CallGetSet_Status(proc, setup->lpHost->lpStatusData, kind, code, 0, 0, cls, args);
    return r != 0 ? FLT_ERR_STOPPED : 0;
}

extern "C" uint32_t message(FilterSetup *setup, uint32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    const uint32_t r = send_report(setup, code, STATUS_MESSAGE, ap);
    va_end(ap);
    return r;
}

extern "C" uint32_t ask_yesno(FilterSetup *setup, uint32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    const uint32_t r = send_report(setup, code, STATUS_QUESTION, ap);
    va_end(ap);
    return r;
}

extern "C" uint32_t tavgen_error(FilterSetup *setup, uint32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    const uint32_t r = send_report(setup, code, STATUS_ERROR, ap);
    va_end(ap);
    return r;
}
