// Hostile and damaged compound files: every case is replayed in a child
// process under a time limit (and, without sanitizers, a memory limit), and
// must open and read cleanly or fail cleanly. Each case is a valid file with
// the named fields patched; the comment on each case says what the bytes
// claim. The files a fuzzer found (data/malformed) are replayed the same way,
// and the version-3/version-4 boundary files must read as olefile reads them.
#include "cfb_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

using namespace cfbtest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

// Opens bytes as a memory stream (or as a file) and walks everything, in a
// child limited to 2 seconds of processor time and 256 MiB of address space. Streams are read
// in calls of 1000 bytes; a call that ends in -1 adds nothing to "read=".
std::string replay(const Bytes &bytes, bool asFile = false) {
    return run_limited([&] {
        if (kLimitMemory) {
            rlimit lim{256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &lim);
        }
        Container c;
        asFile ? open_file(c, bytes) : open_memory(c, bytes);
        if (!c.h)
            return std::string("no container");
        return walk_everything(c.h);
    });
}

bool clean(const std::string &r) { return r.rfind("TIMEOUT", 0) != 0 && r.rfind("SIGNAL", 0) != 0 && r.rfind("EXIT", 0) != 0; }

std::vector<Entry> base_tree() {
    return {{"Root Entry", 5, kNone, kNone, 1, {}},
            {"Big", 2, kNone, 2, kNone, pattern(6000, 1)},
            {"Small", 2, kNone, 3, kNone, pattern(700, 2)},
            {"Store", 1, kNone, kNone, 4, {}},
            {"Inner", 2, kNone, kNone, kNone, pattern(300, 3)}};
}

struct Case {
    const char *name;
    std::function<void(Cfb &)> patch;
    const char *expect;           // a substring of the walk's summary
    const char *absent = nullptr; // and one it must not hold
};

} // namespace

TEST(StorageMalformed, CraftedFilesFailCleanlyAndFast) {
    const std::vector<Case> cases = {
        {"fat_cycle_in_stream_chain", // Big's 4th sector links back to its 2nd
         [](Cfb &f) { f.set_fat(f.startSector[1] + 3, f.startSector[1] + 1); }, "Big type=2 size=6000 read=2000 -1"},
        {"fat_self_loop", // Big's first sector links to itself
         [](Cfb &f) { f.set_fat(f.startSector[1], f.startSector[1]); }, "Big type=2 size=6000 read=0 -1"},
        {"chain_leaves_the_fat", // a link far beyond the FAT's 128 entries
         [](Cfb &f) { f.set_fat(f.startSector[1] + 1, 0x12345678); }, "Big type=2 size=6000 read=1000 -1"},
        {"mini_fat_cycle", // Small's mini sector 3 links back to mini sector 1
         [](Cfb &f) { f.set_mini_fat(f.startSector[2] + 3, f.startSector[2] + 1); }, "Small type=2 size=700 read=256\n"},
        {"mini_stream_chain_cycle", // the mini stream's sector links to itself
         [](Cfb &f) { f.set_fat(f.miniStreamStart, f.miniStreamStart); }, "Small type=2 size=700 read=512\n"},
        {"mini_fat_chain_cycle", // two mini FAT sectors claimed, the chain loops on one
         [](Cfb &f) {
             f.set_header(64, 2);
             f.set_fat(f.miniFatStart, f.miniFatStart);
         },
         "Small type=2 size=700 read=0 -1"},
        {"difat_cycle", // 300 FAT sectors claimed through a DIFAT sector that names itself
         [](Cfb &f) {
             f.set_header(44, 300);
             f.set_header(68, 0);
             f.set_header(72, 0x7FFFFFFF);
             f.set_u32(Cfb::sector_offset(0) + 508, 0);
         },
         "no root"},
        {"huge_fat_sector_count", // numFatSectors 0xFFFFFFFF
         [](Cfb &f) { f.set_header(44, 0xFFFFFFFF); }, "no root"},
        {"huge_difat_sector_count", // numDifatSectors 0xFFFFFFFF with nothing left to list
         [](Cfb &f) {
             f.set_header(68, 0);
             f.set_header(72, 0xFFFFFFFF);
         },
         "Big type=2 size=6000 read=6000\n"},
        {"huge_mini_fat_sector_count", // numMiniFatSectors 0xFFFFFFFF: no mini FAT
         [](Cfb &f) { f.set_header(64, 0xFFFFFFFF); }, "Small type=2 size=700 read=0 -1"},
        {"huge_stream_size", // Big claims 0xFFFFFFFF bytes: read as empty
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 0xFFFFFFFF); }, "Big type=2 size=4294967295 read=0\n"},
        {"size_beyond_chain", // Big claims 1 MiB
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 1 << 20); }, "Big type=2 size=1048576 read=6000 -1"},
        {"name_length_over_64", // Big's nameLength 0x4242 hides it and the entries right of it
         [](Cfb &f) { f.set_u16(f.dir_offset(1) + 64, 0x4242); }, "root size=1024\n", "Big"},
        {"sibling_cycle", // Inner's right sibling is Big, whose subtree holds Store
         [](Cfb &f) { f.set_u32(f.dir_offset(4) + 72, 1); }, "Store/Big type=2"},
        {"child_cycle", // Store's child is Store itself
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 3); }, "Store type=1 size=0 storage\nStore/Store"},
        {"directory_chain_self_loop", // the directory's first sector links to itself
         [](Cfb &f) { f.set_fat(f.dirStart, f.dirStart); }, "Store type=1 size=0 storage\n"},
        {"first_dir_sector_free", // the directory would start at 0xFFFFFFFF (the header)
         [](Cfb &f) { f.set_header(48, 0xFFFFFFFF); }, "no root"},
        {"first_dir_sector_beyond_file", [](Cfb &f) { f.set_header(48, 90); }, "no root"},
        {"child_index_huge", // Store's child 0x7FFFFFFF
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 0x7FFFFFFF); }, "Store type=1 size=0 storage\n"},
        {"mini_stream_start_beyond_fat", // the root's start sector 0x00FFFFFF
         [](Cfb &f) { f.set_u32(f.dir_offset(0) + 116, 0x00FFFFFF); }, "Small type=2 size=700 read=0\n"},
        {"truncated_in_big_stream", // the file ends inside Big's data
         [](Cfb &f) { f.file.resize(Cfb::sector_offset(f.startSector[1] + 5) + 100); }, "no root"},
    };
    const Cfb good = build(base_tree());
    for (const Case &k : cases) {
        Cfb f = good;
        k.patch(f);
        for (bool asFile : {false, true}) {
            const std::string r = replay(f.file, asFile);
            EXPECT_TRUE(clean(r)) << k.name << ": " << r;
            EXPECT_NE(r.find(k.expect), std::string::npos) << k.name << (asFile ? " (file)" : " (memory)") << ":\n" << r;
            if (k.absent) {
                EXPECT_EQ(r.find(k.absent), std::string::npos) << k.name << ":\n" << r;
            }
        }
    }
}

