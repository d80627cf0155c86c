// The status callback of ka-xbm2 and the texts it shows for each code.
//
//   kind  code  meaning                        answer
//   0     -1    progress range (a to b)        ignored
//   0     0     progress, a percent            1 after Ctrl-C: a stop request
//   2     61    confirm the stop request       1 after Ctrl-C
//   1     any   message                        0
//   2     any   yes/no question                0 (no)
//   3     any   error report                   0 (kept, shown at the end)
#include "host_status.h"

#include <csignal>
#include <cstdio>

namespace ka::tools::xbm2 {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

} // namespace

std::string status_text(uint32_t code) {
    switch (code) {
    case 0:
        return "done";
    case 7:
        return "the input could not be opened";
    case 9:
        return "the output device is not ready";
    case 12:
        return "the output device is not open or could not be closed";
    case 13:
        return "the output library rejected a drawing call";
    case 14:
        return "the output library reported a device failure";
    case 15:
        return "the output device could not be opened";
    case 19:
        return "the output device cannot do what was asked";
    case 21:
        return "the input ended too early";
    case 23:
        return "the output library ran out of resources";
    case 25:
        return "the picture is too large for the output device";
    case 26:
        return "the output failed (unknown device, unwritable file or impossible picture)";
    case 27:
        return "out of memory";
    case 61:
        return "stopped on request";
    case 65:
        return "the output library is busy";
    case 17921:
        return "the information record cannot hold the value";
    case 17922:
        return "no width and height found: not an XBM picture";
    case 17923:
        return "the information record has an invalid size";
    default:
        return "error " + std::to_string(code);
    }
}

int32_t HostStatus::callback(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t,
                             intptr_t *) {
    return static_cast<HostStatus *>(data)->on_status(kind, code, a, b);
}

int32_t HostStatus::on_status(int32_t kind, uint32_t code, uint32_t a, uint32_t b) {
    switch (kind) {
    case 0:
        if (code == 0xFFFFFFFFu) {
            low_ = static_cast<int32_t>(a);
            high_ = static_cast<int32_t>(b);
            return 0;
        }
        if (bar_)
            draw(static_cast<int32_t>(a));
        percent_ = static_cast<int32_t>(a);
        return g_interrupted ? 1 : 0;
    case 2:
        if (code == 61) {
            if (!g_interrupted)
                return 0;
            stopped_ = true;
            return 1;
        }
        clear_bar();
        std::fprintf(stderr, "ka-xbm2: question: %s (answered no)\n", status_text(code).c_str());
        return 0;
    case 1:
        clear_bar();
        std::fprintf(stderr, "ka-xbm2: note: %s\n", status_text(code).c_str());
        return 0;
    case 3:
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
    const int32_t span = high_ > low_ ? high_ - low_ : 100;
    int32_t p = percent - low_;
    p = p < 0 ? 0 : p > span ? span : p;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(int64_t{p} * kWidth / span);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(int64_t{p} * 100 / span));
    std::fflush(stderr);
    drawn_ = true;
}

void HostStatus::clear_bar() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void HostStatus::finish() { clear_bar(); }

void HostStatus::catch_interrupt() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void HostStatus::release_interrupt() { std::signal(SIGINT, SIG_DFL); }

bool HostStatus::interrupted() const { return g_interrupted != 0; }

} // namespace ka::tools::xbm2
