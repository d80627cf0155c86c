// Compound files that other programs wrote, made at test time: libgsf's
// `gsf createole`, msitools' `msibuild` and the npm package `cfb`. Every
// stream is read through the library and compared with what Python's olefile
// and 7-Zip read from the same file, and `ka-cfb check` must find nothing
// wrong with the file.
#include "cfb_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

using namespace cfbtest;

namespace {

using ka_test::TempDir;

void write_bytes(const std::string &path, const Bytes &b) { ka_test::write_whole(path, b); }

// Every file under dir, by path relative to it.
void files_under(const std::string &dir, const std::string &rel, std::map<std::string, Bytes> &out) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = dir + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            files_under(full, rel + name + "/", out);
        else
            out[rel + name] = read_file(full);
    }
    closedir(d);
}

// What 7-Zip extracts from the file, by its paths.
bool seven_zip_streams(const std::string &file, std::map<std::string, Bytes> &out) {
    const TempDir tmp("ka-cfb-interop");
    const std::string dir = tmp.path().string();
    const bool ok = run_command("7zz x -y -o'" + dir + "' '" + file + "' >/dev/null 2>&1") == 0;
    if (ok)
        files_under(dir, "", out);
    return ok;
}

bool printable(const std::string &path) {
    for (unsigned char c : path)
        if (c < 0x20 || c >= 0x7F || c == '\\')
            return false;
    return true;
}

// `ka-cfb check` finds nothing to say about the file.
void expect_check_passes(const std::string &file) {
    std::string lines;
    EXPECT_EQ(run_command(std::string(KA_BIN_DIR) + "/ka-cfb check '" + file + "'", &lines), 0) << file;
    EXPECT_EQ(lines, "") << file;
}

// The library's streams equal olefile's; those with plain names equal
// 7-Zip's too. Returns false (after a skip) when a reader is missing.
void compare_with_peers(const std::string &file, size_t expectStreams, bool sevenMayRefuse = false) {
    std::map<std::string, Bytes> ours, ole, seven;
    ASSERT_TRUE(library_streams(file, ours)) << file;
    const int rc = olefile_streams(file, ole);
    if (rc == 3)
        GTEST_SKIP() << "python3-olefile is not installed";
    ASSERT_EQ(rc, 0) << file;
    EXPECT_EQ(ours.size(), expectStreams);
    EXPECT_EQ(ours, ole) << file;
    if (!have_command("7zz"))
        GTEST_SKIP() << "7zz (package 7zip) is not installed";
    if (!seven_zip_streams(file, seven)) {
        // 7-Zip stops at "Headers Error / Unexpected end of archive" on
        // the files npm's cfb writes; olefile and the library read them.
        ASSERT_TRUE(sevenMayRefuse) << "7-Zip cannot open " << file;
        std::fprintf(stderr, "note: 7-Zip cannot open %s; compared with olefile only\n", file.c_str());
        return;
    }
    size_t compared = 0;
    for (const auto &[path, data] : ours) {
        if (!printable(path))
            continue;
        auto it = seven.find(path);
        ASSERT_NE(it, seven.end()) << path;
        EXPECT_EQ(it->second, data) << path;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

const size_t kSizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 65536, 100001};

} // namespace

TEST(StorageInterop, GsfCreateole) {
    if (!have_command("gsf"))
        GTEST_SKIP() << "gsf (package libgsf-bin) is not installed";
    const TempDir tmp("ka-cfb-interop");
    const std::string dir = tmp.path().string();
    // Streams of every size around the cutoffs, a nested storage, and 400
    // siblings, which gsf links as one right-leaning list.
    std::string args;
    for (size_t n : kSizes) {
        const std::string name = "size" + std::to_string(n);
        write_bytes(dir + "/" + name, pattern(n, uint32_t(n)));
        args += " " + name;
    }
    mkdir((dir + "/Outer").c_str(), 0777);
    mkdir((dir + "/Outer/Inner Storage").c_str(), 0777);
    write_bytes(dir + "/Outer/a.txt", pattern(5000, 1));
    write_bytes(dir + "/Outer/Inner Storage/b.bin", pattern(300, 2));
    args += " Outer";
    mkdir((dir + "/Many").c_str(), 0777);
    for (int i = 0; i < 400; ++i)
        write_bytes(dir + "/Many/m" + std::to_string(i), pattern(size_t(i * 7), uint32_t(i)));
    args += " Many";
    const std::string file = dir + "/gsf.ole";
    ASSERT_EQ(run_command("cd '" + dir + "' && gsf createole gsf.ole" + args + " >/dev/null 2>&1"), 0);
    expect_check_passes(file);
    compare_with_peers(file, std::size(kSizes) + 2 + 400);
}

