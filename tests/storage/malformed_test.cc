// Hostile and damaged compound files: every case is replayed in a child
// process under a time limit (and, without sanitizers, a memory limit), and
// must open and read cleanly or fail cleanly. Each case is a valid file with
// the named fields patched; the comment on each case says what the bytes
// claim. The files a fuzzer found (data/malformed) are replayed the same way,
// and the version-3/version-4 boundary files must read as olefile reads them.
#include "cfb_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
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

// No timeout, crash or early exit, and reading by file runs agreed with
// reading by calls everywhere.
bool clean(const std::string &r) {
    return r.rfind("TIMEOUT", 0) != 0 && r.rfind("SIGNAL", 0) != 0 && r.rfind("EXIT", 0) != 0 &&
           r.find("runs-differ") == std::string::npos;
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
         [](Cfb &f) { f.set_mini_fat(f.startSector[2] + 3, f.startSector[2] + 1); },
         "Small type=2 size=700 read=256\n"},
        {"mini_stream_chain_cycle", // the mini stream's sector links to itself
         [](Cfb &f) { f.set_fat(f.miniStreamStart, f.miniStreamStart); }, "Small type=2 size=700 read=512\n"},
        {"mini_fat_chain_cycle", // two mini FAT sectors claimed, the chain loops on one
         [](Cfb &f) {
             f.set_header(64, 2);
             f.set_fat(f.miniFatStart, f.miniFatStart);
         },
         "Small type=2 size=700 read=0 -1"},
        {"difat_cycle", // 300 FAT sectors, more than the file holds, through a DIFAT sector naming itself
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
    const Cfb good = build(sample_tree());
    for (const Case &k : cases) {
        Cfb f = good;
        k.patch(f);
        for (bool asFile : {false, true}) {
            const std::string r = replay(f.file, asFile);
            EXPECT_TRUE(clean(r)) << k.name << ": " << r;
            EXPECT_NE(r.find(k.expect), std::string::npos) << k.name << (asFile ? " (file)" : " (memory)") << ":\n"
                                                           << r;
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

TEST(StorageMalformed, FuzzerFoundFilesReplayCleanly) {
    const auto files = data_files(KA_SOURCE_DIR "/tests/storage/data/malformed");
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
    const auto files = data_files(KA_SOURCE_DIR "/tests/storage/data/boundary");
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
    const std::string r = run_limited(
        [&] {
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
        },
        5);
    ASSERT_TRUE(clean(r)) << r;
    const size_t space = r.find(' ');
    ASSERT_NE(space, std::string::npos) << r;
    EXPECT_EQ(r.substr(0, space), "20000");
    EXPECT_GT(std::stoul(r.substr(space + 1)), 5u) << r;
}

namespace {

// A file spelt out field by field: every field at its offset with what it says.
struct Field {
    uint32_t offset;
    Bytes bytes;
    const char *what;
};
Bytes le32(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
Bytes assemble(size_t size, const std::vector<Field> &fields) {
    Bytes file(size, 0);
    for (const Field &f : fields)
        std::copy(f.bytes.begin(), f.bytes.end(), file.begin() + f.offset);
    return file;
}
Bytes ff(size_t n) { return Bytes(n, 0xFF); }

// The header of a two-sector file: FAT in sector 0, directory from sector 1.
std::vector<Field> header_fields(uint32_t numFat, uint32_t firstDir, uint32_t firstDifat, uint32_t numDifat) {
    return {
        {0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "signature"},
        {24, {0x3E, 0x00, 0x03, 0x00}, "minor version 0x3E, major version 3"},
        {28, {0xFE, 0xFF, 0x09, 0x00, 0x06, 0x00}, "byte order, 512-byte sectors, 64-byte mini sectors"},
        {44, le32({numFat, firstDir}), "numFatSectors, firstDirSector"},
        {56, le32({4096, 0xFFFFFFFE, 0, firstDifat, numDifat}),
         "cutoff, firstMiniFatSector (none), numMiniFatSectors, firstDifatSector, numDifatSectors"},
        {76, le32({0}), "DIFAT[0]: the FAT is sector 0"},
        {80, ff(432), "DIFAT[1..108]: unused"},
    };
}

} // namespace

TEST(StorageMalformed, AnnotatedFiles) {
    struct Spelt {
        const char *name;
        Bytes file;
        const char *expect;
    };
    std::vector<Field> loop = header_fields(1, 1, 0xFFFFFFFE, 0);
    loop.push_back({512, le32({0xFFFFFFFD, 1}), "FAT: sector 0 holds the FAT; sector 1 links to itself"});
    loop.push_back({520, ff(504), "FAT: the rest free"});
    loop.push_back({1024, {'R', 0}, "entry 0: name \"R\""});
    loop.push_back({1088, {4, 0, 5, 1}, "nameLength 4, type root, black"});
    loop.push_back({1092, le32({0xFFFFFFFF, 0xFFFFFFFF, 0}), "no siblings; child 0: the root itself"});
    loop.push_back({1140, le32({0xFFFFFFFE, 0}), "start sector none, size 0"});

    std::vector<Field> difat = header_fields(300, 1, 2, 1000000);
    difat.push_back({512, le32({0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFC}), "FAT: FAT, directory, DIFAT"});
    difat.push_back({524, ff(500), "FAT: the rest free"});
    difat.push_back({1024, {'R', 0}, "entry 0: name \"R\""});
    difat.push_back({1088, {4, 0, 5, 1}, "nameLength 4, type root, black"});
    difat.push_back({1092, ff(12), "no siblings, no child"});
    difat.push_back({1536, ff(508), "DIFAT sector 2: 127 unused slots"});
    difat.push_back({2044, le32({2}), "next DIFAT sector: itself"});

    const std::vector<Spelt> files = {
        // The root's children begin at the root; the directory chain loops.
        {"directory_loops_onto_itself", assemble(1536, loop), "R type=5 size=0 read=0\n"},
        // 300 FAT sectors claimed in a 2048-byte file, through a DIFAT
        // sector that names itself: the walk ends with the count, and the
        // unused slots name no sector a file position reaches.
        {"difat_loops_onto_itself", assemble(2048, difat), "no root"},
    };
    for (const Spelt &s : files) {
        const std::string r = replay(s.file);
        EXPECT_TRUE(clean(r)) << s.name << ": " << r;
        EXPECT_NE(r.find(s.expect), std::string::npos) << s.name << ":\n" << r;
    }
}

TEST(StorageMalformed, DifatChainThatLoopsIsBoundedByTheFatCount) {
    // 241 FAT sectors need two DIFAT sectors; the first names itself as the
    // next one and numDifatSectors claims 2^31 - 1. The walk stops once the
    // 241 entries are stored (the second batch repeats the first FAT sector
    // numbers, which only the table's unused tail reads), and the file reads.
    Cfb f = build(sample_tree(), 240);
    ASSERT_EQ(f.u32(72), 2u);
    const uint32_t first = f.u32(68);
    f.set_u32(Cfb::sector_offset(first) + 508, first);
    f.set_header(72, 0x7FFFFFFF);
    const std::string r = replay(f.file, true);
    ASSERT_TRUE(clean(r)) << r;
    EXPECT_NE(r.find("Big type=2 size=6000 read=6000\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Store/Inner type=2 size=300 read=300\n"), std::string::npos) << r;
}
