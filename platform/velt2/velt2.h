// Internals of libvelt2.so, the graphics output library that the filter
// draws through: one Session per C_OpenCGI, the picture it is building, the
// raster the cell arrays land in, the output file, and the error state that
// gdsfInquireError reports.
#ifndef VELT2_VELT2_H
#define VELT2_VELT2_H

#include "atomic_output/atomic_output.h"
#include "ka_xbm2/filter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velt2 {

// The library's error numbers, chosen for what the filter's error mapping
// makes of them: 1 to 19 give 26 (general output error), 21 to 26 give 12
// (no output session), 300 gives 27 (out of memory).
enum ErrorNumber : int16_t {
    kErrBadDevice = 1,  // unknown device name
    kErrFile = 2,       // output file cannot be created, written or renamed
    kErrPicture = 3,    // impossible picture: empty or unsupported geometry or cells
    kErrSequence = 4,   // call out of order (band outside a cell array, ...)
    kErrNoDevice = 21,  // output call without an open device
    kErrNoMemory = 300, // memory ran out (the raster, a row buffer, a trace line, a text)
};

enum class Device { none, png, pbm, trace };

// Device named by text 2 ("png", "pbm", "trace", any case), or chosen by the
// output file's extension when text 2 is empty; none when unknown.
Device parse_device(const char *text2, const std::string &file);

// One palette entry, 0 to 255 each.
struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// A 1-bit raster of colour indices, rows from the top, leftmost pixel in the
// most significant bit, each row (width + 7) / 8 bytes. Bits beyond the
// width stay zero (save in rows a PBM picture reads back from its file,
// whose encoder drops them again). Its size is planned first; the pixels are
// made when a device needs them.
struct Raster {
    int32_t width = 0, height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits; // empty until made

    void plan(int32_t w, int32_t h); // the size, without pixels
    bool allocate();                 // zeroed pixels of the planned size; false when memory fails
    bool made() const { return !bits.empty(); }
    uint8_t *row(int32_t y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t *row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * stride; }
};

// Mapping from virtual device coordinates (the VDC extent) onto the raster,
// through the device viewport (or the extent itself when none was given).
struct Geometry {
    double ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0; // VDC extent
    double vx1 = 0, vy1 = 0, vx2 = 0, vy2 = 0; // device viewport, y growing upward
    int32_t width = 0, height = 0;             // raster size in pixels

    // Raster position of a VDC point: x from the left, y from the top edge.
    void to_raster(double x, double y, double &cx, double &cy) const;
};

// Coordinate slots hold signed 16-bit values in their low bits.
inline int32_t coord(uint64_t slot) { return static_cast<int16_t>(slot & 0xFFFFu); }

// Where a band of cells lands on the raster: the corners P, Q, R in raster
// coordinates and the pixels covered, clipped to the raster's planned size.
struct Placement {
    int16_t error = 0;       // kErrPicture: no cells, or rotated or sheared ones
    bool empty = false;      // nothing of the band lands on the raster
    bool one_to_one = false; // one cell per pixel, the corners on whole pixels
    double px = 0, py = 0, qx = 0, qy = 0, rx = 0, ry = 0;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0; // pixels [x0, x1) x [y0, y1)

    // When the band's rows are whole raster rows, one cell per pixel from
    // the left edge to the right one, none of them clipped: the raster row
    // of its first row. Otherwise -1.
    int32_t whole_rows_from(const Raster &raster, int32_t columns, int32_t rows) const;
};
Placement place_cells(const Raster &raster, const Geometry &geometry, const GdsfCellPoints &points, int32_t columns,
                      int32_t rows);

// Draws one band of 1-bit cells (data, not null) into the raster, where
// place_cells placed it without an error and not empty; 0 or an error
// number.
int16_t draw_cells(Raster &raster, const Placement &at, int32_t columns, int32_t rows, const uint8_t *data);

// Bytes per band row as the filter lays them out.
inline size_t band_stride(int32_t columns) { return ((static_cast<size_t>(columns) + 7) / 8 + 3) & ~size_t{3}; }

// Encoders; false when writing fails (errno then tells why, or is 0 when
// the encoder itself gave up), std::bad_alloc when their memory cannot be
// made. The PBM encoder takes a raster whose pixels were never made as all
// index 0.
struct PictureInfo {
    const Raster *raster;
    Rgb index0, index1;      // colours of the two raster values
    double metres_per_pixel; // 0 when unknown
};
bool write_png(FILE *fp, const PictureInfo &picture);
bool write_pbm(FILE *fp, const PictureInfo &picture);

