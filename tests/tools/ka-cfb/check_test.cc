// ka-cfb check as a user runs it: on files built to hold one problem each
// (a sound file with the named fields patched), with the lines each must
// give, and on the fuzzer-found files of the storage tests. The files that
// other programs and the library's writer wrote must pass: the storage
// tests that make them run the check on each (interop_test.cc,
// write_interop_test.cc).
#include "storage/cfb_fixture.h"
#include "support/child_process.h"

#include "ka_xbm2/ka_xbm2.h"

#include <gtest/gtest.h>

using namespace cfbtest;

namespace {

// The memory a check may take is capped where no sanitizer needs room.
#ifdef KA_HEAP_IS_SANITIZED
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif

struct Outcome {
    int status;
    std::string lines; // standard output
};

// Runs the check on a file, bounded in time: a check that hangs exits 124.
Outcome check_path(const std::string &path) {
    Outcome o;
    o.status = run_command("timeout 10 " KA_BIN_DIR "/ka-cfb check '" + path + "' 2>/dev/null", &o.lines);
    return o;
}

Outcome check_bytes(const Bytes &bytes) {
    const std::string path = temp_file(bytes);
    Outcome o = check_path(path);
    std::remove(path.c_str());
    return o;
}

// Root with the children A and B, 5000 bytes each (sectors 0-9 and 10-19).
std::vector<Entry> two_streams() {
    return {{"Root Entry", 5, kNone, kNone, 1, {}},
            {"A", 2, kNone, 2, kNone, pattern(5000, 1)},
            {"B", 2, kNone, kNone, kNone, pattern(5000, 2)}};
}

} // namespace

