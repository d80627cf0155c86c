// Byte-for-byte layouts of files written through tavCreateStorage,
// tavCreateStream, tavWrite and tavCloseStorage: the sector order, chains,
// tables, header and directory values of the writer.
#include "storage/write_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ka_test;

// Table markers: kFree is an unused table slot and also a missing link between directory entries,
// kEnd closes a chain and also stands as the start of an entry with no data, and kFatSect marks
// the sectors that hold the FAT itself.
constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;

// Writes a file: a root, then the streams in order, each written and closed.
Bytes BuildFile(const std::vector<std::pair<std::string, Bytes>> &streams) {
    // The checks here are EXPECT rather than ASSERT because ASSERT returns without a value, which
    // a function returning Bytes can't do. A failed open or create is therefore reported and the
    // function carries on.
    TempPath tmp("layout");
    HTAV c = OpenContainer(tmp.path);
    EXPECT_NE(c, nullptr);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    EXPECT_NE(root, nullptr);
    for (const auto &[name, data] : streams) {
        // One stream is closed before the next is created, so their sectors don't interleave and
        // callers can work out sector numbers from the sizes alone.
        HTAV s = tavCreateStream(root, name.c_str());
        EXPECT_NE(s, nullptr) << name;
        EXPECT_TRUE(WriteAll(s, data));
        EXPECT_EQ(tavCloseStream(s), 0);
    }
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavClose(c), 0);
    // Every file written here is also read back by the peers.
    std::map<std::string, Bytes> want(streams.begin(), streams.end());
    // The temporary file still exists here; its folder goes with tmp, after the return value has
    // been read. Stream names must be distinct, since the map keeps one entry per name.
    EXPECT_EQ(PeersDisagree(tmp.path, want), "");
    return ReadFile(tmp.path);
}