// How PBM rows come from raster values (1 is black in PBM): as they are, each
// bit inverted, or all white or all black when both colours look alike.
enum class PbmRows { copy, invert, white, black };
PbmRows pbm_rows(const Rgb &index0, const Rgb &index1);

// Binary PBM (P4) written from rows of cells: the header, then each row of
// (width + 7) / 8 bytes, its bits past the width zero. The bytes are staged
// in a buffer of its own and go to the stream in large writes.
class PbmEncoder {
public:
    // Stages the header of a width x height picture (both at least 1).
    void begin(int32_t width, int32_t height);
    // Stages n rows taken from cells, rows of cell_stride bytes with the
    // leftmost cell in the top bit (null: rows of index 0), converted as mode
    // says. False when writing fails; std::bad_alloc when the staging buffer
    // cannot be made.
    bool put_rows(FILE *fp, const uint8_t *cells, size_t cell_stride, int32_t n, PbmRows mode);
    // Writes out what is staged; false when writing fails.
    bool flush(FILE *fp);
    size_t header_size() const { return header_size_; }

private:
    void stage_header();

    std::vector<uint8_t> buf_; // made with the first rows
    size_t used_ = 0;
    size_t total_ = 0; // bytes of the whole file
    char header_[32] = {};
    size_t header_size_ = 0, row_bytes_ = 0;
    bool header_staged_ = false; // the header is in buf_ or written
    uint8_t last_mask_ = 0xFF;   // the bits of a row's last byte inside the width
};

// The output file: written into a temporary file beside its target and put
// in place only when complete, so a failure never leaves a partial file
// under the output name; a FIFO or a device is written as it stands
// (atomic_output.h).
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { close(); }

    // False, with errno set, when the file cannot be made.
    bool create(const std::string &name);
    FILE *stream() const { return fp_; }
    // Written straight into the named file (a FIFO, a device): what was
    // written cannot be read back.
    bool direct() const { return out_.direct(); }
    bool is_open() const { return fp_ != nullptr; } // created and not yet committed
    // Writes out what is buffered and puts the file in place; false, with
    // errno set (and nothing left behind), on failure. The committed file
    // stays open for append() until close().
    bool commit();
    // Adds text at the end of the committed file.
    bool append(const char *text, size_t n);
    // Closes the file; what was not committed is dropped.
    void close();

private:
    atomic_output::Output out_;
    FILE *fp_ = nullptr; // over a duplicate of out_'s descriptor, until commit
};

// Test-only error injection, read from the environment variable
// VELT2_INJECT when a session opens (see README.md). Never set in normal use.
struct Injection {
    int32_t slot = -1;
    bool as_result = false; // replace the slot's result rather than leave an error pending
    int16_t number = 0, qualifier = 0;
    int32_t nth = 0; // 0: every call; n: only the n-th call of the slot
    int32_t calls = 0;
};
std::vector<Injection> parse_injections(const char *spec);

struct LibLink {
    SharedLib *lpLib; // set by the filter right after C_OpenCGI
};

enum class Stage { none, description, body, ended };

struct Session {
    LibLink *lpLink = &link; // first word: the filter reaches lpLink->lpLib
    LibLink link{};

    std::array<std::string, 3> host_texts;
    Device device = Device::none;
    bool device_open = false;
    bool output_begun = false;
    std::string file_name;
    OutputFile file;
    bool trace_committed = false; // the trace is in place, open for the session's last line

    int16_t failure = 0; // a real failure: nothing will be written
    bool pending = false;
    GdsfErrorRecord error{};

    Stage stage = Stage::none;
    int32_t pictures = 0;
    bool picture_written = false; // PNG or PBM: the picture is in the file
    bool have_extent = false, have_viewport = false;
    int32_t extent[4] = {}, viewport[4] = {};
    int32_t scaling_mode = 0;
    double scaling_factor = 0;
    std::array<Rgb, 256> palette{};
    Geometry geometry;
    Raster raster;
    bool in_cell_array = false;
    // PBM device: while `streaming`, the raster is not made and the output
    // file holds the header and raster rows [0, streamed_rows), converted as
    // streamed_mode says (pictures.cc).
    PbmEncoder pbm;
    bool streaming = false;
    int32_t streamed_rows = 0;
    PbmRows streamed_mode = PbmRows::copy;

    SharedLib *bound = nullptr; // lpLib as C_GetGDSFAddr found it; registry lock only
    Session *next = nullptr;    // registry list; registry lock only

