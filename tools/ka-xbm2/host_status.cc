// The status callback of ka-xbm2 and the texts it shows for each code.
//
//   kind      code                 meaning                  answer
//   PROGRESS  STATUS_CODE_RANGE    progress range (a to b)  ignored
//   PROGRESS  STATUS_CODE_PERCENT  progress, a percent      1 after Ctrl-C: a stop request
//   QUESTION  FLT_ERR_STOPPED      confirm the stop request 1 after Ctrl-C
//   MESSAGE   any                  message                  0
//   QUESTION  any                  yes/no question          0 (no)
//   ERROR     any                  error report             0 (kept, shown at the end)
#include "host_status.h"

#include "ka_xbm2/types.h"
#include "ka_xbm2/xbm.h"

#include <csignal>
#include <cstdio>
#include <new>

namespace ka::tools::xbm2 {

namespace {

// The handler gets no pointer to an object, so the flag is global and shared by every HostStatus.
// This type is what a signal handler may portably write; volatile makes each test read it afresh.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

} // namespace

std::string status_text(uint32_t code) {
    switch (code) {
    case FLT_OK:
        return "done";
    case FLT_ERR_INPUT_OPEN:
        return "the input could not be opened";
    case FLT_ERR_DEVICE_NOT_READY:
        return "the output device is not ready";
    case FLT_ERR_NO_SESSION:
        return "the output device is not open or could not be closed";
    case FLT_ERR_OUTPUT_CALL:
        return "the output library rejected a drawing call";
    case FLT_ERR_DEVICE_FAILED:
        return "the output library reported a device failure";
    case FLT_ERR_DEVICE_OPEN:
        return "the output device could not be opened";
    case FLT_ERR_DEVICE_UNSUPPORTED:
        return "the output device cannot do what was asked";
    case FLT_ERR_END_OF_INPUT:
        return "the input ended too early";
    case FLT_ERR_OUTPUT_RESOURCES:
        return "the output library ran out of resources";
    case FLT_ERR_OUTPUT_TOO_LARGE:
        return "the picture is too large for the output device";
    case FLT_ERR_OUTPUT:
        return "the output failed (unknown device, unwritable file or impossible picture)";
    case FLT_ERR_NO_MEMORY:
        return "out of memory";
    case FLT_ERR_STOPPED:
        return "stopped on request";
    case FLT_ERR_OUTPUT_BUSY:
        return "the output library is busy";
    case INFO_NOT_STORED:
        return "the information record cannot hold the value";
    case INFO_BAD_VALUE:
        return "no width and height found: not an XBM picture";
    case INFO_BAD_SIZE:
        return "the information record has an invalid size";
    // A code without a text still shows its number: 9999, if no case has it, gives "error 9999".
    default:
        return "error " + std::to_string(code);
    }
}

int32_t HostStatus::callback(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t,
                             intptr_t *) noexcept {
    auto *status = static_cast<HostStatus *>(data);
    try {
        // Storing an error or building a text can allocate. Only bad_alloc is caught: any other
        // exception would end the program, since the function is noexcept.
        return status->on_status(kind, code, a, b);
    } catch (const std::bad_alloc &) {
        status->lost_report_ = true;
        return 0;
    }
}

int32_t HostStatus::on_status(int32_t kind, uint32_t code, uint32_t a, uint32_t b) {
    switch (kind) {
    case STATUS_PROGRESS:
        if (code == STATUS_CODE_RANGE) {
            low_ = static_cast<int32_t>(a);
            high_ = static_cast<int32_t>(b);
            return 0;
        }
        // A byte counter, once set, takes precedence over the percentage.
        if (bar_ && bytes_read_)
            draw_count(bytes_read_());
        else if (bar_)
            draw(static_cast<int32_t>(a));
        // Stored after drawing, because draw() compares the new value with the old one to skip a
        // repeat. It is kept without a bar too, for progress_text().
        percent_ = static_cast<int32_t>(a);
        return g_interrupted ? 1 : 0;
    case STATUS_QUESTION:
        if (code == FLT_ERR_STOPPED) {
            if (!g_interrupted)
                return 0;
            // Set only at the confirmation, not at the key press: an import that ends before this
            // question leaves stopped() false while interrupted() is true.
            stopped_ = true;
            return 1;
        }
        clear_bar();
        std::fprintf(stderr, "ka-xbm2: question: %s (answered no)\n", status_text(code).c_str());
        return 0;
    case STATUS_MESSAGE:
        clear_bar();
        std::fprintf(stderr, "ka-xbm2: note: %s\n", status_text(code).c_str());
        return 0;
    case STATUS_ERROR:
        // Shown when the call returns, with the input's name.
        errors_.push_back(code);
        return 0;
    default:
        return 0;
    }
}

void HostStatus::draw(int32_t percent) {
    if (drawn_ && percent == percent_)
        return;
    // An empty or reversed range counts as 100 wide, which also keeps the divisions below from
    // dividing by zero.
    const int32_t span = high_ > low_ ? high_ - low_ : 100;
    int32_t p = percent - low_;
    p = p < 0 ? 0 : p > span ? span : p;
    constexpr int kWidth = 40;
    // With a range of 50 to 100 and percent 75, p is 25 and span 50: 20 of the 40 cells are filled
    // and 50% is shown. The 64-bit product cannot overflow.
    const int filled = static_cast<int>(int64_t{p} * kWidth / span);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(int64_t{p} * 100 / span));
    std::fflush(stderr);
    drawn_ = true;
}

void HostStatus::draw_count(int64_t bytes) {
    if (drawn_ && bytes == shown_bytes_)
        return;
    std::fprintf(stderr, "\r%lld bytes read", static_cast<long long>(bytes));
    std::fflush(stderr);
    shown_bytes_ = bytes;
    drawn_ = true;
}

std::string HostStatus::progress_text() const {
    if (bytes_read_)
        return "after " + std::to_string(bytes_read_()) + " bytes of the input";
    return "at " + std::to_string(percent_) + "%";
}

// Called before a message so that it starts on an empty line. The escape sequence erases to the
// end of the line, and is written only if something was drawn, so redirected output without a bar
// stays free of it.
void HostStatus::clear_bar() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void HostStatus::finish() { clear_bar(); }

void HostStatus::catch_interrupt() {
    // Cleared before the handler is installed: clearing it afterwards could lose a Ctrl-C that had
    // just arrived.
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    // Without SA_RESTART a blocked read returns EINTR. The host's I/O routine then reads again, so
    // the stop waits for the next progress report.
    sa.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

// Restores the default action but leaves the flag, so interrupted() still answers for the import
// just ended.
void HostStatus::release_interrupt() { std::signal(SIGINT, SIG_DFL); }

bool HostStatus::interrupted() const { return g_interrupted != 0; }

} // namespace ka::tools::xbm2