// Offsets below follow from sector s starting at byte (s + 1) * 512, as the header takes the first
// 512 bytes. Small is under the 4096 cutoff and goes to the mini stream; Large needs 10 sectors,
// as 5000 / 512 rounds up.
TEST(WriteLayout, WorkedExampleSmallThenLarge) {
    const Bytes small = Pattern(100, 1), large = Pattern(5000, 2);
    const Bytes f = BuildFile({{"Small", small}, {"Large", large}});
    // 16 blocks of 512: the header, 1 mini stream sector, 10 for Large, then one directory, one
    // mini FAT and two FAT sectors.
    ASSERT_EQ(f.size(), 8192u);
    // Header.
    const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_EQ(std::memcmp(f.data(), sig, 8), 0);
    for (int i = 8; i < 24; ++i)
        EXPECT_EQ(f[i], 0);
    EXPECT_EQ(U16(f, 24), 0x3E);
    EXPECT_EQ(U16(f, 26), 3);
    EXPECT_EQ(U16(f, 28), 0xFFFE);
    EXPECT_EQ(U16(f, 30), 9);
    EXPECT_EQ(U16(f, 32), 6);
    EXPECT_EQ(U32(f, 44), 2u); // the whole FAT region
    EXPECT_EQ(U32(f, 48), 11u);
    EXPECT_EQ(U32(f, 52), 0u);
    EXPECT_EQ(U32(f, 56), 4096u);
    EXPECT_EQ(U32(f, 60), 12u);
    EXPECT_EQ(U32(f, 64), 1u);
    EXPECT_EQ(U32(f, 68), kEnd);
    EXPECT_EQ(U32(f, 72), 0u);
    // The first DIFAT slots name the FAT sectors, 13 and 14. Both are listed and counted although
    // the 15 sectors in use would fit the 128 entries of one.
    EXPECT_EQ(U32(f, 76), 13u);
    EXPECT_EQ(U32(f, 80), 14u);
    for (int i = 2; i < 109; ++i)
        EXPECT_EQ(U32(f, 76 + 4 * i), kFree) << i;
    // Sector 0: the mini stream, Small in mini sectors 0 and 1.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), f.begin() + 512));
    // Small ends 28 bytes into its second mini sector. The padding runs past that mini sector to
    // the end of the regular sector, yet the root's size below counts just the two mini sectors,
    // 128 bytes.
    for (int i = 100; i < 512; ++i)
        EXPECT_EQ(f[512 + i], 0);
    // Sectors 1 to 10: Large, then zero to the sector's end.
    EXPECT_TRUE(std::equal(large.begin(), large.end(), f.begin() + 1024));
    for (int i = 1024 + 5000; i < 6144; ++i)
        EXPECT_EQ(f[i], 0);
    // Sector 11: the directory.
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.dir.size(), 4u);
    // Entries are numbered in the order they were created, with the root at 0, whatever their
    // place in the sibling tree.
    const Entry &root = p.dir[0], &sm = p.dir[1], &lg = p.dir[2];
    EXPECT_EQ(root.name, "Root Entry");
    EXPECT_EQ(root.nameLength, 22);
    EXPECT_EQ(root.type, 5);
    EXPECT_EQ(root.colour, 1);
    EXPECT_EQ(root.child, 1u);
    EXPECT_EQ(root.left, kFree);
    EXPECT_EQ(root.right, kFree);
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.size, 128u);
    EXPECT_EQ(root.sizeHigh, 0u);
    // Parsed keeps no class id, so it is compared in the raw bytes: sector 11 starts at 6144, the
    // root is its first entry, and the field lies 80 bytes in.
    EXPECT_EQ(std::memcmp(f.data() + 6144 + 80, ROOT_CLASSID, 16), 0);
    EXPECT_EQ(sm.name, "Small");
    EXPECT_EQ(sm.colour, 1);
    // Large sorts before Small, so it hangs on the left. It is red (0) under a black parent (1),
    // which keeps the black count equal on the side that has no child.
    EXPECT_EQ(sm.left, 2u);
    EXPECT_EQ(sm.right, kFree);
    EXPECT_EQ(sm.start, 0u);
    EXPECT_EQ(sm.size, 100u);
    EXPECT_EQ(lg.name, "Large");
    EXPECT_EQ(lg.colour, 0);
    EXPECT_EQ(lg.left, kFree);
    EXPECT_EQ(lg.right, kFree);
    EXPECT_EQ(lg.start, 1u);
    EXPECT_EQ(lg.size, 5000u);
    EXPECT_EQ(lg.sizeHigh, 0u);
    // The unused slot: zero but for its three links.
    for (int i = 0; i < 128; ++i) {
        // Slot 3 is the last of the four 128-byte entries in the sector. Bytes 68 to 79 are its
        // left, right and child links, and 0xFF throughout makes them kFree.
        const uint8_t b = f[6144 + 3 * 128 + i];
        EXPECT_EQ(b, (i >= 68 && i < 80) ? 0xFF : 0) << i;
    }
    // Sector 12: the mini FAT.
    EXPECT_EQ(U32(f, 6656), 1u);
    EXPECT_EQ(U32(f, 6660), kEnd);
    for (int i = 2; i < 128; ++i)
        EXPECT_EQ(U32(f, 6656 + 4 * i), kFree);
    // Sector 13: the FAT; sector 14: all free.
    const std::vector<uint32_t> fat = {kEnd, 2, 3, 4, 5, 6, 7, 8, 9, 10, kEnd, kEnd, kEnd, kFatSect, kFatSect};
    // The index is the sector and the value is the next one: 0 is the one-sector mini stream, 1 to
    // 10 are Large, 11 and 12 are the directory and mini FAT, each a chain of one, and 13 and 14
    // mark themselves as FAT.
    for (size_t i = 0; i < 128; ++i)
        EXPECT_EQ(U32(f, 7168 + 4 * i), i < fat.size() ? fat[i] : kFree) << i;
    for (int i = 7680; i < 8192; ++i)
        EXPECT_EQ(f[i], 0xFF);
}

// With no streams, the directory moves up to sector 0, but a mini FAT sector is still written at
// 1, wholly free, and the FAT takes 2 and 3. With the header that makes 5 * 512 = 2560 bytes.
TEST(WriteLayout, RootOnly) {
    const Bytes f = BuildFile({});
    ASSERT_EQ(f.size(), 2560u);
    EXPECT_EQ(U32(f, 44), 2u);
    EXPECT_EQ(U32(f, 48), 0u);
    EXPECT_EQ(U32(f, 60), 1u);
    EXPECT_EQ(U32(f, 76), 2u);
    EXPECT_EQ(U32(f, 80), 3u);
    EXPECT_EQ(U32(f, 84), kFree);
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.dir[0].start, kEnd); // no mini stream
    EXPECT_EQ(p.dir[0].size, 0u);
    EXPECT_EQ(p.dir[0].child, kFree);
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(p.mini.at(i), kFree);
    EXPECT_EQ(p.fat[0], kEnd);
    EXPECT_EQ(p.fat[1], kEnd);
    EXPECT_EQ(p.fat[2], kFatSect);
    EXPECT_EQ(p.fat[3], kFatSect);
    EXPECT_EQ(p.fat[4], kFree);
}

