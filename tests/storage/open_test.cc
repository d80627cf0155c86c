// Opening storages and finding entries: header checks, the FAT-sector limit,
// the tables, storages inside storages, and the directory search's matching
// rules, depth and index.
#include "cfb_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cfbtest;

namespace {

// Gives direct access to the record behind a handle, so tests can check or set fields that the
// open and read calls do not return. The result is dereferenced at once, so the handle must be
// non-null and still open.
TavIO *rec(HTAV h) { return static_cast<TavIO *>(GlobalLock(h)); }

// The position in the vector is the directory index, and the three numbers after the type are the
// left, right and child links, given as such indexes. "Big", at 5000 bytes, is above the 4096-byte
// cutoff and lies in regular sectors; "Contents" and "Inner" are below it and lie in the mini
// stream.
std::vector<Entry> simple_tree() {
    // Root -> child "Contents" (small) with left "Big" (regular), right "Store" (storage -> "Inner").
    std::vector<Entry> e(5);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    e[1] = {"Contents", 2, 2, 3, kNone, pattern(100, 1)};
    e[2] = {"Big", 2, kNone, kNone, kNone, pattern(5000, 2)};
    e[3] = {"Store", 1, kNone, kNone, 4, {}};
    e[4] = {"Inner", 2, kNone, kNone, kNone, pattern(700, 3)};
    return e;
}

// The name is not what selects the root of a container: FatSectorLimitAndDocIORestored opens the
// same kind of file as "x". The caller closes the handle, or gets null when the file is refused.
HTAV open_root(const Container &c) { return tavOpenStorage(c.h, "Root Entry"); }

// Opens a file built from simple_tree() and reads its regular stream "Big"
// back whole.
void expect_big_reads(const Bytes &file) {
    Container c;
    open_file(c, file);
    HTAV root = open_root(c);
    // A failed ASSERT leaves only this helper, not the calling test, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(root, nullptr);
    HTAV big = tavOpenStream(root, "Big");
    ASSERT_NE(big, nullptr);
    // 5000 bytes fill ten 512-byte sectors, so a full match needs nine correct FAT links as well
    // as the right start sector.
    EXPECT_EQ(read_all(big), pattern(5000, 2));
    tavCloseStream(big);
    tavCloseStorage(root);
}

} // namespace