TEST(StorageMalformed, SiblingListTwentyThousandDeepWithACycle) {
    const size_t n = 20000;
    std::vector<Entry> e(n + 1);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (size_t i = 1; i <= n; ++i)
        e[i] = {"E" + std::to_string(i), 2, kNone, uint32_t(i < n ? i + 1 : 1), kNone, {}}; // the last links back
    const Cfb f = build(e);
    const std::string r = replay(f.file, true);
    ASSERT_TRUE(clean(r)) << r;
    EXPECT_NE(r.find("E20000 type=2"), std::string::npos);
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), long(n + 1)); // each entry once
}

namespace {
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *ent = readdir(d))
            if (ent->d_name[0] != '.')
                out.push_back(dir + "/" + ent->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(StorageMalformed, FuzzerFoundFilesReplayCleanly) {
    const auto files = files_in(KA_SOURCE_DIR "/tests/storage/data/malformed");
    ASSERT_EQ(files.size(), 9u);
    for (const std::string &path : files) {
        const Bytes bytes = read_file(path);
        for (bool asFile : {false, true}) {
            const std::string r = replay(bytes, asFile);
            EXPECT_TRUE(clean(r)) << path << ": " << r;
        }
    }
}

TEST(StorageMalformed, VersionFourIsRefused) {
    const Bytes bytes = read_file(KA_SOURCE_DIR "/tests/storage/data/v4/v4_two_streams.cfb");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(replay(bytes, true), "no root");
}

TEST(StorageBoundary, FilesReadAsOlefileReadsThem) {
    const auto files = files_in(KA_SOURCE_DIR "/tests/storage/data/boundary");
    ASSERT_EQ(files.size(), 20u);
    for (const std::string &path : files) {
        std::map<std::string, Bytes> ours, theirs;
        ASSERT_TRUE(library_streams(path, ours)) << path;
        const int rc = olefile_streams(path, theirs);
        if (rc == 3)
            GTEST_SKIP() << "python3-olefile is not installed";
        ASSERT_EQ(rc, 0) << path;
        EXPECT_EQ(ours, theirs) << path;
        ASSERT_EQ(ours.size(), 1u);
        // The size is in the name: TestStream_v3_4097.cfs holds 4097 bytes.
        const std::string size = path.substr(path.rfind('_') + 1, path.rfind('.') - path.rfind('_') - 1);
        EXPECT_EQ(ours.begin()->second.size(), std::stoul(size)) << path;
    }
}

TEST(StorageMalformed, StoragesSharingOneLongListStayFast) {
    // 20,000 storages in one right-leaning list whose last entry links back
    // to the first; each storage's children begin at the next entry, so each
    // one's tree is (nearly) the whole list. Looking something up in every
    // storage would walk 20,000 entries each time: the directory's work
    // budget ends that, and the walk of the first storages still answers.
    const uint32_t n = 20000;
    std::vector<Entry> e(n + 1);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (uint32_t i = 1; i <= n; ++i)
        e[i] = {"S" + std::to_string(i), 1, kNone, i < n ? i + 1 : 1, i < n ? i + 1 : 1, {}};
    const Cfb f = build(e);
    const std::string r = run_limited([&] {
        Container c;
        open_file(c, f.file);
        HTAV root = tavOpenStorage(c.h, "Root Entry");
        if (!root)
            return std::string("no root");
        size_t opened = 0, found = 0;
        for (uint32_t i = 1; i <= n; ++i) {
            HTAV s = tavOpenStorage(root, ("S" + std::to_string(i)).c_str());
            if (!s)
                continue;
            ++opened;
            // S1's children begin at S2: the list from there holds S1 too.
            if (HTAV inner = tavOpenStorage(s, ("S" + std::to_string(i == 1 ? n : i - 1)).c_str())) {
                ++found;
                tavCloseStorage(inner);
            }
            tavCloseStorage(s);
        }
        tavCloseStorage(root);
        return std::to_string(opened) + " " + std::to_string(found);
    }, 5);
    ASSERT_TRUE(clean(r)) << r;
    const size_t space = r.find(' ');
    ASSERT_NE(space, std::string::npos) << r;
    EXPECT_EQ(r.substr(0, space), "20000");
    EXPECT_GT(std::stoul(r.substr(space + 1)), 5u) << r;
}
