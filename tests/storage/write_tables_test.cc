// The writer's table and tree pieces on their own: SetFatEntry's growth,
// the FAT-region plan, LinkDirEntry's order and the rebalancing of sibling
// trees at close.
#include "storage/faulty_file.h"
#include "storage/write/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ka::storage::DirEntry;
using namespace ka::storage::writer;

constexpr uint32_t kFree = 0xFFFFFFFF;

struct Fat {
    uint32_t sectors = 1;
    uint32_t *array = nullptr;
    uint32_t **holder = nullptr;
    Fat() {
        array = static_cast<uint32_t *>(tavPtrGlobalAlloc(512));
        std::memset(array, 0xFF, 512);
        holder = static_cast<uint32_t **>(tavPtrGlobalAlloc(sizeof(uint32_t *)));
        *holder = array;
    }
    ~Fat() {
        tavPtrGlobalFree(*holder);
        tavPtrGlobalFree(holder);
    }
};

TEST(WriteTables, SetFatEntryGrowsBySectorsAtTheEnd) {
    Fat f;
    EXPECT_EQ(SetFatEntry(&f.sectors, f.holder, 127, 5), 1);
    EXPECT_EQ(f.sectors, 1u);
    EXPECT_EQ((*f.holder)[127], 5u);
    for (uint32_t s = 128; s < 128 * 40; s += 128) {
        ASSERT_EQ(SetFatEntry(&f.sectors, f.holder, s, 0xFFFFFFFE), 1);
        EXPECT_EQ(f.sectors, s / 128 + 1);
        EXPECT_EQ((*f.holder)[s], 0xFFFFFFFEu);
        for (uint32_t i = s + 1; i < s + 128; ++i)
            ASSERT_EQ((*f.holder)[i], kFree);
    }
    EXPECT_EQ((*f.holder)[127], 5u) << "growth keeps the entries";
    EXPECT_EQ(SetFatEntry(&f.sectors, nullptr, 0, 0), 0);
}

TEST(WriteTables, SetFatEntryAtIndexZeroNeverGrowsATableWithAnArray) {
    // Index 0 is set where it stands, even in a table that counts 0 sectors.
    struct Case {
        uint32_t sectors;
    };
    for (const Case c : {Case{0}, Case{1}}) {
        Fat f;
        f.sectors = c.sectors;
        (*f.holder)[1] = 9;
        uint32_t *before = *f.holder;
        ASSERT_EQ(SetFatEntry(&f.sectors, f.holder, 0, 7), 1) << c.sectors;
        EXPECT_EQ(f.sectors, c.sectors);
        EXPECT_EQ(*f.holder, before) << "the array stays in place";
        EXPECT_EQ((*f.holder)[0], 7u);
        EXPECT_EQ((*f.holder)[1], 9u) << "no sector's worth made free";
    }
}

TEST(WriteTables, SetFatEntryOnAnEmptyTableMakesItsArray) {
    uint32_t sectors = 0;
    uint32_t *array = nullptr;
    ASSERT_EQ(SetFatEntry(&sectors, &array, 0, 7), 1);
    EXPECT_EQ(sectors, 1u);
    EXPECT_EQ(array[0], 7u);
    EXPECT_EQ(array[127], kFree);
    tavPtrGlobalFree(array);
}

TEST(WriteTables, FatRegionPlan) {
    struct Case {
        uint32_t n, f, d;
    };
    // F as the classic formula gives it; D only as many DIFAT sectors as F
    // needs (n = 233 used to get a spare one).
    const Case cases[] = {{1, 2, 0},     {108, 109, 0}, {109, 111, 1}, {126, 128, 1},
                          {128, 131, 1}, {233, 236, 1}, {236, 239, 2}, {1000, 1009, 8}};
    for (const Case &c : cases) {
        const FatPlan p = plan_fat_region(c.n, c.n * 128 - 3);
        EXPECT_EQ(p.nFat, c.f) << c.n;
        EXPECT_EQ(p.nDifat, c.d) << c.n;
    }
    // A FAT that is full when the region is laid out needs one sector more
    // than the formula from n = 8191 on.
    const FatPlan big = plan_fat_region(8191, 8191 * 128);
    EXPECT_EQ(big.nFat, 8257u);
    EXPECT_EQ(big.nDifat, 65u);
    EXPECT_EQ(plan_fat_region(8191, 8191 * 128 - 1).nFat, 8256u);
    // The region always covers the finished file, and D fits F exactly.
    for (uint32_t n = 1; n < 40000; n += 37) {
        for (uint32_t f0 : {n * 128 - 128, n * 128 - 1, n * 128}) {
            const FatPlan p = plan_fat_region(n, f0);
            ASSERT_GE(uint64_t{p.nFat} * 128, uint64_t{f0} + p.nFat + p.nDifat) << n;
            const uint32_t need = p.nFat <= 109 ? 0 : (p.nFat - 109 + 126) / 127;
            ASSERT_EQ(p.nDifat, need) << n;
        }
    }
}

std::vector<DirEntry> Directory(const std::vector<std::string> &names) {
    std::vector<DirEntry> dir(names.size() + 1);
    for (size_t i = 0; i <= names.size(); ++i) {
        DirEntry &e = dir[i];
        std::memset(&e, 0, sizeof e);
        const std::string n = i == 0 ? "Root Entry" : names[i - 1];
        std::memcpy(e.name, n.data(), n.size());
        e.nameLength = static_cast<uint16_t>(2 * (n.size() + 1));
        e.type = i == 0 ? 5 : 2;
        e.leftSibling = e.rightSibling = e.child = kFree;
    }
    return dir;
}