TEST(StorageInterop, Msibuild) {
    if (!have_command("msibuild"))
        GTEST_SKIP() << "msibuild (package msitools) is not installed";
    const TempDir tmp("ka-cfb-interop");
    const std::string dir = tmp.path().string();
    std::string args;
    for (int i = 0; i < 300; ++i) {
        const std::string name = dir + "/s" + std::to_string(i);
        write_bytes(name, pattern(size_t(1 + i * 13 % 5000), uint32_t(i)));
        args += " -a Stream" + std::to_string(i) + " '" + name + "'";
    }
    const std::string file = dir + "/test.msi";
    ASSERT_EQ(run_command("msibuild '" + file +
                          "' -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}'"
                          " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(run_command("msibuild '" + file + "'" + args + " >/dev/null 2>&1"), 0);
    // Many names read the same in 8 bits; the check reads each entry itself.
    expect_check_passes(file);
    // Installer databases encode stream names in units above 0xFF; keeping
    // the low byte of each unit makes many of them equal, and a lookup by
    // name finds the first. So: every entry is listed, and every stream
    // whose 8-bit name is unique reads as olefile reads it.
    std::map<std::string, Bytes> ole;
    const int rc = olefile_streams(file, ole);
    if (rc == 3)
        GTEST_SKIP() << "python3-olefile is not installed";
    ASSERT_EQ(rc, 0);
    std::map<std::string, Bytes> ours;
    ASSERT_TRUE(library_streams(file, ours));
    std::string listing;
    ASSERT_EQ(run_command(std::string(KA_BIN_DIR) + "/ka-cfb ls '" + file + "'", &listing), 0);
    std::string oleCount;
    ASSERT_EQ(run_command("/usr/bin/python3 " KA_SOURCE_DIR "/tests/storage/olefile_streams.py '" + file + "' | wc -l",
                          &oleCount),
              0);
    EXPECT_GT(std::stoul(oleCount), 300u);
    EXPECT_EQ(size_t(std::count(listing.begin(), listing.end(), '\n')), 1 + std::stoul(oleCount)) << listing;
    size_t compared = 0;
    for (const auto &entry : ours) {
        const std::string &path = entry.first;
        if (ole.count(path) == 1 &&
            std::count_if(ours.begin(), ours.end(), [&](auto &p) { return p.first == path; }) == 1) {
            EXPECT_EQ(ole.at(path), entry.second) << path;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(ours.at("\\x05SummaryInformation"), ole.at("\\x05SummaryInformation"));
}

TEST(StorageInterop, NpmCfb) {
    if (!have_command("node") || !have_command("npm"))
        GTEST_SKIP() << "node and npm are needed for the npm package cfb";
    const std::string prefix = std::string(KA_BIN_DIR) + "/../npm";
    if (run_command("test -d '" + prefix + "/node_modules/cfb'") != 0 &&
        run_command("npm install --silent --no-audit --no-fund --prefix '" + prefix + "' cfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "npm could not install the package cfb";
    const TempDir tmp("ka-cfb-interop");
    const std::string dir = tmp.path().string();
    const std::string file = dir + "/npm.cfb";
    std::string script = "const CFB = require('cfb');\n"
                         "const c = CFB.utils.cfb_new();\n"
                         "function pat(n, seed) { const b = Buffer.alloc(n);"
                         " let x = (Math.imul(seed, 2654435761 | 0) + 12345) >>> 0;"
                         " for (let i = 0; i < n; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0;"
                         " b[i] = (x >>> 16) & 255; }"
                         " return b; }\n";
    for (size_t n : kSizes)
        script += "CFB.utils.cfb_add(c, '/size" + std::to_string(n) + "', pat(" + std::to_string(n) + ", " +
                  std::to_string(n) + "));\n";
    script += "CFB.utils.cfb_add(c, '/Dir/Sub/deep.bin', pat(7000, 5));\n"
              "CFB.utils.cfb_add(c, '/Dir/small', pat(10, 6));\n"
              "require('fs').writeFileSync(process.argv[2], CFB.write(c, {type: 'buffer', fileType: 'cfb'}));\n";
    const std::string js = dir + "/make.js";
    write_bytes(js, Bytes(script.begin(), script.end()));
    ASSERT_EQ(run_command("NODE_PATH='" + prefix + "/node_modules' node '" + js + "' '" + file + "' 2>&1"), 0);
    // cfb adds a placeholder stream "\x01Sh33tJ5" of its own.
    std::map<std::string, Bytes> ours;
    ASSERT_TRUE(library_streams(file, ours));
    expect_check_passes(file);
    compare_with_peers(file, ours.size(), true);
    EXPECT_TRUE(ours.count("Dir/Sub/deep.bin"));
    EXPECT_EQ(ours["size100001"], pattern(100001, 100001));
}
