// ka-cfb when memory runs out: a library preloaded into the program makes
// one request for memory fail (the nth of the run), for every n the whole
// run makes. Whatever fails, the command ends with status 0 or 1 (never a
// crash); a run that says 0 gives what a run without the failure gives; no
// run calls the sound file damaged; and the files a failing run leaves are
// whole or absent: pack's output is there only when it succeeded,
// extract's files are each the stream's whole data, and no temporary file
// stays.
#include "storage/write_helpers.h"
#include "support/failing_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

// ka-cfb with `args`, in dir, its fail-th memory request failing (0: none).
FailingRun KaCfb(const fs::path &dir, const std::string &args, uint64_t fail, uint64_t *count = nullptr) {
    return run_failing_request(dir, "'" KA_BIN_DIR "/ka-cfb' " + args, fail, count);
}

// The regular files below `top`, by path relative to it.
std::set<std::string> FilesBelow(const fs::path &top) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory())
            files.insert(fs::relative(it->path(), top).string());
    return files;
}

TEST(KaCfbOutOfMemory, EveryFailedRequestEndsTheCommandCleanly) {
    if (kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator stands in the way of the preloaded one";
    TempDir tmp("ka_cfb_memory");
    ASSERT_TRUE(tmp.ok());
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "in" / "sub" / "deeper");
    write_whole((dir / "in" / "a").string(), Pattern(10, 1));
    write_whole((dir / "in" / "sub" / "x").string(), Pattern(20000, 2));
    write_whole((dir / "in" / "sub" / "deeper" / "y").string(), Pattern(5000, 3));
    // The root's fields are not zero, so that zeros standing in for them show.
    const std::string manifest = "ka-cfb manifest 1\n"
                                 "{000C1084-0000-0000-C000-000000000046} 00000001 - 2024-02-29T23:59:59.1234567Z /\n";
    write_whole((dir / "in" / "\\ka-cfb-manifest").string(), manifest);
    ASSERT_EQ(KaCfb(dir, "pack in t.cfb", 0).status, 0);
    const Bytes packed = ReadFile((dir / "t.cfb").string());
    // meta reads a document that holds property sets.
    fs::copy_file(fs::path(KA_SOURCE_DIR) / "tests" / "tools" / "ka-cfb" / "data" / "writer.doc", dir / "w.doc");

    const char *commands[] = {"ls -l t.cfb",       "cat t.cfb sub/x", "meta w.doc", "check t.cfb",
                              "extract t.cfb out", "pack in o.cfb",   "pack in -"};
    for (const char *args : commands) {
        const std::string what = args;
        fs::remove_all(dir / "out");
        uint64_t requests = 0;
        const FailingRun clean = KaCfb(dir, args, 0, &requests);
        ASSERT_EQ(clean.status, 0) << what;
        ASSERT_GT(requests, 0u) << what;
        const std::set<std::string> cleanFiles = FilesBelow(dir / "out");
        const Bytes cleanManifest = ReadFile((dir / "out" / "\\ka-cfb-manifest").string());
        fs::remove(dir / "o.cfb");
        for (uint64_t n = 1; n <= requests; ++n) {
            fs::remove_all(dir / "out");
            fs::remove(dir / "o.cfb");
            const FailingRun got = KaCfb(dir, args, n);
            ASSERT_TRUE(got.status == 0 || got.status == 1) << what << ", request " << n << ": status " << got.status;
            // The file is sound: whatever memory makes fail, nothing calls it
            // damaged.
            EXPECT_EQ((got.out + got.err).find("damage"), std::string::npos)
                << what << ", request " << n << ": " << got.out << got.err;
            if (got.status == 0) {
                EXPECT_EQ(got.out, clean.out) << what << ", request " << n;
            }
            if (what.rfind("cat", 0) == 0 || what == "pack in -") {
                // Standard output carries data: a failing run gives a part of
                // it, never a message among the bytes.
                EXPECT_EQ(clean.out.compare(0, got.out.size(), got.out), 0)
                    << what << ", request " << n << ": " << got.out.size() << " bytes out, " << got.err;
            }
            // Nothing beside the inputs and the outputs: no temporary file.
            for (const auto &e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "in" || name == "t.cfb" || name == "w.doc" || name == "out" || name == "o.cfb")
                    << what << ", request " << n << ": " << name;
            }
            if (what == "pack in o.cfb") {
                // The output, whole, exactly when the pack succeeded.
                const bool whole = fs::exists(dir / "o.cfb") && ReadFile((dir / "o.cfb").string()) == packed;
                EXPECT_EQ(whole, got.status == 0) << what << ", request " << n;
                EXPECT_TRUE(whole || !fs::exists(dir / "o.cfb")) << what << ", request " << n;
            }
            if (what.rfind("extract", 0) == 0) {
                // Every file there is one the clean run made: a stream's
                // whole data, or the manifest (whole when the run succeeded).
                for (const std::string &f : FilesBelow(dir / "out")) {
                    EXPECT_TRUE(cleanFiles.count(f)) << what << ", request " << n << ": " << f;
                    if (f != "\\ka-cfb-manifest" && fs::exists(dir / "in" / f)) {
                        EXPECT_TRUE(ReadFile((dir / "out" / f).string()) == ReadFile((dir / "in" / f).string()))
                            << what << ", request " << n << ": " << f;
                    }
                }
                if (got.status == 0) {
                    EXPECT_EQ(FilesBelow(dir / "out"), cleanFiles) << what << ", request " << n;
                    EXPECT_TRUE(ReadFile((dir / "out" / "\\ka-cfb-manifest").string()) == cleanManifest)
                        << what << ", request " << n;
                }
            }
            if (HasFailure())
                return;
        }
    }
}

} // namespace