TEST(WriteLayout, StreamSizesAtTheCutoff) {
    struct Case {
        size_t size;
        bool mini;
        uint32_t units; // mini sectors or regular sectors used
    };
    // Units are the size rounded up: 4095 / 64 gives 64 mini sectors, while 4096 is already
    // regular and takes 8 sectors. One byte more, 4097, takes a ninth.
    const Case cases[] = {{0, true, 0},     {1, true, 1},     {63, true, 1},    {64, true, 1},
                          {4095, true, 64}, {4096, false, 8}, {4097, false, 9}, {5000, false, 10}};
    for (const Case &c : cases) {
        const Bytes data = Pattern(c.size, 7);
        Parsed p(BuildFile({{"S", data}}));
        ASSERT_TRUE(p.ok) << c.size;
        const Entry &e = p.dir[1];
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(p.Data(1), data) << c.size;
        if (c.size == 0) {
            EXPECT_EQ(e.start, kEnd);
            EXPECT_EQ(p.dir[0].start, kEnd) << "an empty stream gives no mini stream";
            EXPECT_EQ(p.dir[0].size, 0u);
        } else if (c.mini) {
            // The root's size counts whole mini sectors, so a stream of 4095 bytes gives a mini
            // stream of 4096.
            EXPECT_EQ(p.dir[0].size, 64 * c.units) << c.size;
            EXPECT_EQ(e.start, 0u);
        } else {
            EXPECT_EQ(p.Chain(e.start).size(), c.units) << c.size;
            EXPECT_EQ(p.dir[0].start, kEnd);
        }
    }
}

TEST(WriteLayout, FiveEntriesTakeTwoChainedDirectorySectors) {
    // The root and four streams make five entries at four to a sector, so the second sector holds
    // d and three unused slots. The empty b and c take entries but no data sectors.
    Parsed p(BuildFile({{"a", Pattern(10, 1)}, {"b", {}}, {"c", {}}, {"d", Pattern(5000, 2)}}));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.dir.size(), 8u);
    const auto chain = p.Chain(p.firstDir);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1], chain[0] + 1);
    EXPECT_EQ(p.dir[4].name, "d");
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(p.dir[i].type, 0);
        EXPECT_EQ(p.dir[i].left, kFree);
        EXPECT_EQ(p.dir[i].nameLength, 0);
    }
}

TEST(WriteLayout, ThirtyOneCharacterNameFillsTheField) {
    const std::string name(31, 'N');
    TempPath tmp("long");
    HTAV c = OpenContainer(tmp.path);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    // The refused name is tried first, so finding the accepted one in entry 1 shows that the
    // refusal used up no entry number.
    EXPECT_EQ(tavCreateStream(root, (name + "x").c_str()), nullptr) << "32 characters are refused";
    HTAV s = tavCreateStream(root, name.c_str());
    ASSERT_NE(s, nullptr);
    tavCloseStream(s);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    Parsed p(ReadFile(tmp.path));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.dir.size(), 4u) << "the refused name left no entry";
    // The length is in bytes and includes the terminator: (31 + 1) * 2 = 64, the whole name field.
    EXPECT_EQ(p.dir[1].nameLength, 64);
    EXPECT_EQ(p.dir[1].name, name);
    EXPECT_EQ(PeersDisagree(tmp.path, {{name, {}}}), "");
}

