// `ka-cfb pack DIR FILE` as a user runs it: the packed file is read back by
// olefile, 7-Zip and gsf and compared with the folder; refused trees give
// a message, exit status 1 and no file.
#include "storage/write_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ka_test;
namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string output;
};

// Runs cmd with its standard error joined to its output.
Outcome Shell(const std::string &cmd) {
    Outcome r{-1, {}};
    r.status = run_command(cmd + " 2>&1", &r.output);
    return r;
}

void Put(const fs::path &p, const Bytes &data) {
    fs::create_directories(p.parent_path());
    write_whole(p.string(), data);
}

class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        top_ = tmp_.path();
        fs::create_directories(top_ / "in");
    }
    Outcome PackIt() {
        return Shell(std::string(KA_BIN_DIR) + "/ka-cfb pack '" + (top_ / "in").string() + "' '" + Out() + "'");
    }
    std::string Out() const { return (top_ / "out.cfb").string(); }
    fs::path In() const { return top_ / "in"; }
    TempDir tmp_{"ka_pack"};
    fs::path top_;
};

TEST_F(Pack, FolderTreeReadsBackInEveryPeer) {
    Put(In() / "empty", {});
    Put(In() / "small.txt", Pattern(100, 1));
    // Large enough for runs read straight into the output, and ending inside
    // a sector.
    Put(In() / "Large.bin", Pattern(21 * 1024 * 1024 + 3, 2));
    Put(In() / "sub" / "deeper" / "x", Pattern(4096, 3));
    Put(In() / "sub" / "y y", Pattern(4095, 4));
    fs::create_directories(In() / "no files");
    for (int i = 0; i < 400; ++i)
        Put(In() / "many" / ("f" + std::to_string(i)), Pattern(i * 13, 5 + i));
    const Outcome r = PackIt();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // Space allocated ahead of the writes (8 MiB at first) is given back:
    // the file ends with its last sector.
    const uintmax_t size = fs::file_size(Out());
    EXPECT_EQ(size % 512, 0u);
    EXPECT_LT(size, 23u * 1024 * 1024);
    const Outcome peers =
        Shell("/usr/bin/python3 " KA_SOURCE_DIR "/tests/storage/peer_read.py '" + Out() + "' '" + In().string() + "'");
    EXPECT_EQ(peers.status, 0) << peers.output;
}

TEST_F(Pack, ExtractThenPackRoundTrips) {
    Put(In() / "a" / "b" / "c", Pattern(70000, 1));
    Put(In() / "a" / "Small", Pattern(10, 2));
    Put(In() / "Zero", {});
    fs::create_directories(In() / "a" / "empty");
    ASSERT_EQ(PackIt().status, 0);
    const std::string bin = std::string(KA_BIN_DIR) + "/ka-cfb ";
    const fs::path again = top_ / "again";
    Outcome x = Shell(bin + "extract '" + Out() + "' '" + again.string() + "'");
    ASSERT_EQ(x.status, 0) << x.output;
    const std::string second = (top_ / "second.cfb").string();
    Outcome p = Shell(bin + "pack '" + again.string() + "' '" + second + "'");
    ASSERT_EQ(p.status, 0) << p.output;
    // extract adds its manifest of the entries' fields, which pack reads.
    const Outcome diff = Shell("diff -r -x '?ka-cfb-manifest' '" + In().string() + "' '" + again.string() + "'");
    EXPECT_EQ(diff.status, 0) << diff.output;
    const Outcome peers =
        Shell("/usr/bin/python3 " KA_SOURCE_DIR "/tests/storage/peer_read.py '" + second + "' '" + In().string() + "'");
    EXPECT_EQ(peers.status, 0) << peers.output;
}

TEST_F(Pack, RefusedTrees) {
    struct Case {
        const char *what;
        std::vector<std::string> files;
        std::string message;
    };
    const Case cases[] = {
        {"long name", {"ok", std::string(32, 'n')}, "name longer than 31 characters"},
        {"case twins", {"sub/Readme", "sub/README"}, "same name as"},
        {"case twins, folder and file", {"Data/x", "data"}, "same name as"},
    };
    for (const Case &c : cases) {
        fs::remove_all(In());
        fs::create_directories(In());
        for (const std::string &f : c.files)
            Put(In() / f, Pattern(10, 1));
        const Outcome r = PackIt();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.output.find("ka-cfb: pack: "), std::string::npos) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        EXPECT_FALSE(fs::exists(Out())) << c.what;
    }
    fs::remove_all(In());
    const Outcome missing = PackIt();
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("not a folder"), std::string::npos) << missing.output;
}

} // namespace
