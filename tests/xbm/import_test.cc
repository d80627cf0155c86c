// Whole imports through the entry table against a recording output library:
// the exact stream of output calls and values, the bands and their bytes,
// progress and stop, every input route and the failure paths.
#include "support/child_process.h"
#include "support/import_host.h"
#include "support/text_hook.h"

#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace ka_test;

namespace {

typedef const char *(*LogFn)();
typedef void (*ResetFn)();
typedef void (*FailFn)(int, int, int16_t, int16_t);
typedef void (*ResultsFn)(int32_t, int32_t);

class ImportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lib_ = new Library(KA_RECORDER_DIR); }
    static void TearDownTestSuite() { delete lib_; }

    void SetUp() override {
        ASSERT_TRUE(lib_->ok());
        recorder_ = dlopen(KA_RECORDER_DIR "/libvelt2.so", RTLD_NOW | RTLD_NOLOAD);
        if (!recorder_)
            recorder_ = dlopen(KA_RECORDER_DIR "/libvelt2.so", RTLD_NOW);
        ASSERT_NE(recorder_, nullptr);
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
    }
    void TearDown() override {
        dlclose(recorder_);
        for (const std::string &p : temps_)
            unlink(p.c_str());
    }
    std::vector<std::string> log() const {
        std::istringstream in(reinterpret_cast<LogFn>(dlsym(recorder_, "recorder_log"))());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    void fail_after(int slot, int skip, int16_t number, int16_t qualifier = 0) {
        reinterpret_cast<FailFn>(dlsym(recorder_, "recorder_fail_after"))(slot, skip, number, qualifier);
    }
    void device_results(int32_t open, int32_t close) {
        reinterpret_cast<ResultsFn>(dlsym(recorder_, "recorder_device_results"))(open, close);
    }
    void log_rows(bool on) { reinterpret_cast<void (*)(int)>(dlsym(recorder_, "recorder_log_rows"))(on); }
    std::string file(const std::string &text) {
        temps_.push_back(write_temp(text));
        return temps_.back();
    }
    // The log without the per-row error queries.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const std::string &l : log())
            if (l != "InquireError 1")
                out.push_back(l);
        return out;
    }
    static size_t count(const std::vector<std::string> &v, const std::string &prefix) {
        size_t n = 0;
        for (const std::string &s : v)
            n += s.rfind(prefix, 0) == 0;
        return n;
    }

    static Library *lib_;
    void *recorder_ = nullptr;
    std::vector<std::string> temps_;
};

Library *ImportTest::lib_ = nullptr;

const std::string kSmall = "#define s_width 16\n#define s_height 2\nstatic char s_bits[] = {\n"
                           "0x13, 0x00, 0x15, 0x00};\n";

std::vector<std::string> opening(const std::string &out, int w, int h) {
    const std::string ext = std::to_string(w) + " " + std::to_string(h);
    return {"SetHostTexts [t1] [t2] [t3]",
            "OpenDevice [" + out + "] [] 0 0",
            "InquireError 1",
            "BeginOutput [" + out + "]",
            "InquireError 1",
            "SetVdcType 0",
            "BeginPicture PICTURE 1",
            "InquireError 1",
            "VdcExtent 0 0 " + ext,
            "ScalingMode 1 0.26458333333333328",
            "DeviceViewport 0 0 " + ext,
            "BeginPictureBody",
            "InquireError 1",
            "ColorTable 0 2 255,255,255 0,0,0"};
}

TEST_F(ImportTest, SmallPictureCallStream) {
    Import imp(*lib_);
    EXPECT_EQ(imp.run(file(kSmall)), 0u);
    std::vector<std::string> want = opening("out.trace", 16, 2);
    want.push_back("BeginCellArray (0,2) (16,0) (16,2) 16x2 65535 0 1 3 0 2 16 0");
    want.push_back("InquireError 1");
    want.push_back("InquireError 1");
    want.push_back("CellArrayBand (0,2) (16,0) (16,2) 16x2 65535 1 0 2 C8000000A8000000");
    for (const char *l : {"EndCellArray", "EndPicture", "EndOutput", "InquireError 1", "CloseDevice", "CloseSession"})
        want.push_back(l);
    EXPECT_EQ(log(), want);

    // The progress range, then one report per row: 88 bytes, the first row
    // ends after byte 74, the second after the closing brace at 86.
    const std::vector<StatusReport> status = {{0, 0xFFFFFFFFu, 0, 100, 0}, {0, 0, 84, 0, 0}, {0, 0, 97, 0, 0}};
    EXPECT_EQ(imp.status.reports(), status);
}