TEST(WriteTables, LinkDirEntryOrdersByLengthThenFoldedBytes) {
    std::vector<DirEntry> dir = Directory({"B", "a", "ab", "A"});
    DirEntry *array = dir.data();
    for (uint32_t i = 1; i <= 4; ++i)
        LinkDirEntry(i, 0, &array);
    EXPECT_EQ(dir[0].child, 1u);
    EXPECT_EQ(dir[1].leftSibling, 2u) << "a sorts before B once folded";
    EXPECT_EQ(dir[1].rightSibling, 3u) << "longer names sort after";
    EXPECT_EQ(dir[2].leftSibling, kFree) << "A equals a and is left out";
    EXPECT_EQ(dir[2].rightSibling, kFree);
}

TEST(WriteTables, CreatingLinksEveryEntryWhereTheWalkWould) {
    // The writer links new entries through its index of each storage's
    // children; the tree it builds while writing must be LinkDirEntry's.
    std::vector<std::string> sorted;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%d%.*s", i % 3 ? 'f' : 'G', i * 7 % 1000, i % 4, "xxx");
        sorted.push_back(name);
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> shuffled = sorted;
    uint32_t x = 12345;
    for (size_t i = shuffled.size() - 1; i > 0; --i) {
        x = x * 1103515245u + 12345;
        std::swap(shuffled[i], shuffled[(x >> 8) % (i + 1)]);
    }
    std::vector<std::string> descending(sorted.rbegin(), sorted.rend());
    for (const std::vector<std::string> *names : {&sorted, &descending, &shuffled}) {
        ka_test::FaultyFile file(4 << 20);
        HTAV c = file.OpenHook();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        for (const std::string &n : *names)
            ASSERT_EQ(tavCloseStream(tavCreateStream(root, n.c_str())), 0) << n;
        std::string folded = (*names)[7];
        std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_EQ(tavCreateStream(root, folded.c_str()), nullptr) << "a folded duplicate";
        std::vector<DirEntry> want = Directory(*names);
        DirEntry *array = want.data();
        for (uint32_t i = 1; i <= names->size(); ++i)
            LinkDirEntry(i, 0, &array);
        const DirEntry *got = static_cast<const DirEntry *>(*static_cast<TavIO *>(GlobalLock(root))->lplpDir);
        for (uint32_t i = 0; i <= names->size(); ++i) {
            ASSERT_EQ(got[i].leftSibling, want[i].leftSibling) << i;
            ASSERT_EQ(got[i].rightSibling, want[i].rightSibling) << i;
            ASSERT_EQ(got[i].child, want[i].child) << i;
        }
        EXPECT_EQ(tavCloseStorage(root), 0);
        tavClose(c);
    }
}

TEST(WriteTables, EntryLinkedByTheCallerIsWalkedAround) {
    // A caller that adds an entry to the directory itself and links it with
    // LinkDirEntry bypasses the writer's index; an entry created next to it
    // still lands where the walk puts it.
    ka_test::FaultyFile file;
    HTAV c = file.OpenHook();
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    for (const char *n : {"bb", "dd"})
        tavCloseStream(tavCreateStream(root, n));
    TavIO &r = *static_cast<TavIO *>(GlobalLock(root));
    DirEntry *dir = static_cast<DirEntry *>(*r.lplpDir);
    const uint32_t manual = (*r.lpDirCount)++; // the array has room for 4
    dir[manual] = Directory({"cc"})[1];
    LinkDirEntry(manual, 0, r.lplpDir);
    ASSERT_EQ(dir[2].leftSibling, manual);
    tavCloseStream(tavCreateStream(root, "cd"));
    dir = static_cast<DirEntry *>(*r.lplpDir);
    EXPECT_EQ(dir[manual].rightSibling, 4u) << "cd after cc, below dd";
    EXPECT_EQ(tavCreateStream(root, "bb"), nullptr);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
}

// Checks a tree: in-order in the tree's order, red-black valid; returns its
// black height (or -1) and collects the in-order names.
int Check(const std::vector<DirEntry> &dir, uint32_t sid, std::vector<uint32_t> &order, int &levels, int depth) {
    if (sid == kFree)
        return 0;
    levels = std::max(levels, depth + 1);
    const DirEntry &e = dir[sid];
    const int l = Check(dir, e.leftSibling, order, levels, depth + 1);
    order.push_back(sid);
    const int r = Check(dir, e.rightSibling, order, levels, depth + 1);
    if (l < 0 || r < 0 || l != r)
        return -1;
    if (e.colour == 0)
        for (uint32_t c : {e.leftSibling, e.rightSibling})
            if (c != kFree && dir[c].colour == 0)
                return -1;
    return l + e.colour;
}

TEST(WriteTables, BalancedTreesForEveryCount) {
    for (uint32_t count = 1; count <= 70; ++count) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i)
            names.push_back("n" + std::to_string(1000 + i));
        std::vector<DirEntry> dir = Directory(names);
        DirEntry *array = dir.data();
        for (uint32_t i = 1; i <= count; ++i)
            LinkDirEntry(i, 0, &array); // sorted input: a chain
        ASSERT_TRUE(balance_all(dir.data(), count + 1));
        std::vector<uint32_t> order;
        int levels = 0;
        ASSERT_GE(Check(dir, dir[0].child, order, levels, 0), 0) << count;
        ASSERT_EQ(order.size(), count);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(order[i], i + 1) << count;
        int want = 0;
        while ((1u << want) <= count)
            ++want;
        EXPECT_EQ(levels, want) << count;
        EXPECT_EQ(dir[0].child, count / 2 + 1) << "the upper middle on top";
        EXPECT_EQ(dir[0].colour, 1);
    }
}

} // namespace
