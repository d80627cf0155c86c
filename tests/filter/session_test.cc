// The output session against the real libvelt2.so: the calls each session
// function makes, with their values, and how library errors (injected into
// the stand-in) become reported status codes.
#include "filter_fixture.h"
#include "support/velt2_session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using ka_test::StatusCall;
using ka_test::Velt2Session;

namespace {

using Lines = std::vector<std::string>;

// Runs one whole picture through the session functions in the order they need. The expected list
// fixes which of them ask for the error state: opening, beginning and ending output, BeginPic and
// BeginPicBody are each followed by gdsfInquireError, while the viewport, colour table, background
// and EndPic are not. Adding or dropping a check in any of them changes the list.
TEST(OutputSession, PictureCallsAndTheirValues) {
    Velt2Session s;
    FilterSetup *setup = s.setup();
    ASSERT_EQ(OpenDevice(setup), 0u);
    EXPECT_EQ(BeginPic(setup, "PICTURE 1"), 0u);
    GdsfRect rect{0, 0, 16, 2};
    EXPECT_EQ(SetViewport(setup, 0, &rect, 1), 0);
    EXPECT_EQ(BeginPicBody(setup), 0u);
    const uint8_t colors[] = {255, 255, 255, 0, 0, 0};
    EXPECT_EQ(SetColorTable(setup, 0, 2, colors), 0u);
    const uint8_t background[] = {1, 2, 3};
    EXPECT_EQ(SetBackgroundColor(setup, background), 0u);
    EXPECT_EQ(EndPic(setup), 0u);
    EXPECT_EQ(CloseDevice(setup), 0u);
    EXPECT_EQ(s.close(), 0);

    const std::string out = s.output();
    const Lines expected = {
        "gdsfOpenDevice \"" + out + "\" \"trace\" 0 0 host=set -> 0",
        "gdsfInquireError 1 -> 0",
        "gdsfBeginOutput \"" + out + "\"",
        "gdsfInquireError 1 -> 0",
        "gdsfBeginPicture \"PICTURE 1\"",
        "gdsfInquireError 1 -> 0",
        "gdsfDeviceViewport 0,0,16,2 -> 0",
        "gdsfBeginPictureBody",
        "gdsfInquireError 1 -> 0",
        "gdsfColorTable 0 2 255,255,255 0,0,0",
        "gdsfBackgroundColor 1,2,3",
        "gdsfEndPicture",
        "gdsfEndOutput",
        "gdsfInquireError 1 -> 0",
        "gdsfCloseDevice -> 0",
        "gdsfCloseSession -> 0",
    };
    // Both lists are read after s.close(), which is why gdsfCloseSession can be their last line.
    EXPECT_EQ(s.calls(), expected);
    // The trace device wrote the same stream into the output file.
    EXPECT_EQ(ka_test::read_lines(out), expected);
    // Only the progress range went to the host: kind 0, code -1, 0 and 100.
    ASSERT_EQ(s.host.calls.size(), 1u);
    EXPECT_EQ(s.host.calls[0], (StatusCall{0, 0xFFFFFFFFu, 0, 100, 0, false, {}}));
}

// An open can fail in two ways: through the number the library returns, or through an error left
// pending that the following inquiry finds. The injected return values try the first way, the
// pending ones the second. A status of 0 does not prove that output has begun: a return of 76
// gives 0 with no report, yet gdsfBeginOutput is not called.
TEST(OutputSession, OpenDeviceErrors) {
    struct Case {
        const char *what;
        const char *device;
        std::optional<std::string> inject;
        uint32_t status;
        // The test never calls CloseDevice, so a gdsfCloseDevice in the log comes from OpenDevice
        // undoing its own open after gdsfBeginOutput has failed.
        bool begins_output, closes_again;
    };
    const Case cases[] = {
        {"76 is no error", "trace", "303:return=76", 0, false, false},
        {"300 is out of memory", "trace", "303:return=300", 27, false, false},
        {"302 after open is 14", "trace", "303:return=302", 14, false, false},
        {"unknown device", "gif", std::nullopt, 26, false, false},
        {"error pending after open", "trace", "303:pending=161", 13, false, false},
        {"error at begin-output closes again", "trace", "305:pending=302/269", 9, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Velt2Session s("out.trace", c.device, c.inject);
        EXPECT_EQ(OpenDevice(s.setup()), c.status);
        s.close();
        const Lines names = s.names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "gdsfBeginOutput"), c.begins_output ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "gdsfCloseDevice"), c.closes_again ? 1 : 0);
        // A failure is reported exactly once and with the same number that is returned; status 0
        // must leave no report.
        const std::vector<uint32_t> reported = c.status ? std::vector<uint32_t>{c.status} : std::vector<uint32_t>{};
        EXPECT_EQ(s.host.errors(), reported);
        // Reports of the library's own carry ten zero words and the code's class.
        for (const StatusCall &call : s.host.calls) {
            // Other kinds of call, such as the progress range, are passed over here.
            if (call.kind == STATUS_ERROR) {
                EXPECT_EQ(call, (StatusCall{3, c.status, 0, 0, c.status == 9 ? 1u : 0u, true, {}}));
            }
        }
    }
}

