// `ka-cfb pack` of a file that is cut short while pack copies it (another
// program truncating it, staged here by a preloaded library that truncates
// the file at a chosen read): the pack fails with a message that says how
// much of the file it found, exits 1 and leaves no output, whether the cut
// falls into a run copied straight into the output, a run read into the
// output's buffer, or the part written with tavWrite. The same library
// makes the listing of a folder fail part of the way, which fails the pack
// too.
#include "storage/write_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

// Packs in/ into out.cfb with the cut staged on the file named `cut`: the
// exit status, and what the tool printed in `output`.
int PackCutting(const fs::path &top, const std::string &cut, uint64_t at, uint64_t to, std::string &output) {
    const std::string cmd = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD='" +
                            std::string(KA_CUT_INPUT) + "' KA_CUT_FILE='/" + cut + "' KA_CUT_AT=" + std::to_string(at) +
                            " KA_CUT_TO=" + std::to_string(to) + " '" KA_BIN_DIR "/ka-cfb' pack '" +
                            (top / "in").string() + "' '" + (top / "out.cfb").string() + "' 2>&1";
    return run_command(cmd, &output);
}

TEST(PackCutInput, FailsWithAMessageWhereverTheCutFalls) {
    constexpr uint64_t kMiB = 1 << 20;
    struct Case {
        const char *what;
        uint64_t size, at, to;
    };
    const Case cases[] = {
        {"inside a run copied straight into the output", 3 * kMiB + 100, kMiB, kMiB + 1000},
        {"before the first read", 3 * kMiB + 100, 0, 0},
        {"in the rest after the run", 3 * kMiB + 100, 3 * kMiB, 3 * kMiB + 50},
        {"inside a run read into the output's buffer", 20000, 0, 5000},
        {"a small file", 100, 0, 10},
    };
    for (const Case &c : cases) {
        TempDir tmp("ka_pack_cut");
        ASSERT_TRUE(tmp.ok());
        fs::create_directories(tmp.path() / "in" / "sub");
        write_whole((tmp.path() / "in" / "first").string(), Pattern(5000, 1));
        write_whole((tmp.path() / "in" / "sub" / "victim").string(), Pattern(c.size, 2));
        std::string output;
        EXPECT_EQ(PackCutting(tmp.path(), "victim", c.at, c.to, output), 1) << c.what << ": " << output;
        const std::string want = "ka-cfb: pack: " + (tmp.path() / "in" / "sub" / "victim").string() +
                                 ": the file was cut short while it was packed (" + std::to_string(c.to) + " of " +
                                 std::to_string(c.size) + " bytes read)\n";
        EXPECT_EQ(output, want) << c.what;
        EXPECT_FALSE(fs::exists(tmp.path() / "out.cfb")) << c.what;
    }
}

TEST(PackCutInput, AFolderThatCannotBeListedWholeFailsThePack) {
    TempDir tmp("ka_pack_cut");
    ASSERT_TRUE(tmp.ok());
    fs::create_directories(tmp.path() / "in" / "sub");
    for (const char *name : {"a", "b", "c", "d"})
        write_whole((tmp.path() / "in" / "sub" / name).string(), Pattern(100, 1));
    const std::string cmd = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD='" +
                            std::string(KA_CUT_INPUT) + "' KA_FAIL_LIST=/in/sub '" KA_BIN_DIR "/ka-cfb' pack '" +
                            (tmp.path() / "in").string() + "' '" + (tmp.path() / "out.cfb").string() + "' 2>&1";
    std::string output;
    EXPECT_EQ(run_command(cmd, &output), 1) << output;
    EXPECT_EQ(output, "ka-cfb: pack: " + (tmp.path() / "in" / "sub").string() +
                          ": cannot read the folder: Input/output error\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "out.cfb"));
}

TEST(PackCutInput, UncutFilesPackWhole) {
    // The same staging aimed at a file that is not in the folder: the pack
    // succeeds and the stream holds the whole file.
    TempDir tmp("ka_pack_cut");
    ASSERT_TRUE(tmp.ok());
    fs::create_directories(tmp.path() / "in");
    const Bytes data = Pattern(3 * 1024 * 1024 + 100, 2);
    write_whole((tmp.path() / "in" / "whole").string(), data);
    std::string out;
    ASSERT_EQ(PackCutting(tmp.path(), "elsewhere", 0, 0, out), 0) << out;
    ASSERT_EQ(run_command("'" KA_BIN_DIR "/ka-cfb' cat '" + (tmp.path() / "out.cfb").string() + "' whole", &out), 0);
    EXPECT_TRUE(Bytes(out.begin(), out.end()) == data);
}

} // namespace
