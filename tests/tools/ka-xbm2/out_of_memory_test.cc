// ka-xbm2 when memory runs out: a library preloaded into the program makes
// one request for memory fail (the nth of the run), for every n the whole
// run makes, the filter's and the output library's requests among them.
// Whatever fails, the program ends with status 0 or 1 (never a crash); a
// run that says 0 has written what a run without the failure writes, and
// one that says 1 leaves under the output name what stood there before (or
// nothing): never a picture drawn in part. A picture on standard output
// (a pipe, which keeps what it was sent) never has a message among its
// bytes.
#include "support/failing_requests.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

// ka-xbm2 with `args`, quietly, in dir, its fail-th memory request failing
// (0: none).
FailingRun KaXbm2(const fs::path &dir, const std::string &args, uint64_t fail, uint64_t *count = nullptr) {
    return run_failing_request(dir, "'" KA_BIN_DIR "/ka-xbm2' --quiet " + args, fail, count);
}

TEST(KaXbm2OutOfMemory, EveryFailedRequestEndsTheImportCleanly) {
    if (kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator stands in the way of the preloaded one";
    TempDir tmp("ka_xbm2_memory");
    ASSERT_TRUE(tmp.ok());
    const fs::path dir = tmp.path();
    fs::copy_file(fs::path(KA_SOURCE_DIR) / "examples" / "rings.xbm", dir / "in.xbm");
    const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
    struct Case {
        const char *options; // how the host hands the input over
        const char *out;     // OUT, with the shell's redirection of standard output for "-"
        const char *file;    // the file the picture goes to; null: the pipe of standard output
        bool before;         // a file stands there before the import
    };
    const Case cases[] = {
        {"", "out.png", "out.png", false},
        {"", "out.pbm", "out.pbm", false},
        {"", "out.pbm", "out.pbm", true},
        {"", "out.trace", "out.trace", false},
        {"--input=hook ", "out.pbm", "out.pbm", false}, // read through the host's own routine
        {"--input=memory ", "out.pbm", "out.pbm", false},
        {"--device=pbm ", "-", nullptr, false},
        {"--device=pbm ", "- >> std.pbm", "std.pbm", true}, // the picture goes after the old bytes
    };
    for (const Case &c : cases) {
        const fs::path out = dir / (c.file ? c.file : "none");
        const bool appended = c.file && std::string(c.out) != c.file;
        const std::string args = std::string(c.options) + "import in.xbm " + c.out;
        const std::string what = args + (c.before ? ", over an old file" : "");
        auto prepare = [&] {
            fs::remove(out);
            if (c.before)
                write_whole(out.string(), old);
        };
        prepare();
        uint64_t requests = 0;
        const FailingRun clean = KaXbm2(dir, args, 0, &requests);
        ASSERT_EQ(clean.status, 0) << what;
        // What the import leaves there.
        const std::vector<uint8_t> picture =
            c.file ? read_bytes(out.string()) : std::vector<uint8_t>(clean.out.begin(), clean.out.end());
        ASSERT_GT(picture.size(), appended ? old.size() : 0) << what;
        for (uint64_t n = 1; n <= requests; ++n) {
            prepare();
            const FailingRun got = KaXbm2(dir, args, n);
            ASSERT_TRUE(got.status == 0 || got.status == 1) << what << ", request " << n << ": status " << got.status;
            if (!c.file) {
                EXPECT_EQ(got.out.find("GlobalAlloc"), std::string::npos) << what << ", request " << n;
                if (got.status == 0) {
                    EXPECT_EQ(got.out, clean.out) << what << ", request " << n;
                }
            } else if (got.status == 0) {
                EXPECT_TRUE(read_bytes(out.string()) == picture) << what << ", request " << n;
            } else if (c.before) {
                EXPECT_TRUE(read_bytes(out.string()) == old) << what << ", request " << n;
            } else {
                EXPECT_FALSE(fs::exists(out)) << what << ", request " << n;
            }
            if (HasFailure())
                return;
        }
    }
}

} // namespace