// The directory is not there, so the open fails with 26, the status an unknown device gives too,
// and must leave no file behind.
TEST(OutputSession, UnwritableOutputFails) {
    Velt2Session s("missing-dir/out.png", "");
    EXPECT_EQ(OpenDevice(s.setup()), 26u);
    EXPECT_EQ(s.host.errors(), (std::vector<uint32_t>{26}));
    s.close();
    EXPECT_FALSE(std::filesystem::exists(s.output()));
}

// Closing takes its status from two places, the error pending after gdsfEndOutput and then the
// number from gdsfCloseDevice. A close number of 0 lets the first status stand, so pending 5 gives
// 26. Any other number tried here replaces it: pending 901 would give 61, but a close number of
// 168 makes it 25.
TEST(OutputSession, CloseDeviceErrors) {
    struct Case {
        const char *what;
        std::optional<std::string> inject;
        uint32_t status;
        // Kept apart from the status because the two can differ: pending 300 is reported as 27,
        // then close number 76 turns the returned status into 0. A stop, 61, is returned but not
        // reported.
        std::vector<uint32_t> reported;
    };
    const Case cases[] = {
        {"clean close", std::nullopt, 0, {}},
        {"stop pending at end of output is not reported", "306:pending=901", 61, {}},
        {"error pending at end of output", "306:pending=5", 26, {26}},
        {"close number mapped with qualifier 2", "307:return=302", 14, {14}},
        {"stop pending, then a close error", "306:pending=901,307:return=168", 25, {25}},
        {"close number 76 is success", "307:return=76", 0, {}},
        {"close number 901 is a stop, returned unreported", "307:return=901", 61, {}},
        {"error at end of output, then close number 76", "306:pending=300,307:return=76", 0, {27}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Velt2Session s("out.trace", "trace", c.inject);
        ASSERT_EQ(OpenDevice(s.setup()), 0u);
        EXPECT_EQ(CloseDevice(s.setup()), c.status);
        EXPECT_EQ(s.host.errors(), c.reported);
    }
}

// With no session in the setup record, opening and closing the device answer 12 and EndPic answers
// 0. The host is not told in any of the three cases.
TEST(OutputSession, WithoutSessionNothingIsCalled) {
    ka_test::SetupHost host;
    EXPECT_EQ(CloseDevice(host.setup.get()), 12u);
    EXPECT_EQ(OpenDevice(host.setup.get()), 12u);
    EXPECT_EQ(EndPic(host.setup.get()), 0u);
    EXPECT_TRUE(host.calls.empty());
}

TEST(OutputSession, PictureErrorsAreReported) {
    {
        // Two different errors are injected, 168 at the first call and 20 at the second, so the
        // second result shows which of them the library still holds.
        Velt2Session s("out.trace", "trace", "5:pending=168,6:pending=20");
        ASSERT_EQ(OpenDevice(s.setup()), 0u);
        EXPECT_EQ(BeginPic(s.setup(), "P"), 25u);
        // Nothing clears the error in between: the first one stays pending.
        EXPECT_EQ(BeginPicBody(s.setup()), 25u);
        EXPECT_EQ(s.host.errors(), (std::vector<uint32_t>{25, 25}));
    }
    {
        // EndPic does not look at the error state.
        Velt2Session s("out.trace", "trace", "7:pending=5");
        ASSERT_EQ(OpenDevice(s.setup()), 0u);
        BeginPic(s.setup(), "P");
        // Counted after BeginPic, so the one call added is gdsfEndPicture itself, with no
        // gdsfInquireError behind it.
        const size_t before = s.calls().size();
        EXPECT_EQ(EndPic(s.setup()), 0u);
        EXPECT_EQ(s.calls().size(), before + 1);
        EXPECT_TRUE(s.host.errors().empty());
    }
}

// The second argument chooses between cut and full coordinates, the last one the scaling mode.
// Mode 1 makes no gdsfScalingMode call; 0 and 2 make one just before the viewport is set. The
// injected 7 applies to the third viewport call alone.
TEST(OutputSession, ViewportScalingAndModes) {
    Velt2Session s("out.trace", "trace", "310:return=7@3");
    ASSERT_EQ(OpenDevice(s.setup()), 0u);
    BeginPic(s.setup(), "P");
    // Each value shows whether its upper bits survive. Cut to the low 16 bits, 0x10000 becomes 0,
    // 0xFFFFFFFF00000002 becomes 2 and 0x10005 becomes 5; uncut, all 64 bits must arrive.
    const GdsfRect wide{0x10000, 0xFFFFFFFF00000002ull, 0x10005, 3};
    EXPECT_EQ(SetViewport(s.setup(), 0, &wide, 1), 0);
    EXPECT_EQ(SetViewport(s.setup(), 1, &wide, 0), 0);
    EXPECT_EQ(SetViewport(s.setup(), 0, &wide, 2), 7); // the library's result comes back
    const Lines calls = s.calls();
    const Lines tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (Lines{
                        "gdsfDeviceViewport 0,2,5,3 -> 0",
                        "gdsfScalingMode 0 1",
                        "gdsfDeviceViewport 65536,18446744069414584322,65541,3 -> 0",
                        "gdsfScalingMode 2 1",
                        "gdsfDeviceViewport 0,2,5,3 -> 7",
                    }));
}