    std::string trace; // one line per call (trace device)
    std::vector<Injection> injections;
    FILE *log = nullptr; // VELT2_TRACE: every line of the session, as it happens

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        if (log)
            std::fclose(log);
    }

    // Leaves an error pending (the first one stays until cleared). Only the
    // test injections raise without failing.
    void raise(int16_t number, int16_t qualifier = 0);
    // The library's own errors: raise, and write nothing for this output,
    // since the picture is not what was asked for.
    void fail(int16_t number);
    // The output file cannot be created, written or put in place
    // (kErrFile); `error` is the system's reason (an errno value, 0 when
    // there is none), kept for C_OutputErrno when it is the output's first
    // failure.
    void fail_file(int error);
};

// The system's reason for the failure of the latest output of the calling
// thread (C_OutputErrno): cleared when a session opens and when an output
// begins, set by Session::fail_file.
void set_output_errno(int error);
int output_errno();

// Registry of live sessions: every slot checks its session against it. A
// session is used by one thread at a time; the registry by all of them.
Session *open_session();
Session *find_session(void *p);
Session *bind_session(void *p); // find_session, and take over the filter's record
void close_session(Session *s);
void close_sessions_of(SharedLib *lib); // sessions bound to that record

// The table of at least GDSF_TABLE_MIN_SLOTS slots.
GdsfProc *slot_table();

// What the test-only injections make of one call of a slot (counts the
// call); apply() leaves the injected error pending.
struct Injected {
    bool forced = false; // the slot returns result instead of its own
    int32_t result = 0;
    bool pending = false;
    int16_t number = 0, qualifier = 0;
};
Injected injected(Session *s, int32_t slot);
void apply(Session *s, const Injected &inj);

// Trace lines are kept while the device may still turn out to be the trace
// device (before the device opens, or when it is the trace device), and
// always go to the diagnostic log when one is open.
inline bool keeps_trace(const Session *s) { return s->device == Device::trace || s->device == Device::none; }
inline bool tracing(const Session *s) { return keeps_trace(s) || s->log; }
inline void record(Session *s, const std::string &line) {
    if (s->log) {
        std::fputs(line.c_str(), s->log);
        std::fputc('\n', s->log);
        std::fflush(s->log);
    }
    if (keeps_trace(s))
        s->trace += line + "\n";
}
inline std::string with_result(const std::string &line, intptr_t result) {
    return line + " -> " + std::to_string(result);
}

// Records the line that make() builds, which is built only when someone
// keeps it. When memory runs out on the way the line is lost; if it belonged
// to the trace device's output, that output fails (kErrNoMemory) and the
// answer is false. (A line lost from the diagnostic log alone fails
// nothing.)
template <typename Make> bool note(Session *s, Make &&make) noexcept {
    if (!tracing(s))
        return true;
    try {
        record(s, make());
        return true;
    } catch (...) {
        if (!keeps_trace(s))
            return true;
        s->fail(kErrNoMemory);
        return false;
    }
}

// Runs a slot's work on its session, so that no exception leaves the
// library: memory running out anywhere in it fails the output with
// kErrNoMemory, and the slot returns `failed`. A call with an unknown
// session does nothing and returns 0.
template <typename R, typename Work> R guarded(void *p, R failed, Work &&work) noexcept {
    Session *s = find_session(p);
    if (!s)
        return 0;
    try {
        return work(s);
    } catch (...) {
        s->fail(kErrNoMemory);
        return failed;
    }
}

// Drawing a band of cells and writing the finished picture (pictures.cc):
// 0 or an error number; with kErrFile, errno tells why.
int16_t put_band(Session *s, const GdsfCellPoints &points, int32_t columns, int32_t rows, const uint8_t *data);
int16_t write_picture(Session *s);
// Forgets the picture's pixels and whatever was streamed of them.
void drop_pixels(Session *s);

// Device, output and session slots (device.cc).
int32_t slot_open_device(void *p, const char *text1, const char *text2, int32_t zero, int64_t param, HostBlock *host);
intptr_t slot_begin_output(void *p, const char *text);
intptr_t slot_end_output(void *p);
int32_t slot_close_device(void *p);
int32_t slot_close_session(void *p);
intptr_t slot_set_host_texts(void *p, const char *t1, const char *t2, const char *t3);

// Trace formatting (trace.cc).
namespace trace {
std::string text(const char *s);
std::string number(double d);
std::string rect(const GdsfRect *r);
std::string points(const GdsfCellPoints *p);
std::string dims(const GdsfCellDims *d);
std::string color(const GdsfColor *c);
std::string colors(const GdsfColor *c, int32_t count);
std::string rows(const uint8_t *data, const GdsfCellDims *d);
} // namespace trace

} // namespace velt2

#endif