TEST(CfbCheck, EachProblemGivesItsLines) {
    struct Case {
        const char *name;
        std::function<std::vector<Entry>()> tree;
        std::function<void(Cfb &)> patch;
        int status;
        const char *lines;
        Layout layout = Layout::DataFirst;
        uint32_t extraFatSectors = 0; // 240 make 241 FAT sectors: two DIFAT sectors list the last 132
    };
    const auto none = [](Cfb &) {};
    const std::vector<Case> cases = {
        {"sound", sample_tree, none, 0, ""},
        // Chains of streams.
        {"stream_chain_loops", sample_tree, // Big's 4th sector links back to its 2nd
         [](Cfb &f) { f.set_fat(3, 1); }, 1,
         "damage: entry 1 (Big): its chain holds 4 sectors, where its 6000 bytes need 12: sector 3 links back to "
         "sector 1 (a loop)\n"
         "warning: sectors 4-11: marked in use in the FAT, but nothing reaches them\n"},
        {"stream_chain_leaves_the_fat", sample_tree, // Big's 2nd sector links far beyond the FAT's 128 entries
         [](Cfb &f) { f.set_fat(1, 0x12345678); }, 1,
         "damage: entry 1 (Big): its chain holds 2 sectors, where its 6000 bytes need 12: sector 1 links to 305419896, "
         "outside the FAT\n"
         "warning: sectors 2-11: marked in use in the FAT, but nothing reaches them\n"},
        {"stream_chain_shorter_than_size", sample_tree, // Big claims 8192 bytes: 16 sectors, its chain holds 12
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 8192); }, 1,
         "damage: entry 1 (Big): its chain holds 12 sectors, where its 8192 bytes need 16: it ends at sector 11\n"},
        {"stream_chain_longer_than_size", sample_tree, // Big claims 5000 bytes: 10 sectors of its 12
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 5000); }, 1,
         "damage: entry 1 (Big): its chain holds 12 sectors, 2 more than its 5000 bytes need\n"},
        {"stream_start_beyond_fat", sample_tree, // Big starts at sector 0x00FFFFFF
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 116, 0x00FFFFFF); }, 1,
         "damage: entry 1 (Big): its chain holds 0 sectors, where its 6000 bytes need 12: its start 16777215 is no "
         "sector of the FAT\n"
         "warning: sectors 0-11: marked in use in the FAT, but nothing reaches them\n"},
        {"chain_shared_by_two_streams", two_streams, // B starts where A does
         [](Cfb &f) { f.set_u32(f.dir_offset(2) + 116, 0); }, 1,
         "damage: sector 0: used by both entry 1 (A) and entry 2 (B)\n"
         "warning: sectors 10-19: marked in use in the FAT, but nothing reaches them\n"},
        {"chain_runs_into_the_directory", sample_tree, // Big's last sector links on into the directory
         [](Cfb &f) { f.set_fat(11, f.dirStart); }, 1,
         "damage: entry 1 (Big): its chain holds 14 sectors, 2 more than its 6000 bytes need\n"
         "damage: sector 14: used by both the directory and entry 1 (Big)\n"},
        {"stream_size_2gib", sample_tree, // Big claims 0x80000000 bytes
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 0x80000000); }, 1,
         "damage: entry 1 (Big): its size of 2147483648 bytes is 2 GiB or more: it reads as empty\n"
         "warning: sectors 0-11: marked in use in the FAT, but nothing reaches them\n"},
        {"file_cut_short", sample_tree, // the tables first: the file ends inside Big's 6th sector
         [](Cfb &f) { f.file.resize(Cfb::sector_offset(f.startSector[1] + 5) + 100); }, 1,
         "damage: entry 1 (Big): it cannot be read whole: sector 9 lies partly beyond the end of the file\n"
         "damage: entry 2 (Small): it cannot be read whole: sector 16 lies beyond the end of the file (10 sectors)\n"
         "damage: entry 4 (Store/Inner): it cannot be read whole: sector 17 lies beyond the end of the file (10 "
         "sectors)\n",
         Layout::DataLast},
        // Directory entries and the trees they form.
        {"entry_type_unknown", sample_tree, // Inner's type 7
         [](Cfb &f) { f.file[f.dir_offset(4) + 66] = 7; }, 1,
         "damage: entry 4 (Store/Inner): its type 7 is none of 0 (empty), 1 (storage), 2 (stream), 5 (root)\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"entry_empty_but_linked", sample_tree, // Small's type 0
         [](Cfb &f) { f.file[f.dir_offset(2) + 66] = 0; }, 1,
         "damage: entry 2 (Small): it is empty (type 0), yet in a tree: a lookup that reaches it ends there\n"
         "warning: mini sectors 0-10: marked in use in the mini FAT, but nothing reaches them\n"},
        {"name_length_over_64", sample_tree, // Big's nameLength 0x4242 hides it and what it links to
         [](Cfb &f) { f.set_u16(f.dir_offset(1) + 64, 0x4242); }, 1,
         "damage: entry 1: its name length 16962 is over 64: it is left out with what it links to\n"
         "warning: sectors 0-11: marked in use in the FAT, but nothing reaches them\n"
         "warning: mini sectors 0-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"name_length_past_the_name", sample_tree, // nameLength 6 ends inside "Big": it shows as "Bi"
         [](Cfb &f) { f.set_u16(f.dir_offset(1) + 64, 6); }, 1,
         "damage: entry 1 (Bi): its name length 6 does not end at the name's terminating zero\n"},
        {"names_shown_as_ls_shows_them", // UTF-8, with the escapes of control characters
         [] {
             return std::vector<Entry>{{"Root Entry", 5, kNone, kNone, 1, {}},
                                       {"St\374ck", 1, kNone, kNone, 2, {}}, // 0xFC widens to U+00FC
                                       {"\x01Odd", 2, kNone, kNone, kNone, pattern(100, 3)}};
         },
         [](Cfb &f) { f.file[f.dir_offset(2) + 66] = 9; }, 1,
         "damage: entry 2 (St\u00FCck/\\x01Odd): its type 9 is none of 0 (empty), 1 (storage), 2 (stream), 5 (root)\n"
         "warning: mini sectors 0-1: marked in use in the mini FAT, but nothing reaches them\n"},
        {"sibling_link_beyond_directory", sample_tree, // Small's right sibling 77
         [](Cfb &f) { f.set_u32(f.dir_offset(2) + 72, 77); }, 1,
         "damage: entry 2 (Small): its right sibling link 77 lies beyond the directory's 8 entries\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"child_link_beyond_directory", sample_tree, // Store's child 900
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 900); }, 1,
         "damage: entry 3 (Store): its child link 900 lies beyond the directory's 8 entries\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"child_link_aliases", sample_tree, // Store's child 0x02000004, which the reader takes as 4
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 0x02000004); }, 1,
         "damage: entry 3 (Store): its child link 33554436 is taken as entry 4\n"},
        {"sibling_cycle", sample_tree, // Small's left sibling is Small
         [](Cfb &f) { f.set_u32(f.dir_offset(2) + 68, 2); }, 1,
         "damage: entry 2 (Small): it is reached again through the left sibling link of entry 2: the tree loops\n"},
        {"child_cycle", sample_tree, // Store's child is Store
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 3); }, 1,
         "damage: entry 3 (Store): it is listed among its own children: the tree loops\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"root_below_a_storage", sample_tree, // Store's child is the root entry
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, 0); }, 1,
         "damage: entry 0 (the root): it is listed among the children of entry 3 (Store), below itself: the tree "
         "loops\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"subtree_shared_by_two_storages",
         [] {
             return std::vector<Entry>{{"Root Entry", 5, kNone, kNone, 1, {}},
                                       {"A", 1, kNone, 2, 3, {}},
                                       {"B", 1, kNone, kNone, 3, {}},
                                       {"X", 2, kNone, kNone, kNone, pattern(100, 4)}};
         },
         none, 1,
         "damage: entry 3 (A/X): it is listed among the children of both entry 1 (A) and entry 2 (B): a subtree is "
         "linked twice\n"},
        {"directory_chain_loops", sample_tree, // the directory's first sector links to itself
         [](Cfb &f) { f.set_fat(f.dirStart, f.dirStart); }, 1,
         "damage: directory: its chain holds 1 sector: sector 14 links back to sector 14 (a loop)\n"
         "damage: entry 4: it lies past the end of the directory chain (1 sector)\n"
         "warning: sector 15: marked in use in the FAT, but nothing reaches it\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"directory_chain_leaves_the_fat", sample_tree, // ... or to free
         [](Cfb &f) { f.set_fat(f.dirStart, kNone); }, 1,
         "damage: directory: its chain holds 1 sector: sector 14 links to free (0xFFFFFFFF), outside the FAT\n"
         "damage: entry 4: it lies past the end of the directory chain (1 sector)\n"
         "warning: sector 15: marked in use in the FAT, but nothing reaches it\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        // The mini FAT and the mini stream.
        {"mini_chain_loops", sample_tree, // Small's mini sector 3 links back to mini sector 1
         [](Cfb &f) { f.set_mini_fat(3, 1); }, 1,
         "damage: entry 2 (Small): its chain holds 4 mini sectors, where its 700 bytes need 11: sector 3 links back to "
         "sector 1 (a loop)\n"
         "warning: mini sectors 4-10: marked in use in the mini FAT, but nothing reaches them\n"},
        {"mini_chain_shared", sample_tree, // Inner starts at Small's mini sector 6
         [](Cfb &f) { f.set_u32(f.dir_offset(4) + 116, 6); }, 1,
         "damage: mini sector 6: used by both entry 2 (Small) and entry 4 (Store/Inner)\n"
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
        {"mini_fat_chain_loops", sample_tree, // two mini FAT sectors claimed; its chain loops on one
         [](Cfb &f) {
             f.set_header(64, 2);
             f.set_fat(f.miniFatStart, f.miniFatStart);
         },
         1,
         "damage: mini FAT: its chain holds 1 sector, where numMiniFatSectors is 2: sector 16 links back to sector 16 "
         "(a loop); no mini FAT is loaded\n"
         "damage: entry 2 (Small): its data cannot be read: the file has no mini FAT\n"
         "damage: entry 4 (Store/Inner): its data cannot be read: the file has no mini FAT\n"
         "warning: sector 16: marked in use in the FAT, but nothing reaches it\n"},
        {"mini_fat_beyond_file", sample_tree, // the mini FAT would be sector 90
         [](Cfb &f) { f.set_header(60, 90); }, 1,
         "damage: mini FAT sector 0: it cannot be read: sector 90 lies beyond the end of the file (18 sectors); no "
         "mini FAT is loaded\n"
         "damage: entry 2 (Small): its data cannot be read: the file has no mini FAT\n"
         "damage: entry 4 (Store/Inner): its data cannot be read: the file has no mini FAT\n"
         "warning: sector 16: marked in use in the FAT, but nothing reaches it\n"},
        {"mini_stream_chain_loops", sample_tree, // the mini stream's first sector links to itself
         [](Cfb &f) { f.set_fat(f.miniStreamStart, f.miniStreamStart); }, 1,
         "damage: mini stream: its chain holds 1 sector, where its 1024 bytes need 2: sector 12 links back to sector "
         "12 (a loop)\n"
         "damage: entry 2 (Small): its mini sector 8 lies beyond the mini stream's chain of 1 sector: sector 12 links "
         "back to sector 12 (a loop)\n"
         "damage: entry 4 (Store/Inner): its mini sector 11 lies beyond the mini stream's chain of 1 sector: sector 12 "
         "links back to sector 12 (a loop)\n"
         "warning: sector 13: marked in use in the FAT, but nothing reaches it\n"},
        {"mini_stream_smaller_than_its_data", sample_tree, // the root claims 704 bytes: Inner lies beyond
         [](Cfb &f) { f.set_u32(f.dir_offset(0) + 120, 704); }, 1,
         "damage: entry 4 (Store/Inner): mini sector 11 lies beyond the 704 bytes of the mini stream\n"},
        // Header fields.
        {"sector_shift_12", sample_tree, [](Cfb &f) { f.set_u16(30, 12); }, 1,
         "damage: header: its sector shift is 12, not 9: only 512-byte sectors are read\n"},
        {"byte_order_and_mini_fields", sample_tree,
         [](Cfb &f) {
             f.set_u16(28, 0xFEFF);
             f.set_u16(32, 7);
             f.set_header(56, 2048);
         },
         1,
         "damage: header: its byte order mark is 0xFEFF, not 0xFFFE\n"
         "damage: header: its mini sector shift is 7, not 6 (64 bytes)\n"
         "damage: header: its mini stream cutoff is 2048, not 4096\n"},
        {"fat_sector_count_huge", sample_tree, [](Cfb &f) { f.set_header(44, 0xFFFFFFFF); }, 1,
         "damage: header: its numFatSectors is 4294967295, far more than the file's 18 sectors hold: no FAT is loaded\n"
         "damage: directory: no root entry is found in it: the file does not open\n"},
        {"mini_fat_sector_count_huge", sample_tree, [](Cfb &f) { f.set_header(64, 0x7FFFFFFF); }, 1,
         "damage: header: its numMiniFatSectors is 2147483647, far more than the file's 18 sectors hold: no mini FAT "
         "is loaded\n"
         "damage: entry 2 (Small): its data cannot be read: the file has no mini FAT\n"
         "damage: entry 4 (Store/Inner): its data cannot be read: the file has no mini FAT\n"
         "warning: sector 16: marked in use in the FAT, but nothing reaches it\n"},
        {"fat_sector_beyond_file", sample_tree, // DIFAT[0] names sector 300
         [](Cfb &f) { f.set_header(76, 300); }, 1,
         "damage: FAT sector 0: it cannot be read: sector 300 lies beyond the end of the file (18 sectors); no FAT is "
         "loaded\n"
         "damage: directory: no root entry is found in it: the file does not open\n"},
        {"fat_sector_listed_twice", sample_tree, // two FAT sectors claimed, both sector 17
         [](Cfb &f) {
             f.set_header(44, 2);
             f.set_header(80, f.fatStart);
         },
         1, "damage: sector 17: used by both FAT sector 0 and FAT sector 1\n"},
        {"fat_cut_short_inside_its_sectors", sample_tree, // FAT sectors 17-47; the file ends after sector 26
         [](Cfb &f) { f.file.resize(Cfb::sector_offset(27)); }, 1,
         "damage: FAT sector 10: it cannot be read: sector 27 lies beyond the end of the file (27 sectors); no FAT is "
         "loaded\n"
         "damage: directory: no root entry is found in it: the file does not open\n",
         Layout::DataFirst, 30},
        // The DIFAT of a file with 241 FAT sectors.
        {"difat_sector_beyond_file", sample_tree, // the first DIFAT sector would be sector 5000
         [](Cfb &f) { f.set_header(68, 5000); }, 1,
         "damage: DIFAT sector 0: it cannot be read: sector 5000 lies beyond the end of the file (262 sectors); no FAT "
         "is loaded\n"
         "damage: directory: no root entry is found in it: the file does not open\n",
         Layout::DataFirst, 240},
        {"difat_chain_loops", sample_tree, // the first DIFAT sector names itself as the next
         [](Cfb &f) { f.set_u32(Cfb::sector_offset(f.u32(68)) + 508, f.u32(68)); }, 1,
         "damage: sector 260: used by both DIFAT sector 0 and DIFAT sector 1\n"
         "damage: sector 126: used by both FAT sector 109 and FAT sector 236\n"
         "damage: sector 127: used by both FAT sector 110 and FAT sector 237\n"
         "damage: sector 128: used by both FAT sector 111 and FAT sector 238\n"
         "damage: sector 129: used by both FAT sector 112 and FAT sector 239\n"
         "damage: sector 130: used by both FAT sector 113 and FAT sector 240\n"
         "damage: sector 131: used by both FAT sector 114 and FAT sector 241\n"
         "damage: sector 132: used by both FAT sector 115 and FAT sector 242\n"
         "warning: sectors 253-259: marked in use in the FAT, but nothing reaches them\n"
         "warning: sector 261: marked in use in the FAT, but nothing reaches it\n",
         Layout::DataFirst, 240},
        {"difat_lists_too_few", sample_tree, // numDifatSectors 1: the last 5 FAT sectors are listed nowhere
         [](Cfb &f) { f.set_header(72, 1); }, 1,
         "damage: header: its numDifatSectors is 1: the DIFAT lists 236 of the 243 FAT sectors, and sector 0 is read "
         "for the other 7\n"
         "damage: sector 0: used by both FAT sector 236 and FAT sectors 237-242\n"
         "damage: sector 0: used by both FAT sector 236 and entry 1 (Big)\n"
         "warning: sectors 253-259: marked in use in the FAT, but nothing reaches them\n"
         "warning: sector 261: marked in use in the FAT, but nothing reaches it\n",
         Layout::DataFirst, 240},
        {"not_a_compound_file", sample_tree, [](Cfb &f) { f.file[0] = 'M'; }, 1,
         "damage: header: its signature is not D0 CF 11 E0 A1 B1 1A E1: no compound file\n"},
        // Sectors that nothing reaches: a warning only.
        {"stream_left_out", two_streams, // A no longer links to B: B's sectors are lost
         [](Cfb &f) { f.set_u32(f.dir_offset(1) + 72, kNone); }, 0,
         "warning: sectors 10-19: marked in use in the FAT, but nothing reaches them\n"},
        {"small_stream_left_out", sample_tree, // Store no longer holds Inner
         [](Cfb &f) { f.set_u32(f.dir_offset(3) + 76, kNone); }, 0,
         "warning: mini sectors 11-15: marked in use in the mini FAT, but nothing reaches them\n"},
    };
    for (const Case &k : cases) {
        Cfb f = build(k.tree(), k.extraFatSectors, k.layout);
        k.patch(f);
        const Outcome o = check_bytes(f.file);
        EXPECT_EQ(o.status, k.status) << k.name << ":\n" << o.lines;
        EXPECT_EQ(o.lines, k.lines) << k.name;
    }
}