TEST_F(ImportTest, TallPictureIsSentInBands) {
    log_rows(false);
    std::string text = "#define t_width 64\n#define t_height 10000\nstatic char t_bits[] = {\n";
    for (int i = 0; i < 64 * 10000 / 8; ++i)
        text += "0xff,";
    text += "};\n";
    Import imp(*lib_);
    EXPECT_EQ(imp.run(file(text)), 0u);
    const std::vector<std::string> got = calls();
    std::vector<std::string> bands;
    for (const std::string &l : got)
        if (l.rfind("CellArrayBand", 0) == 0)
            bands.push_back(l);
    const std::vector<std::string> want = {
        "CellArrayBand (0,10000) (64,5905) (64,10000) 64x4095 65535 1 5905 4095 ",
        "CellArrayBand (0,5905) (64,1810) (64,5905) 64x4095 65535 1 1810 4095 ",
        "CellArrayBand (0,1810) (64,0) (64,1810) 64x1810 65535 1 0 1810 ",
    };
    EXPECT_EQ(bands, want);
    EXPECT_EQ(count(log(), "InquireError"), 10000u + 5);
    const std::vector<uint32_t> p = imp.status.percents();
    ASSERT_EQ(p.size(), 10000u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(p.back(), 99u); // the closing brace is still unread
}

// Rows from the recorded band bytes of a small picture.
std::string band_bytes(const std::vector<std::string> &log) {
    for (const std::string &l : log)
        if (l.rfind("CellArrayBand", 0) == 0)
            return l.substr(l.rfind(' ') + 1);
    return "";
}

TEST_F(ImportTest, DataForms) {
    const std::string head = "#define a_width 16\n#define a_height 2\n";
    const struct {
        std::string decl_and_data;
        const char *rows;
    } cases[] = {
        {"static char a_bits[] = {0x13,0x00,0x15,0x00};", "C8000000A8000000"},
        // Qualifiers do not shift the picture.
        {"static unsigned char a_bits[] = {0x13,0x00,0x15,0x00};", "C8000000A8000000"},
        {"static const unsigned char a_bits[] = {0x13,0x00,0x15,0x00};", "C8000000A8000000"},
        // X10: one 16-bit token per row here, low byte first.
        {"static short a_bits[] = {0x0013,0x8015};", "C8000000A8010000"},
        {"static unsigned short a_bits[] = {0x0013,0x8015};", "C8000000A8010000"},
        // Single-digit constants; upper-case digits; too few tokens.
        {"static char a_bits[] = {0x1,0xF,0XAB};", "80F00000D5000000"},
        {"static char a_bits[] = {0xff};", "FF00000000000000"},
    };
    for (const auto &c : cases) {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        Import imp(*lib_);
        EXPECT_EQ(imp.run(file(head + c.decl_and_data)), 0u);
        EXPECT_EQ(band_bytes(log()), c.rows) << c.decl_and_data;
    }
}

TEST_F(ImportTest, X10RowsPadTo16Bits) {
    // Width 20: 3 bytes per row, two tokens per row; the second token's high
    // byte is padding and must not reach the buffer.
    Import imp(*lib_);
    const std::string text = "#define g_width 20\n#define g_height 2\nstatic short g_bits[] = {\n"
                             " 0xaaaa,0xff0a,0x5555,0x0005};\n";
    EXPECT_EQ(imp.run(file(text)), 0u);
    EXPECT_EQ(band_bytes(log()), "555550"
                                 "00"
                                 "AAAAA0"
                                 "00");
}

TEST_F(ImportTest, StopAfterFirstRow) {
    Import imp(*lib_);
    imp.status.stop_after_reports = 0;
    EXPECT_EQ(imp.run(file(kSmall)), 0u);
    EXPECT_EQ(band_bytes(log()), "C800000000000000");
    const std::vector<StatusReport> status = {{0, 0xFFFFFFFFu, 0, 100, 0}, {0, 0, 84, 0, 0}, {2, 61, 0, 0, 0}};
    EXPECT_EQ(imp.status.reports(), status);
    // One row was polled: the error query after it is skipped by the stop.
    EXPECT_EQ(count(log(), "InquireError"), 5u);
    EXPECT_EQ(count(log(), "EndCellArray"), 1u);
}

TEST_F(ImportTest, UnconfirmedStopGoesOn) {
    Import imp(*lib_);
    imp.status.stop_after_reports = 0;
    imp.status.confirm = 0;
    EXPECT_EQ(imp.run(file(kSmall)), 0u);
    EXPECT_EQ(band_bytes(log()), "C8000000A8000000");
}

TEST_F(ImportTest, OutputErrorDuringRowsIsReportedAndEndsDecoding) {
    Import imp(*lib_);
    fail_after(143, 0, 300); // pending after BeginCellArray: out of memory
    EXPECT_EQ(imp.run(file(kSmall)), 0u);
    EXPECT_EQ(band_bytes(log()), "C800000000000000");
    EXPECT_EQ(count(log(), "ClearError"), 1u);
    ASSERT_FALSE(imp.status.calls.empty());
    EXPECT_EQ(imp.status.reports().back(), (StatusReport{3, 27, 0, 0, 0}));
}

TEST_F(ImportTest, MissingInput) {
    Import imp(*lib_);
    EXPECT_EQ(imp.run("/nonexistent/dir/x.xbm"), 7u);
    const std::vector<StatusReport> status = {{3, 7, 0, 0, 0}};
    EXPECT_EQ(imp.status.reports(), status);
    EXPECT_TRUE(log().empty());
}

TEST_F(ImportTest, NoRasterWithoutWidth) {
    for (const std::string text : {"#define a_height 2\nstatic char a_bits[] = {0x01};",
                                   "#define a_width -5\n#define a_height 2\nstatic char a_bits[] = {0x01};"}) {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        Import imp(*lib_);
        EXPECT_EQ(imp.run(file(text)), 0u);
        const std::vector<std::string> got = calls();
        EXPECT_EQ(count(got, "BeginCellArray") + count(got, "CellArrayBand") + count(got, "EndCellArray"), 0u);
        EXPECT_EQ(count(got, "ColorTable"), 1u);
        EXPECT_EQ(got.back(), "CloseSession");
    }
}

// A width or height written above 32767 would be drawn from its low 16
// bits (70000 as 4464, 65537 as 1) and reported as success. The picture is
// opened and closed with the extent of those 16-bit values, but no cell
// array is sent and no row decoded, so there are no progress reports.
TEST_F(ImportTest, SizesAboveTheLimitDrawNoRaster) {
    const struct {
        const char *width, *height, *extent;
        bool raster;
    } cases[] = {
        {"70000", "2", "4464 2", false},   {"16", "65537", "16 1", false},
        {"32768", "2", "32768 2", false},  {"99999999999999999999", "2", "65535 2", false},
        {"-70000", "2", "61072 2", false}, {"32767", "1", "32767 1", true},
    };
    for (const auto &c : cases) {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        log_rows(false);
        Import imp(*lib_);
        const std::string text = std::string("#define a_width ") + c.width + "\n#define a_height " + c.height +
                                 "\nstatic char a_bits[] = {0xff, 0x01};\n";
        EXPECT_EQ(imp.run(file(text)), 0u) << text;
        const std::vector<std::string> got = calls();
        EXPECT_EQ(count(got, std::string("VdcExtent 0 0 ") + c.extent), 1u) << text;
        EXPECT_EQ(count(got, "BeginCellArray") + count(got, "EndCellArray"), c.raster ? 2u : 0u) << text;
        EXPECT_EQ(imp.status.percents().size(), c.raster ? 1u : 0u) << text;
        EXPECT_EQ(got.back(), "CloseSession");
    }
}

TEST_F(ImportTest, DeviceResults) {
    {
        Import imp(*lib_);
        device_results(300, 0); // the device does not open: 27, reported
        EXPECT_EQ(imp.run(file(kSmall)), 27u);
        const std::vector<std::string> want = {"SetHostTexts [t1] [t2] [t3]", "OpenDevice [out.trace] [] 0 0",
                                               "CloseSession"};
        EXPECT_EQ(log(), want);
        EXPECT_EQ(imp.status.reports().back(), (StatusReport{3, 27, 0, 0, 0}));
    }
    {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        Import imp(*lib_);
        device_results(0, 901); // closing maps to 61: returned, not reported
        EXPECT_EQ(imp.run(file(kSmall)), 61u);
        EXPECT_NE(imp.status.calls.back().kind, 3);
    }
}

TEST_F(ImportTest, InputRoutes) {
    // Memory block with an empty name.
    {
        Import imp(*lib_);
        HGLOBAL b = imp.give_block(kSmall);
        EXPECT_EQ(imp.run(""), 0u);
        EXPECT_EQ(band_bytes(log()), "C8000000A8000000");
        lib_->free_block(b);
    }
    // A name wins over the block.
    {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        Import imp(*lib_);
        HGLOBAL b = imp.give_block("#define a_width 8\n#define a_height 1\nstatic char a[]={0x01};");
        EXPECT_EQ(imp.run(file(kSmall)), 0u);
        EXPECT_EQ(band_bytes(log()), "C8000000A8000000");
        lib_->free_block(b);
    }
    // The host's I/O routine, set with escape 81.
    {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        TextHook cookie{kSmall};
        Import imp(*lib_);
        imp.set_host_io(&TextHook::hook, &cookie);
        EXPECT_EQ(imp.run(""), 0u);
        EXPECT_EQ(band_bytes(log()), "C8000000A8000000");
        // Progress follows the bytes consumed, as with a file.
        const std::vector<uint32_t> p = {84, 97};
        EXPECT_EQ(imp.status.percents(), p);
    }
    // Host routines that cannot go back, like a pipe: one whose seeks fail,
    // and one that answers every seek with where it stands without moving.
    // Nothing read is lost.
    for (const bool tells : {false, true}) {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        struct Pipe {
            std::string text;
            bool tells;
            size_t pos = 0;
        } pipe{kSmall, tells};
        auto hook = [](void *c, int32_t op, void *arg, int32_t count) -> intptr_t {
            Pipe *k = static_cast<Pipe *>(c);
            if (op == TAV_HOOK_OPEN)
                return reinterpret_cast<intptr_t>(c);
            if (op == TAV_HOOK_READ) {
                const size_t n = std::min<size_t>(static_cast<size_t>(count), k->text.size() - k->pos);
                std::memcpy(arg, k->text.data() + k->pos, n);
                k->pos += n;
                return static_cast<intptr_t>(n);
            }
            if (op == TAV_HOOK_SEEK)
                return k->tells ? static_cast<intptr_t>(k->pos) : -1;
            return 0;
        };
        Import imp(*lib_);
        imp.set_host_io(hook, &pipe);
        EXPECT_EQ(imp.run(""), 0u);
        EXPECT_EQ(band_bytes(log()), "C8000000A8000000") << (tells ? "answers seeks" : "seeks fail");
    }
}

// A host I/O routine over a string that records every call it receives:
// "open NAME FLAGS", "read N -> GOT", "seek OFFSET ORIGIN -> POS", "close".
struct RecordingHook {
    std::string text;
    int32_t pos = 0;
    std::vector<std::string> calls;

    static intptr_t hook(void *c, int32_t op, void *arg, int32_t count) {
        RecordingHook *k = static_cast<RecordingHook *>(c);
        switch (op) {
        case TAV_HOOK_OPEN:
            k->calls.push_back("open [" + std::string(arg ? static_cast<const char *>(arg) : "(null)") + "] " +
                               std::to_string(count));
            return reinterpret_cast<intptr_t>(c);
        case TAV_HOOK_READ: {
            const int32_t n =
                std::max<int32_t>(0, std::min<int32_t>(count, static_cast<int32_t>(k->text.size()) - k->pos));
            std::memcpy(arg, k->text.data() + k->pos, static_cast<size_t>(n));
            k->pos += n;
            k->calls.push_back("read " + std::to_string(count) + " -> " + std::to_string(n));
            return n;
        }
        case TAV_HOOK_SEEK: {
            const int32_t off = *static_cast<int32_t *>(arg);
            k->pos = (count == 0 ? 0 : count == 1 ? k->pos : static_cast<int32_t>(k->text.size())) + off;
            k->calls.push_back("seek " + std::to_string(off) + " " + std::to_string(count) + " -> " +
                               std::to_string(k->pos));
            return k->pos;
        }
        case TAV_HOOK_CLOSE:
            k->calls.push_back("close");
            return 0;
        default:
            k->calls.push_back("op " + std::to_string(op));
            return 0;
        }
    }
};

// What the routine sees of an import: the open and the rewind, one read
// per byte of the header up to the array's name and its separator (a
// header that meets the end of the input: one read that finds nothing), and
// the length query.
std::vector<std::string> header_calls(const std::string &text) {
    std::vector<std::string> want = {"open [] 0", "seek 0 0 -> 0"};
    const size_t bracket = text.find('[');
    const int32_t end =
        bracket == std::string::npos ? static_cast<int32_t>(text.size()) : static_cast<int32_t>(bracket) + 1;
    for (int32_t i = 0; i < end; ++i)
        want.push_back("read 1 -> 1");
    if (bracket == std::string::npos)
        want.push_back("read 1 -> 0");
    const std::string p = std::to_string(end);
    for (const std::string &l :
         {"seek 0 1 -> " + p, "seek 0 2 -> " + std::to_string(text.size()), "seek " + p + " 0 -> " + p})
        want.push_back(l);
    return want;
}

// The rows as a reader taking one byte per call asks for them: per row one
// read per byte up to the separator after the row's last token, then the
// row's position query. A row that meets the end of the input finds it with
// one read that gives nothing; after that the routine is never asked again.
// A negative end in `ends` is such a row.
std::vector<std::string> row_calls(const std::string &text, const std::vector<int32_t> &ends) {
    const int32_t size = static_cast<int32_t>(text.size());
    const size_t bracket = text.find('[');
    int32_t at = bracket == std::string::npos ? size : static_cast<int32_t>(bracket) + 1;
    bool ended = bracket == std::string::npos;
    std::vector<std::string> want;
    for (int32_t end : ends) {
        const int32_t to = end >= 0 ? end : size;
        for (; at < to; ++at)
            want.push_back("read 1 -> 1");
        if (end < 0 && !ended) {
            want.push_back("read 1 -> 0");
            ended = true;
        }
        want.push_back("seek 0 1 -> " + std::to_string(at));
    }
    return want;
}

// The host's routine receives the calls of a reader taking one byte per
// call; an input that has ended is not asked again.
TEST_F(ImportTest, HostRoutineSeesByteAtATimeReadingThatStopsAtTheEnd) {
    const int32_t row1 = static_cast<int32_t>(kSmall.find("0x00,") + 5);
    const int32_t row2 = static_cast<int32_t>(kSmall.find('}') + 1);
    const std::string cut = "#define s_width 16\n#define s_height 3\nstatic char s_bits[] = {0x13, 0x00, 0x15";
    const std::string no_data = "#define s_width 16\n#define s_height 2\n";
    const struct {
        std::string text;
        std::vector<int32_t> ends;
        const char *bands;
    } cases[] = {
        {kSmall, {row1, row2}, "C8000000A8000000"},
        // The third token ends the input; the fourth and the last row find
        // it ended without asking again.
        {cut, {static_cast<int32_t>(cut.find("0x00") + 5), -1, -1}, "C8000000A800000000000000"},
        // The header met the end already: the rows ask for nothing.
        {no_data, {-1, -1}, "0000000000000000"},
    };
    for (const auto &c : cases) {
        reinterpret_cast<ResetFn>(dlsym(recorder_, "recorder_reset"))();
        RecordingHook hook{c.text, 0, {}};
        Import imp(*lib_);
        imp.set_host_io(&RecordingHook::hook, &hook);
        EXPECT_EQ(imp.run(""), 0u);
        EXPECT_EQ(band_bytes(log()), c.bands);
        std::vector<std::string> want = header_calls(c.text);
        const std::vector<std::string> rows = row_calls(c.text, c.ends);
        want.insert(want.end(), rows.begin(), rows.end());
        want.push_back("close");
        EXPECT_EQ(hook.calls, want) << c.text;
    }
}

// A picture buffer that cannot be made: 27 is reported, no cell array is
// sent, the picture is still ended and closed, and the status is 27 (the
// device close succeeded). The import runs in a child whose address space is capped
// below the buffer of the declared picture (32767 rows of 4096 bytes).
TEST_F(ImportTest, PictureBufferFailureIsReportedAndThePictureClosed) {
#ifdef KA_HEAP_IS_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#endif
    const std::string path = file("#define a_width 32767\n#define a_height 32767\nstatic char a[] = {0xff};");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cap_address_space(64u << 20))
            _exit(90);
        std::freopen("/dev/null", "w", stdout); // the memory layer's message
        Import imp(*lib_);
        const uint32_t status = imp.run(path);
        const std::vector<StatusReport> want = {{0, 0xFFFFFFFFu, 0, 100, 0}, {3, 27, 0, 0, 0}};
        const std::vector<std::string> got = calls();
        const bool closed = !got.empty() && got.back() == "CloseSession" && count(got, "EndPicture") == 1;
        const bool reported = imp.status.reports() == want;
        _exit(status != 27 ? 1 : !reported ? 2 : count(got, "BeginCellArray") != 0 ? 3 : !closed ? 4 : 0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << "1 status, 2 status calls, 3 cell array sent, 4 not closed";
}

// A tiny file declaring the largest picture finishes and sends every band,
// all white but the first byte.
TEST_F(ImportTest, HugeDeclaredPictureFromTinyFile) {
    log_rows(false);
    Import imp(*lib_);
    EXPECT_EQ(imp.run(file("#define a_width 32767\n#define a_height 32767\nstatic char a[] = {0xff};")), 0u);
    const std::vector<std::string> got = calls();
    EXPECT_EQ(count(got, "CellArrayBand"), (32767u + 6) / 7);
    EXPECT_EQ(imp.status.percents().size(), 32767u);
}

} // namespace