// A write of 4096 bytes fills 8 sectors, and both streams stay open, so their blocks alternate in
// the file: A gets 0 to 7, B 8 to 15, A 16 to 23 and so on.
TEST(WriteLayout, TwoStreamsAlternatingInBlocksOfEight) {
    TempPath tmp("alt");
    HTAV c = OpenContainer(tmp.path);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    HTAV a = tavCreateStream(root, "A"), b = tavCreateStream(root, "B");
    const Bytes da = Pattern(3 * 4096, 1), db = Pattern(3 * 4096, 2);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(tavWrite(a, da.data() + 4096 * k, 4096), 4096);
        ASSERT_EQ(tavWrite(b, db.data() + 4096 * k, 4096), 4096);
    }
    tavCloseStream(a);
    tavCloseStream(b);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    Parsed p(ReadFile(tmp.path));
    ASSERT_TRUE(p.ok);
    const auto ca = p.Chain(p.dir[1].start), cb = p.Chain(p.dir[2].start);
    ASSERT_EQ(ca.size(), 24u);
    for (uint32_t i = 0; i < 24; ++i) {
        // For i = 9, the second sector of the second block, A is at 16 + 1 = 17 and B at 16 + 8 +
        // 1 = 25.
        EXPECT_EQ(ca[i], (i / 8) * 16 + i % 8);
        EXPECT_EQ(cb[i], (i / 8) * 16 + 8 + i % 8);
    }
    EXPECT_EQ(p.Data(1), da);
    EXPECT_EQ(p.Data(2), db);
    EXPECT_EQ(PeersDisagree(tmp.path, {{"A", da}, {"B", db}}), "");
}

TEST(WriteLayout, SeekBackRewritesBufferedAndFlushedBytes) {
    struct Case {
        size_t first;
        int32_t at;
        size_t second;
    };
    // In turn: a rewrite while all 4000 bytes are still buffered; one inside the first flushed
    // block; one across several flushed blocks; and one that starts 2 bytes before the flushed
    // part ends at 8192, runs through the buffer and grows the stream from 9000 to 10190 bytes.
    const Case cases[] = {{4000, 0, 10}, {5000, 100, 1000}, {20000, 511, 9000}, {9000, 8190, 2000}};
    for (const Case &cs : cases) {
        TempPath tmp("rewrite");
        HTAV c = OpenContainer(tmp.path);
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV s = tavCreateStream(root, "S");
        Bytes want = Pattern(cs.first, 3);
        const Bytes patch = Pattern(cs.second, 4);
        // Pieces of 777 bytes don't divide 4096, so some writes straddle a block boundary.
        ASSERT_TRUE(WriteAll(s, want, 777));
        // A seek of 0 from the current position (origin 1) reads the container's position without
        // moving it.
        const int32_t end = tavSeek(c, 0, 1);
        ASSERT_EQ(tavSeek(s, cs.at, 0), cs.at);
        ASSERT_TRUE(WriteAll(s, patch));
        // The right side is the part already flushed in whole 4096-byte blocks. For 5000 that is
        // 4096, and the patch ends at 1100, so nothing new is appended; for 4000 it is 0 and the
        // check is skipped.
        if (cs.at + cs.second <= 4096 * (cs.first / 4096)) {
            EXPECT_EQ(tavSeek(c, 0, 1), end) << "a rewrite of flushed bytes leaves the container's end";
        }
        if (want.size() < cs.at + cs.second)
            want.resize(cs.at + cs.second);
        std::copy(patch.begin(), patch.end(), want.begin() + cs.at);
        tavCloseStream(s);
        EXPECT_EQ(tavCloseStorage(root), 0);
        tavClose(c);
        Parsed p(ReadFile(tmp.path));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.dir[1].size, want.size());
        EXPECT_EQ(p.Data(1), want) << cs.first << " " << cs.at;
        EXPECT_EQ(PeersDisagree(tmp.path, {{"S", want}}), "");
    }
}