TEST(StorageOpen, ReadsTreeFromFileAndMemory) {
    const Cfb f = build(simple_tree());
    for (bool memory : {false, true}) {
        Container c;
        memory ? open_memory(c, f.file) : open_file(c, f.file);
        ASSERT_NE(c.h, nullptr);
        HTAV root = open_root(c);
        ASSERT_NE(root, nullptr);
        const TavIO *r = rec(root);
        EXPECT_EQ(r->bRoot, 1u);
        EXPECT_EQ(r->bDocIO, 1u);
        EXPECT_EQ(r->nChildDid, 1u);
        EXPECT_EQ(r->lMiniStart, f.miniStreamStart);
        // In a root entry the start sector and size describe the mini stream, so both pairs of
        // fields must agree.
        EXPECT_EQ(r->lStartSect, r->lMiniStart);
        EXPECT_EQ(r->lMiniSize, r->lStreamSize);
        // The flag is set on the root's own record, while the container's must be back at 0 once
        // the open returns.
        EXPECT_EQ(rec(c.h)->bDocIO, 0u);

        HTAV big = tavOpenStream(root, "big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(read_all(big, 333), pattern(5000, 2));
        tavCloseStream(big);
        HTAV store = tavOpenStorage(root, "STORE");
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(rec(store)->bRoot, 0u);
        // A storage uses the root's FAT table, the same pointer and not a second load. That is why
        // storages are closed before the root, and why closing one must leave the table usable.
        EXPECT_EQ(rec(store)->lplpFAT, rec(root)->lplpFAT);
        HTAV inner = tavOpenStream(store, "Inner");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(read_all(inner, 64), pattern(700, 3));
        // Lookups inside a storage cover its children only.
        EXPECT_EQ(tavOpenStream(store, "Big"), nullptr);
        tavCloseStream(inner);
        EXPECT_EQ(tavCloseStorage(store), 0);
        EXPECT_EQ(tavCloseStorage(root), 0);
    }
}

// Patches one header field at a time in a fresh copy of a good file, so a refusal can only come
// from that field.
TEST(StorageOpen, HeaderChecks) {
    const Cfb good = build(simple_tree());
    struct Case {
        const char *what;
        uint32_t offset;
        uint32_t size; // 1, 2 or 4
        uint32_t value;
        bool opens;
    };
    // The refused values are near misses: the signature's last byte should be 0xE1, the cutoff
    // 4096, and the byte order bytes FE FF, which 0xFEFF stores the other way round. Major version
    // 4 alone still opens, so it is the sector shift of 12 that turns a version 4 file away.
    const Case cases[] = {
        {"signature byte", 7, 1, 0xE0, false},
        {"byte order", 28, 2, 0xFEFF, false},
        {"sector shift 12 (version 4)", 30, 2, 12, false},
        {"mini sector shift", 32, 2, 7, false},
        {"bytes 34 and 35 ignored", 34, 2, 0x1234, true},
        {"cutoff", 56, 4, 4095, false},
        {"major version ignored", 26, 2, 4, true},
        {"minor version ignored", 24, 2, 0x99, true},
        {"clsid ignored", 8, 4, 0xDEADBEEF, true},
        {"transaction signature ignored", 52, 4, 7, true},
    };
    for (const Case &k : cases) {
        Cfb f = good;
        if (k.size == 1)
            f.file[k.offset] = uint8_t(k.value);
        else if (k.size == 2)
            f.set_u16(k.offset, uint16_t(k.value));
        else
            f.set_u32(k.offset, k.value);
        Container c;
        open_file(c, f.file);
        // Starts from a known value, so the check after the open shows that the flag is put back
        // on the refused path as well as on the successful one.
        rec(c.h)->bDocIO = 0;
        HTAV root = open_root(c);
        EXPECT_EQ(root != nullptr, k.opens) << k.what;
        EXPECT_EQ(rec(c.h)->bDocIO, 0u) << k.what;
        if (root)
            tavCloseStorage(root);
    }
}

TEST(StorageOpen, ShortFilesAndBigEndianContainersAreRefused) {
    const Cfb f = build(simple_tree());
    // Nothing at all, the signature alone, and a header that ends one byte before the field at
    // offset 72 is complete.
    for (size_t n : {size_t(0), size_t(8), size_t(75)}) {
        Container c;
        open_memory(c, Bytes(f.file.begin(), f.file.begin() + long(n)));
        // An empty buffer may already fail to give a container, which counts as a refusal too.
        if (c.h) {
            EXPECT_EQ(open_root(c), nullptr) << n;
        }
    }
    Container c;
    open_file(c, f.file);
    // The file is whole this time; only the container's data format differs, and that alone must
    // make the open fail.
    tavSetDataFormat(c.h, 1, 0);
    EXPECT_EQ(open_root(c), nullptr);
}

TEST(StorageOpen, FatSectorLimitAndDocIORestored) {
    const Cfb f = build(simple_tree(), 4); // 5 FAT sectors
    ASSERT_EQ(f.fatSectors, 5u);
    Container c;
    open_file(c, f.file);
    rec(c.h)->bDocIO = 0;
    // The count must be below the limit, not equal to it: 5 FAT sectors fail with a limit of 5 and
    // pass with 6. A limit of 0 turns the check off.
    EXPECT_EQ(tavOpenStorage_ex(c.h, "x", 5), nullptr);
    EXPECT_EQ(rec(c.h)->bDocIO, 0u);
    HTAV ok = tavOpenStorage_ex(c.h, "x", 6);
    ASSERT_NE(ok, nullptr);
    tavCloseStorage(ok);
    HTAV unlimited = tavOpenStorage_ex(c.h, "x", 0);
    ASSERT_NE(unlimited, nullptr);
    tavCloseStorage(unlimited);
}

// The header has room for 109 FAT sector numbers, (512 - 76) / 4. The numbers after those are
// listed in DIFAT sectors, whose first is named at offset 68.
TEST(StorageOpen, MoreThan109FatSectorsUseDifatSectors) {
    std::vector<Entry> e = simple_tree();
    Cfb f = build(e, 120);
    ASSERT_GT(f.fatSectors, 109u);
    ASSERT_NE(f.u32(68), kEnd);
    ASSERT_NO_FATAL_FAILURE(expect_big_reads(f.file));

    // A DIFAT sector that cannot be read makes the FAT unloadable.
    f.set_u32(68, 0x7FFFFF00);
    Container bad;
    open_file(bad, f.file);
    EXPECT_EQ(open_root(bad), nullptr);
}

TEST(StorageOpen, FatSectorsBeyondTheListedOnesReadSectorZero) {
    // 112 FAT sectors claimed, no DIFAT sectors: the header's 109 slots name
    // the real FAT sector, the 3 entries beyond them stay 0.
    Cfb f = build(simple_tree());
    f.set_header(44, 112);
    // Slot 0 already names the FAT sector. Filling the other 108 lets each listed sector load;
    // only the first 128 entries of the resulting table describe this small file, so the repeats
    // do no harm.
    for (uint32_t k = 1; k < 109; ++k)
        f.set_u32(76 + 4 * k, f.fatStart);
    ASSERT_NO_FATAL_FAILURE(expect_big_reads(f.file));
}

TEST(StorageOpen, MissingMiniFatStillOpens) {
    Cfb f = build(simple_tree());
    // numMiniFatSectors 0: the file opens, small streams cannot be read.
    f.set_header(64, 0);
    Container c;
    open_file(c, f.file);
    HTAV root = open_root(c);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(rec(root)->lplpMiniFAT, nullptr);
    HTAV small = tavOpenStream(root, "Contents");
    ASSERT_NE(small, nullptr);
    char buf[10];
    // Opening needs only the directory entry, so it succeeded above. Reading 100 bytes from the
    // mini stream needs the mini FAT, and must report -1 and not an empty stream.
    EXPECT_EQ(tavRead(small, buf, 10), -1);
    tavCloseStream(small);
    HTAV big = tavOpenStream(root, "Big");
    EXPECT_EQ(read_all(big).size(), 5000u);
    tavCloseStream(big);
    tavCloseStorage(root);

    // A mini FAT chain that leaves the FAT opens without a mini FAT too.
    Cfb g = build(simple_tree());
    // The 13 mini sectors in use fit in one mini FAT sector, so the chain ends after the first and
    // the claimed second cannot be reached.
    g.set_header(64, 2);
    Container d;
    open_file(d, g.file);
    root = open_root(d);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(rec(root)->lplpMiniFAT, nullptr);
    tavCloseStorage(root);
}

TEST(StorageOpen, CountsBeyondTheFileAreRefusedBeforeAllocating) {
    Cfb f = build(simple_tree());
    // At 512 bytes each these sectors would take almost 8 GiB. The FAT is required, so the open
    // fails; the mini FAT below is optional, so the same count there only leaves it out.
    f.set_header(44, 0x00FFFFFF); // FAT sectors claimed: far more than the file holds
    f.set_header(72, 0xFFFFFFFF);
    Container c;
    open_file(c, f.file);
    EXPECT_EQ(open_root(c), nullptr);
    Cfb g = build(simple_tree());
    g.set_header(64, 0x00FFFFFF); // mini FAT sectors: the file opens without a mini FAT
    Container d;
    open_file(d, g.file);
    HTAV root = open_root(d);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(rec(root)->lplpMiniFAT, nullptr);
    tavCloseStorage(root);
}

// A stream can act as a container, as the next test shows, but only if its bytes form a compound
// file.
TEST(StorageOpen, StreamAndStorageHandlesAreNotContainersOfStorages) {
    const Cfb f = build(simple_tree());
    Container c;
    open_file(c, f.file);
    HTAV root = open_root(c);
    HTAV stream = tavOpenStream(root, "Contents");
    ASSERT_NE(stream, nullptr);
    // The stream's data is no compound file of its own.
    EXPECT_EQ(tavOpenStorage(stream, "x"), nullptr);
    // Nor can a stream be opened on a stream.
    EXPECT_EQ(tavOpenStream(stream, "Contents"), nullptr);
    tavCloseStream(stream);
    tavCloseStorage(root);
}

// Reads of the inner "Big" pass through the outer stream "Embedded", so two FAT chains are
// followed for each byte. Handles are closed from the inside out because each one reads through
// the one opened before it.
TEST(StorageOpen, CompoundFileInsideAStream) {
    const Cfb inner = build(simple_tree());
    std::vector<Entry> e(2);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    e[1] = {"Embedded", 2, kNone, kNone, kNone, inner.file};
    const Cfb outer = build(e);
    Container c;
    open_file(c, outer.file);
    HTAV root = open_root(c);
    HTAV emb = tavOpenStream(root, "Embedded");
    ASSERT_NE(emb, nullptr);
    HTAV innerRoot = tavOpenStorage(emb, "Root Entry");
    ASSERT_NE(innerRoot, nullptr);
    HTAV big = tavOpenStream(innerRoot, "Big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(read_all(big, 1000), pattern(5000, 2));
    tavCloseStream(big);
    tavCloseStorage(innerRoot);
    tavCloseStream(emb);
    tavCloseStorage(root);
}

// ---- the search's matching rules ----

struct LookupCase {
    // Also selects the patch in the loop below, so the text of the oversized-name case must stay
    // the same in both places.
    const char *what;
    std::vector<Entry> entries;
    const char *name;
    int found; // directory index expected (its data tells them apart), -1 for none
};

TEST(StorageLookup, MatchingRules) {
    // The lengths passed in differ within a case, because the size of the opened stream is what
    // shows which entry was found.
    auto stream = [](const char *n, uint32_t l, uint32_t r, size_t len) {
        return Entry{n, 2, l, r, kNone, Bytes(len, 'x')};
    };
    const Entry root{"Root Entry", 5, kNone, kNone, 1, {}};
    // Pre-order means an entry, then its whole left subtree, then its right. In "left subtree
    // before right" the order is X, Y, z, Z, so "Z" finds index 4 and not 3. In the empty-entry
    // case the search meets index 2 before the real "Q" and stops there.
    std::vector<LookupCase> cases = {
        {"case folded", {root, stream("Contents", kNone, kNone, 11)}, "cONTENTS", 1},
        {"no children", {{"Root Entry", 5, kNone, kNone, kNone, {}}}, "Contents", -1},
        {"first in pre-order wins over a duplicate",
         {root, stream("A", 2, 3, 11), stream("B", kNone, kNone, 12), stream("b", kNone, kNone, 13)},
         "B",
         2},
        {"left subtree before right",
         {root, stream("X", 2, 3, 11), stream("Y", 4, kNone, 12), stream("Z", kNone, kNone, 13),
          stream("z", kNone, kNone, 14)},
         "Z",
         4},
        {"empty entry reached through a link matches any name",
         {root, stream("A", 2, 3, 11), {"", 0, kNone, kNone, kNone, {}}, stream("Q", kNone, kNone, 13)},
         "Q",
         2},
        {"a storage answers a stream lookup", {root, {"Dir", 1, kNone, kNone, kNone, {}}}, "dir", 1},
        {"an oversized name length hides the subtrees",
         {root, stream("A", 2, kNone, 11), stream("B", kNone, kNone, 12)},
         "B",
         -1},
        {"a sibling cycle ends the search", {root, stream("A", 2, kNone, 11), stream("B", 1, 1, 12)}, "C", -1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        LookupCase &k = cases[i];
        Cfb f = build(k.entries);
        // The name field holds 64 bytes, so 66 is out of range. Entry 1 is then passed over
        // together with its links, and "B", reachable only through it, is not found.
        if (std::strcmp(k.what, "an oversized name length hides the subtrees") == 0)
            f.set_u16(f.dir_offset(1) + 64, 66);
        Container c;
        open_file(c, f.file);
        HTAV root = open_root(c);
        ASSERT_NE(root, nullptr) << k.what;
        HTAV s = tavOpenStream(root, k.name);
        if (k.found < 0) {
            EXPECT_EQ(s, nullptr) << k.what;
        } else {
            ASSERT_NE(s, nullptr) << k.what;
            EXPECT_EQ(rec(stream_record(s))->lStreamSize, k.entries[size_t(k.found)].data.size()) << k.what;
            tavCloseStream(s);
        }
        tavCloseStorage(root);
    }
}

TEST(StorageLookup, NamesKeepTheLowByteOfEachUnit) {
    std::vector<Entry> e = {{"Root Entry", 5, kNone, kNone, 1, {}}, {"Ab", 2, kNone, kNone, kNone, Bytes(5, 1)}};
    Cfb f = build(e);
    // Sets the high byte of the first little-endian unit. The low byte stays 0x41, "A", so the
    // lookup of "ab" must still match.
    f.file[f.dir_offset(1) + 1] = 0x01; // unit 0 is U+0141
    Container c;
    open_file(c, f.file);
    HTAV root = open_root(c);
    HTAV s = tavOpenStream(root, "ab");
    ASSERT_NE(s, nullptr);
    tavCloseStream(s);
    tavCloseStorage(root);
}

// A reference search straight from the file's bytes: exhaustive pre-order,
// every entry at most once, the matching rules of the lookup.
int reference_find(const Cfb &f, uint32_t start, const std::string &name, uint8_t wanted, size_t count) {
    std::vector<bool> seen(count, false);
    std::vector<uint32_t> stack{start};
    auto fold = [](std::string s) {
        for (char &ch : s)
            if (ch >= 'a' && ch <= 'z')
                ch = char(ch - 32);
        return s;
    };
    while (!stack.empty()) {
        const uint32_t sid = stack.back();
        stack.pop_back();
        // Drops kNone and other links outside the directory, and ends cycles. An entry is marked
        // when it is taken off the stack, not when pushed, so one with several parents is visited
        // at its earliest pre-order place.
        if (sid >= count || seen[sid])
            continue;
        seen[sid] = true;
        const uint32_t off = f.dir_offset(sid);
        const uint16_t len = uint16_t(f.file[off + 64] | f.file[off + 65] << 8);
        // Neither the entry nor its links are looked at, so what hangs below it can be found only
        // by another path.
        if (len > 64)
            continue;
        std::string n;
        for (uint32_t k = 0; k < 32 && f.file[off + 2 * k]; ++k)
            n += char(f.file[off + 2 * k]);
        const uint8_t type = f.file[off + 66];
        // The type counts only when a root is wanted. Otherwise an empty entry matches any name,
        // and a storage can answer for a stream.
        if ((type == wanted && wanted == 5) || type == 0 || fold(n) == fold(name))
            return int(sid);
        // Right goes on first so that left comes off first, with its whole subtree ahead of the
        // right one.
        stack.push_back(f.u32(off + 72));
        stack.push_back(f.u32(off + 68));
    }
    return -1;
}

TEST(StorageLookup, DeepSiblingListsAreSearchedWhole) {
    // A right-leaning list of 5000 siblings, as libgsf writes a storage's
    // children: far deeper than 257 levels.
    const size_t n = 5000;
    std::vector<Entry> e(n + 1);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (size_t i = 1; i <= n; ++i)
        e[i] = {"S" + std::to_string(i), 2, kNone, i < n ? uint32_t(i + 1) : kNone, kNone, {}};
    Cfb f = build(e);
    // Only the directory's size field changes; no data stands behind it, so these streams are
    // opened but not read.
    for (size_t i = 1; i <= n; ++i)
        f.set_u32(f.dir_offset(uint32_t(i)) + 120, uint32_t(i)); // size = index, to tell entries apart
    Container c;
    open_file(c, f.file);
    HTAV root = open_root(c);
    ASSERT_NE(root, nullptr);
    // The first entry, the first one past 257 levels, and the last two.
    for (size_t i : {size_t(1), size_t(258), size_t(4999), size_t(5000)}) {
        HTAV s = tavOpenStream(root, ("s" + std::to_string(i)).c_str());
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(rec(stream_record(s))->lStreamSize, i);
        tavCloseStream(s);
    }
    EXPECT_EQ(tavOpenStream(root, "S5001"), nullptr);
    tavCloseStorage(root);
}

TEST(StorageLookup, IndexGivesTheExhaustiveSearchsEntry) {
    // 50,000 entries linked at random: duplicate names, empty entries,
    // cycles, shared subtrees and oversized name lengths among them.
    const size_t n = 50000;
    uint32_t x = 7;
    // A fixed seed gives the same tree and queries on each run. An added, removed or reordered
    // call changes everything drawn after it. The shift drops the low bits, which repeat quickly
    // in this kind of generator.
    auto rnd = [&](uint32_t m) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % m;
    };
    std::vector<Entry> e(n);
    e[0] = {"Root Entry", 5, kNone, kNone, 1, {}};
    for (size_t i = 1; i < n; ++i) {
        // About 25% of links are empty, 73% lead one to eight entries ahead, so entry 10 links to
        // 11 to 18, and 2% go anywhere. The forward links are capped at the last index.
        auto link = [&]() -> uint32_t {
            const uint32_t r = rnd(100);
            if (r < 25)
                return kNone;
            if (r < 98)
                return uint32_t(std::min<size_t>(n - 1, i + 1 + rnd(8))); // mostly forward
            return rnd(uint32_t(n));                                      // back links: cycles
        };
        // Roughly one entry in 20,000 is empty and one in twenty a storage. Empty entries are kept
        // rare because each ends any search that reaches it.
        const uint32_t kind = rnd(20000);
        // Braces fix the evaluation order from left to right: name, left link, right link. With
        // parentheses the order of the draws could differ between compilers.
        Entry en{
            "N" + std::to_string(rnd(8000)), uint8_t(kind < 1 ? 0 : kind < 1000 ? 1 : 2), link(), link(), kNone, {}};
        if (en.type == 0)
            en.name.clear();
        e[i] = en;
    }
    Cfb f = build(e);
    for (size_t i = 1; i < n; ++i) {
        f.set_u32(f.dir_offset(uint32_t(i)) + 120, uint32_t(i));
        if (rnd(500) == 0)
            f.set_u16(f.dir_offset(uint32_t(i)) + 64, 80);
    }
    Container c;
    open_file(c, f.file);
    HTAV root = open_root(c);
    ASSERT_NE(root, nullptr);
    size_t found = 0;
    for (int q = 0; q < 3000; ++q) {
        // Entries use numbers below 8000, so about one query in nine asks for a name that is not
        // there. The lower-case "n" exercises case folding as well.
        const std::string name = "n" + std::to_string(rnd(9000));
        const int want = reference_find(f, 1, name, 2, n);
        HTAV s = tavOpenStream(root, name.c_str());
        if (want < 0) {
            EXPECT_EQ(s, nullptr) << name;
            continue;
        }
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(rec(stream_record(s))->lStreamSize, uint32_t(want)) << name;
        ++found;
        tavCloseStream(s);
    }
    // Guards the comparison itself: if nearly all searches missed, the two sides would agree
    // without showing much.
    EXPECT_GT(found, 100u);
    // Storages: lookups start at their own child.
    tavCloseStorage(root);
}

TEST(StorageOpen, ReadingAFileOpenedForUpdateWritesNothing) {
    // The storage and stream records inherit the container's write bit but
    // have no directory being built: they close as records opened for reading.
    const Cfb f = build(simple_tree());
    const std::string path = temp_file(f.file);
    // tavOpen is given a writable, null-terminated copy of the path.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    HTAV file = tavOpen(name.data(), nullptr, TAV_UPDATE);
    ASSERT_NE(file, nullptr);
    HTAV root = tavOpenStorage(file, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV store = tavOpenStorage(root, "Store");
    ASSERT_NE(store, nullptr);
    HTAV inner = tavOpenStream(store, "Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(read_all(inner), pattern(700, 3));
    EXPECT_EQ(tavCloseStream(inner), 0);
    EXPECT_EQ(tavCloseStorage(store), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    // Closed before the comparison, so that any write held back until closing would show up in the
    // file.
    tavClose(file);
    EXPECT_EQ(read_file(path), f.file);
    std::remove(path.c_str());
}
