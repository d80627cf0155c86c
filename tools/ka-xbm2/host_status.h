// ka-xbm2's status callback: a progress bar on a terminal, Ctrl-C as a stop
// request that the filter confirms, and readable texts for the codes that
// the filter reports (it sends codes only, never texts).
//
// The filter's percentage needs the input's length, which a pipe read
// through the host's I/O routine does not have: the filter then reports 0%
// at every row, and the host shows how many bytes of the input have been
// read instead.
#ifndef KA_TOOLS_XBM2_HOST_STATUS_H
#define KA_TOOLS_XBM2_HOST_STATUS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ka::tools::xbm2 {

// The text for a filter status code or an information-query result.
std::string status_text(uint32_t code);

class HostStatus {
public:
    // bar: draw a progress bar on standard error.
    explicit HostStatus(bool bar) : bar_(bar) {}

    // The StatusProc; data is the HostStatus. The library calls it, so
    // nothing is thrown out of it: a report that memory could not take is
    // noted (lost_report), and the call answers as to go on.
    static int32_t callback(void *data, int32_t kind, uint32_t code, uint32_t a, uint32_t b, uint32_t c,
                            intptr_t *args) noexcept;

    // The input's length is unknown: progress is shown as the count of
    // bytes that bytes_read() gives, instead of the filter's percentage.
    void count_bytes(std::function<int64_t()> bytes_read) { bytes_read_ = std::move(bytes_read); }

    // Shows a count of bytes read (as the input is read before the import).
    void show_bytes_read(int64_t bytes) {
        if (bar_)
            draw_count(bytes);
    }

    // Ctrl-C asks the running import to stop (a second one ends the program).
    void catch_interrupt();
    void release_interrupt();

    // Removes the progress bar from the terminal.
    void finish();

    // True when the filter stopped on the user's request.
    bool stopped() const { return stopped_; }
    // True when Ctrl-C was pressed during the import, stopped or not.
    bool interrupted() const;
    // How far the import went, for a message: "at 42%", or "after 1234
    // bytes of the input" when the length is unknown.
    std::string progress_text() const;
    const std::vector<uint32_t> &errors() const { return errors_; }
    // True when memory ran out while a report was taken: an error may be
    // missing from errors().
    bool lost_report() const { return lost_report_; }

private:
    int32_t on_status(int32_t kind, uint32_t code, uint32_t a, uint32_t b);
    void draw(int32_t percent);
    void draw_count(int64_t bytes);
    void clear_bar();

    bool bar_;
    bool drawn_ = false;
    bool stopped_ = false;
    int32_t percent_ = 0;
    int32_t low_ = 0, high_ = 100;
    std::function<int64_t()> bytes_read_;
    int64_t shown_bytes_ = -1;
    std::vector<uint32_t> errors_;
    bool lost_report_ = false;
};

} // namespace ka::tools::xbm2

#endif