TEST(WriteLayout, SmallStreamAfterLargeContinuesTheMiniStream) {
    // 7 mini sectors of A fill the first mini stream sector but one; B's two
    // mini sectors need a second one, which sits after Large at the end.
    Parsed p(BuildFile({{"A", Pattern(7 * 64, 1)}, {"Large", Pattern(4096, 2)}, {"B", Pattern(100, 3)}}));
    ASSERT_TRUE(p.ok);
    const auto ministream = p.Chain(p.dir[0].start);
    ASSERT_EQ(ministream.size(), 2u);
    EXPECT_EQ(ministream[0], 0u);
    // Sector 0 holds mini sectors 0 to 7 and Large fills 1 to 8, so mini sector 8 lands in sector
    // 9. B therefore starts in one regular sector and continues in another that isn't next to it.
    EXPECT_EQ(ministream[1], 9u);
    EXPECT_EQ(p.dir[3].start, 7u);
    EXPECT_EQ(p.mini[7], 8u);
    EXPECT_EQ(p.mini[8], kEnd);
    EXPECT_EQ(p.dir[0].size, 9u * 64);
    for (uint32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(p.Data(i).size(), p.dir[i].size);
}

// Covers name comparison, duplicate refusal and the shape of the written trees. Store is created
// first, so it is entry 1 and can be looked up by number later.
TEST(WriteLayout, SiblingOrderFoldsCaseAndTreesAreBalanced) {
    TempPath tmp("order");
    HTAV c = OpenContainer(tmp.path);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    HTAV st = tavCreateStorage(c, root, "Store");
    for (const char *n : {"B", "a", "ab"})
        tavCloseStream(tavCreateStream(st, n));
    // Duplicates under one storage are refused, compared with case folded.
    EXPECT_EQ(tavCreateStream(st, "A"), nullptr);
    EXPECT_EQ(tavCreateStorage(c, st, "AB"), nullptr);
    EXPECT_EQ(tavCreateStream(root, "store"), nullptr);
    // The same name under another storage is fine.
    HTAV other = tavCreateStream(root, "B");
    ASSERT_NE(other, nullptr);
    tavCloseStream(other);
    // Sorted names: a chain while building, balanced when written.
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%03d", i);
        HTAV s = tavCreateStream(st, name);
        ASSERT_NE(s, nullptr);
        tavCloseStream(s);
    }
    EXPECT_EQ(tavCloseStorage(st), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    Parsed p(ReadFile(tmp.path));
    ASSERT_TRUE(p.ok);
    // Walk each tree: in-order names must come out in the tree's order, and
    // every path must carry the same number of black entries.
    std::function<int(uint32_t, int, std::vector<std::string> &)> walk = [&](uint32_t sid, int depth,
                                                                             std::vector<std::string> &out) {
        // Returns the number of black entries on a path down from sid. A missing link counts none,
        // and ends the recursion before the depth check.
        if (sid == kFree)
            return 0;
        // The 303 entries under Store fit in 9 levels when balanced, so a tree left as the chain
        // that sorted insertion builds would fail here.
        EXPECT_LT(depth, 12);
        const Entry &e = p.dir.at(sid);
        const int l = walk(e.left, depth + 1, out);
        out.push_back(e.name);
        const int r = walk(e.right, depth + 1, out);
        EXPECT_EQ(l, r) << "black height differs below " << e.name;
        if (e.colour == 0) {
            for (uint32_t ch : {e.left, e.right}) {
                if (ch != kFree) {
                    EXPECT_EQ(p.dir[ch].colour, 1) << "red entry with a red child";
                }
            }
        }
        // For the root's two children, red B returns 0, matching Store's empty right side, and
        // black Store then returns 1.
        return l + (e.colour == 1 ? 1 : 0);
    };
    std::vector<std::string> top, inner;
    walk(p.dir[0].child, 0, top);
    EXPECT_EQ(top, (std::vector<std::string>{"B", "Store"}));
    EXPECT_EQ(p.dir[p.dir[0].child].name, "Store") << "upper middle of two on top";
    const Entry &store = p.dir[1];
    walk(store.child, 0, inner);
    ASSERT_EQ(inner.size(), 303u);
    // Plain byte order would put B before a, and alphabetical order would put ab before B. Shorter
    // names come first, and case is folded among names of equal length.
    EXPECT_EQ(inner[0], "a");
    EXPECT_EQ(inner[1], "B");
    EXPECT_EQ(inner[2], "ab");
    EXPECT_EQ(p.dir[0].colour, 1);
    EXPECT_EQ(store.start, 0u) << "storages start at sector 0";
    EXPECT_EQ(store.sizeHigh, 0u);
    EXPECT_EQ(store.type, 1);
    std::map<std::string, Bytes> names{{"B", {}}};
    for (const std::string &n : inner)
        names["Store/" + n] = {};
    EXPECT_EQ(PeersDisagree(tmp.path, names, {"Store"}), "");
}

TEST(WriteLayout, ThreeChildrenBalanceAsTheyWereLinked) {
    // B, a, ab: B on top, a on its left, ab on its right, all black.
    Parsed p(BuildFile({{"B", {}}, {"a", {}}, {"ab", {}}}));
    ASSERT_TRUE(p.ok);
    // The sorted order is a, B, ab, so the middle one, B, is also the first created. Both leaves
    // sit at the same depth, so the black counts match with no red entry.
    EXPECT_EQ(p.dir[0].child, 1u);
    EXPECT_EQ(p.dir[1].left, 2u);
    EXPECT_EQ(p.dir[1].right, 3u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(p.dir[i].colour, 1);
}

} // namespace