TEST(CfbCheck, FuzzerFoundFilesReportDamageFast) {
    const auto files = data_files(KA_SOURCE_DIR "/tests/storage/data/malformed");
    ASSERT_EQ(files.size(), 9u);
    for (const std::string &path : files) {
        const Outcome o = check_path(path);
        EXPECT_EQ(o.status, 1) << path << ":\n" << o.lines; // 124 when it ran out of time
        EXPECT_TRUE(o.lines.rfind("damage: ", 0) == 0 || o.lines.find("\ndamage: ") != std::string::npos)
            << path << ":\n"
            << o.lines;
    }
}

TEST(CfbCheck, StoragesNestedDeepCostLittle) {
    // 20,000 storages, each the only child of the one above, the last one
    // holding a stream of a type no entry has. Walking them costs no open
    // handle per level, and a path is cut to its last part, so the check
    // stays small and fast: its line names the entry by its last storages.
    const uint32_t n = 20000;
    std::vector<Entry> e(n + 2);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (uint32_t i = 1; i <= n; ++i)
        e[i] = {"N" + std::to_string(i), 1, kNone, kNone, i + 1, {}};
    e[n + 1] = {"Odd", 2, kNone, kNone, kNone, pattern(100, 1)};
    Cfb f = build(e);
    f.file[f.dir_offset(n + 1) + 66] = 9;
    const std::string path = temp_file(f.file);
    std::string lines;
    const int status = run_command(std::string(kLimitMemory ? "ulimit -v 262144; " : "") +
                                       "timeout 10 " KA_BIN_DIR "/ka-cfb check '" + path + "' 2>/dev/null",
                                   &lines);
    std::remove(path.c_str());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines.rfind("damage: entry 20001 (.../", 0), 0u) << lines.substr(0, 200);
    const std::string tail =
        "/N19999/N20000/Odd): its type 9 is none of 0 (empty), 1 (storage), 2 (stream), 5 (root)\n";
    EXPECT_NE(lines.find(tail), std::string::npos);
    EXPECT_LT(lines.find('\n'), 1200u);
}