TEST(OutputSession, ColorTableWidensEachColour) {
    Velt2Session s;
    ASSERT_EQ(OpenDevice(s.setup()), 0u);
    const uint8_t colors[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // The count is in colours, not bytes: 3 takes all nine bytes as three triples, stored from
    // index 5. A count of 0 still reaches the library, with no colours.
    EXPECT_EQ(SetColorTable(s.setup(), 5, 3, colors), 0u);
    EXPECT_EQ(SetColorTable(s.setup(), 0, 0, colors), 0u);
    const Lines calls = s.calls();
    EXPECT_EQ(calls[calls.size() - 2], "gdsfColorTable 5 3 10,20,30 40,50,60 70,80,90");
    EXPECT_EQ(calls.back(), "gdsfColorTable 0 0");
}

TEST(OpenGDSF, GivenLibraryIsLinkedIntoTheSessionAndKept) {
    const std::string path = std::string(KA_LIB_DIR) + "/libvelt2.so";
    SharedLib *lib = UnxLoadSharedLib(path.c_str());
    ASSERT_NE(lib, nullptr);
    // On success the session takes over the library record, so the test must not free it again
    // after CloseGDSF.
    GdsfSession *g = OpenGDSF(lib);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->lpLib, lib);
    // The session's first word points to the block holding the SharedLib.
    EXPECT_EQ(**static_cast<SharedLib ***>(g->lpSession), lib);
    EXPECT_STREQ(static_cast<const char *>(UnxGetProcAddr(lib, "szDLLName")), path.c_str());
    CloseGDSF(g); // releases the library record too
}

// Loading this library succeeds; OpenGDSF is what fails, because the session entries are missing.
// On that failure the record stays with the caller, the opposite of the successful case.
TEST(OpenGDSF, LibraryWithoutSessionEntriesGivesNull) {
    const std::string path = (ka_test::program_dir() / "libfwbare.so").string();
    SharedLib *lib = UnxLoadSharedLib(path.c_str());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(OpenGDSF(lib), nullptr);
    UnxFreeSharedLib(lib); // still the caller's
}

TEST(CloseGDSF, ReturnsSessionCloseAndUnloadsWithTheLastSession) {
    const std::string path = std::string(KA_LIB_DIR) + "/libvelt2.so";
    auto loaded = [&] {
        // RTLD_NOLOAD gives a handle only if the library is already in memory. That handle counts
        // as a reference, so it is closed at once; otherwise the probe itself would keep the
        // library loaded.
        void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    };
    // The later checks mean something only if nothing else in the process holds the library at
    // this point.
    ASSERT_FALSE(loaded());
    GdsfSession *first = OpenGDSF(nullptr);
    GdsfSession *second;
    {
        // The variable is set only while the second session opens, yet its effect shows when that
        // session closes. The first session, opened without it, closes with 0.
        ka_test::ScopedEnv inject("VELT2_INJECT", "308:return=3");
        second = OpenGDSF(nullptr);
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CloseGDSF(first), 0);
    EXPECT_TRUE(loaded()); // the second session holds its own reference
    // The library's close result is handed back, and a result other than 0 does not stop the
    // unloading.
    EXPECT_EQ(CloseGDSF(second), 3);
    EXPECT_FALSE(loaded());
}

} // namespace
