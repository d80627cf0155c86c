// ka-xbm2 when memory runs out: a library preloaded into the program makes
// one request for memory fail (the nth of the run), for every n the whole
// run makes, the filter's and the output library's requests among them.
// Whatever fails, the program ends with status 0 or 1 (never a crash); a
// run that says 0 has written what a run without the failure writes, and
// one that says 1 leaves under the output name what stood there before (or
// nothing): never a picture drawn in part.
#include "support/commands.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers' allocators take the place of the preloaded one
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs ka-xbm2 with `args` in `dir`, quietly; with fail > 0 its fail-th
// memory request fails. With `count`, the number of requests the run made
// is put there.
Outcome KaXbm2(const fs::path &dir, const std::string &args, uint64_t fail, uint64_t *count = nullptr) {
    const fs::path counted = dir / "requests";
    std::string env = "LD_PRELOAD='" + std::string(KA_FAIL_MALLOC_LIB) + "' KA_FAIL_MALLOC=" + std::to_string(fail);
    if (count)
        env += " KA_COUNT_MALLOC='" + counted.string() + "'";
    Outcome r;
    r.status = run_command(
        "cd '" + dir.string() + "' && " + env + " '" KA_BIN_DIR "/ka-xbm2' --quiet " + args + " 2>/dev/null", &r.out);
    if (count) {
        const std::vector<uint8_t> text = read_bytes(counted.string());
        *count = std::stoull(std::string(text.begin(), text.end()));
        fs::remove(counted);
    }
    return r;
}

TEST(KaXbm2OutOfMemory, EveryFailedRequestEndsTheImportCleanly) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's allocator stands in the way of the preloaded one";
    TempDir tmp("ka_xbm2_memory");
    ASSERT_TRUE(tmp.ok());
    const fs::path dir = tmp.path();
    fs::copy_file(fs::path(KA_SOURCE_DIR) / "examples" / "rings.xbm", dir / "in.xbm");
    const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
    struct Case {
        const char *options; // how the host hands the input over
        const char *out;
        bool before; // a file stands under the output name before the import
    };
    const Case cases[] = {
        {"", "out.png", false},
        {"", "out.pbm", false},
        {"", "out.pbm", true},
        {"", "out.trace", false},
        {"--input=hook ", "out.pbm", false}, // read through the host's own routine
        {"--input=memory ", "out.pbm", false},
    };
    for (const Case &c : cases) {
        const fs::path out = dir / c.out;
        const std::string args = std::string(c.options) + "import in.xbm " + c.out;
        const std::string what = args + (c.before ? ", over an old file" : "");
        fs::remove(out);
        uint64_t requests = 0;
        ASSERT_EQ(KaXbm2(dir, args, 0, &requests).status, 0) << what;
        const std::vector<uint8_t> picture = read_bytes(out.string());
        ASSERT_FALSE(picture.empty()) << what;
        for (uint64_t n = 1; n <= requests; ++n) {
            fs::remove(out);
            if (c.before)
                write_whole(out.string(), old);
            const Outcome got = KaXbm2(dir, args, n);
            ASSERT_TRUE(got.status == 0 || got.status == 1) << what << ", request " << n << ": status " << got.status;
            if (got.status == 0) {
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
