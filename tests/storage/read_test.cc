// Reading and seeking inside streams: docRead's sizes, chains and failures,
// docSeek's origins and clamping, the chain functions, the stream hook,
// reads in calls of every size giving the same bytes, and files cut short
// before or while they are read (through tavRead, file runs and ka-cfb).
#include "cfb_fixture.h"

#include "storage/chain.h"
#include "storage/tool_interface.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace cfbtest;

namespace {

TavIO *rec(HTAV h) { return static_cast<TavIO *>(GlobalLock(h)); }

// A root holding one stream named S of the given content.
struct OneStream {
    Cfb f;
    Container c;
    HTAV root = nullptr;
    HTAV stream = nullptr;
    HTAV record = nullptr;
    explicit OneStream(const Bytes &data, const std::function<void(Cfb &)> &patch = {}) {
        f = build({{"Root Entry", 5, kNone, kNone, 1, {}}, {"S", 2, kNone, kNone, kNone, data}});
        if (patch)
            patch(f);
        open_file(c, f.file);
        root = tavOpenStorage(c.h, "Root Entry");
        if (root)
            stream = tavOpenStream(root, "S");
        if (stream)
            record = stream_record(stream);
    }
    ~OneStream() {
        if (stream)
            tavCloseStream(stream);
        if (root)
            tavCloseStorage(root);
    }
};

} // namespace

TEST(StorageRead, SizesAroundTheCutoffAndEveryCallSize) {
    for (size_t size : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(4095), size_t(4096),
                        size_t(4097), size_t(100000)}) {
        const Bytes data = pattern(size, uint32_t(size));
        OneStream s(data);
        ASSERT_NE(s.stream, nullptr) << size;
        for (int32_t chunk : {1, 7, 64, 511, 512, 513, 4096, 65536}) {
            tavSeek(s.stream, 0, 0);
            EXPECT_EQ(read_all(s.stream, chunk), data) << size << " in calls of " << chunk;
        }
    }
}

TEST(StorageRead, DocReadAndDocSeekEdgeCases) {
    OneStream s(pattern(4096, 9));
    ASSERT_NE(s.record, nullptr);
    uint8_t buf[200];
    // 100 bytes at 4000 of 4096: 96, then nothing.
    EXPECT_EQ(docSeek(s.record, 4000, 0), 4000u);
    EXPECT_EQ(docRead(s.record, buf, 100), 96u);
    EXPECT_EQ(rec(s.record)->lStreamPos, 4096u);
    EXPECT_EQ(docRead(s.record, buf, 100), 0u);
    // A read of 0 bytes changes nothing.
    docSeek(s.record, 10, 0);
    EXPECT_EQ(docRead(s.record, buf, 0), 0u);
    EXPECT_EQ(rec(s.record)->lStreamPos, 10u);
    // Seeks: origin 2 counts back from the end; targets are clamped.
    EXPECT_EQ(docSeek(s.record, 10, 2), 4086u);
    EXPECT_EQ(docSeek(s.record, 20000, 0), 4096u);
    docSeek(s.record, 3, 0);
    EXPECT_EQ(docSeek(s.record, -5, 1), 0u);
    EXPECT_EQ(docSeek(s.record, 0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(docSeek(s.record, -1, 0), 0u);
    // Through the stream handle the same rules apply.
    EXPECT_EQ(tavSeek(s.stream, 0, 2), 4096);
    EXPECT_EQ(tavSeek(s.stream, 96, 2), 4000);
    EXPECT_EQ(tavRead(s.stream, buf, 200), 96);
    // A count that would run past 2^32 is cut at the entry's end.
    docSeek(s.record, 4090, 0);
    EXPECT_EQ(docRead(s.record, buf, 0xFFFFFFF0u), 6u);
}

TEST(StorageRead, ChainShorterThanTheSizeFailsWhenReached) {
    // The entry claims one sector more than its chain holds.
    OneStream s(pattern(5000, 4), [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 5000 + 512); });
    ASSERT_NE(s.record, nullptr);
    std::vector<uint8_t> buf(6000, 0);
    EXPECT_EQ(docRead(s.record, buf.data(), 6000), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5000), pattern(5000, 4)); // what was copied stays
    EXPECT_EQ(rec(s.record)->bDocIO, 1u);
    // Reads and seeks still go to the entry afterwards; a read at the end is 0.
    EXPECT_EQ(tavSeek(s.stream, 0, 0), 0);
    EXPECT_EQ(tavRead(s.stream, buf.data(), 100), 100);
    EXPECT_EQ(docSeek(s.record, 5120, 0), 5120u);
    EXPECT_EQ(docRead(s.record, buf.data(), 10), 0u);
}

TEST(StorageRead, RepeatedSectorBreaksTheChain) {
    // Regular: sector 3 of the stream links back to sector 1.
    OneStream s(pattern(5000, 5), [](Cfb &f) { f.set_fat(f.startSector[1] + 3, f.startSector[1] + 1); });
    ASSERT_NE(s.record, nullptr);
    std::vector<uint8_t> buf(5000);
    EXPECT_EQ(docRead(s.record, buf.data(), 5000), 0xFFFFFFFFu);
    const Bytes want = pattern(5000, 5);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2048), Bytes(want.begin(), want.begin() + 2048));
    // A read that starts at the repeated sector reads nothing.
    docSeek(s.record, 2048, 0);
    EXPECT_EQ(docRead(s.record, buf.data(), 10), 0u);

    // Regular, the repeated sector being the one numbered after the sector
    // that links to it: the stream starts at its second sector, its fourth
    // links back to its first, which links on to the second. The four
    // distinct sectors come, in chain order, and nothing after them.
    OneStream n(pattern(5000, 9), [](Cfb &f) {
        const uint32_t first = f.startSector[1];
        f.set_u32(f.dir_offset(1) + 116, first + 1);
        f.set_fat(first + 3, first);
    });
    ASSERT_NE(n.record, nullptr);
    buf.assign(5000, 0xEE);
    EXPECT_EQ(docRead(n.record, buf.data(), 5000), 0xFFFFFFFFu);
    const Bytes written = pattern(5000, 9);
    Bytes chain(written.begin() + 512, written.begin() + 2048);
    chain.insert(chain.end(), written.begin(), written.begin() + 512);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2048), chain);
    EXPECT_EQ(buf[2048], 0xEE);

    // Small: mini sector 2 links back to mini sector 0; what was read counts.
    OneStream m(pattern(300, 6), [](Cfb &f) { f.set_mini_fat(f.startSector[1] + 2, f.startSector[1]); });
    ASSERT_NE(m.record, nullptr);
    EXPECT_EQ(docRead(m.record, buf.data(), 300), 192u);
}

TEST(StorageRead, HugeSizesReadAsEmpty) {
    OneStream s(pattern(5000, 7), [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 0x80000000u); });
    ASSERT_NE(s.record, nullptr);
    uint8_t buf[10];
    EXPECT_EQ(docRead(s.record, buf, 10), 0u);
    EXPECT_EQ(tavRead(s.stream, buf, 10), 0);
}

TEST(StorageRead, SectorsBeyondTheFileEndTheRead) {
    // The chain's third sector lies past the end of the file: the read
    // hands over the two sectors before it, and the next one fails.
    OneStream s(pattern(5000, 8), [](Cfb &f) {
        f.set_fat(f.startSector[1] + 1, 100);
        f.set_fat(100, kEnd);
    });
    ASSERT_NE(s.record, nullptr);
    std::vector<uint8_t> buf(5000, 0xEE);
    EXPECT_EQ(docRead(s.record, buf.data(), 5000), 1024u);
    EXPECT_EQ(rec(s.record)->lStreamPos, 1024u);
    const Bytes want = pattern(5000, 8);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1024), Bytes(want.begin(), want.begin() + 1024));
    EXPECT_EQ(buf[1024], 0xEE);
    EXPECT_EQ(docRead(s.record, buf.data(), 5000), 0xFFFFFFFFu);
    EXPECT_EQ(rec(s.record)->lStreamPos, 1024u);
    EXPECT_EQ(rec(s.record)->bDocIO, 1u);
}

TEST(StorageRead, AChainThroughTheTablesLastEntryIsFollowedWithinTheTable) {
    // The chain's second sector is the last one the one-sector FAT has an
    // entry for (127), and it lies past the file's end: the read hands over
    // the first sector. Looking for sectors that follow 127 in number must
    // not look past the table's end (a sanitizer build sees it).
    OneStream s(pattern(5000, 10), [](Cfb &f) {
        const uint32_t first = f.startSector[1];
        f.set_fat(first, 127);
        f.set_fat(127, first + 1);
    });
    ASSERT_NE(s.record, nullptr);
    std::vector<uint8_t> buf(5000, 0xEE);
    EXPECT_EQ(docRead(s.record, buf.data(), 5000), 512u);
    const Bytes want = pattern(5000, 10);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), Bytes(want.begin(), want.begin() + 512));
    EXPECT_EQ(buf[512], 0xEE);
}

TEST(StorageRead, StorageEntryReadsAsAStream) {
    // A lookup for a stream that finds a storage gives its entry (size 0);
    // a root handle read as a stream gives the mini stream.
    std::vector<Entry> e = {{"Root Entry", 5, kNone, kNone, 1, {}},
                            {"Dir", 1, kNone, 2, kNone, {}},
                            {"Small", 2, kNone, kNone, kNone, pattern(100, 3)}};
    const Cfb f = build(e);
    Container c;
    open_file(c, f.file);
    HTAV root = tavOpenStorage(c.h, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV dir = tavOpenStream(root, "Dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(read_all(dir).size(), 0u);
    tavCloseStream(dir);
    EXPECT_EQ(tavSeek(root, 0, 2), 128);
    EXPECT_EQ(tavSeek(root, 0, 0), 0);
    const Bytes mini = read_all(root, 50);
    ASSERT_EQ(mini.size(), 128u);
    EXPECT_EQ(Bytes(mini.begin(), mini.begin() + 100), pattern(100, 3));
    tavCloseStorage(root);
}

TEST(StorageRead, ChainFunctions) {
    const uint32_t table[] = {1, 2, 3, kEnd, 0};
    EXPECT_EQ(tavGetSect(0, 100, 512, table, 5), 0u);    // within the first sector: no link
    EXPECT_EQ(tavGetSect(0, 1024, 512, table, 5), 2u);   // two links
    EXPECT_EQ(tavGetSect(0, 5000, 512, table, 5), kEnd); // the end is returned
    EXPECT_EQ(tavGetSect(7, 5000, 512, table, 5), 7u);   // a start not below the limit
    EXPECT_EQ(tavGetSect(0, 64 * 3, 64, table, 5), 3u);
    const uint32_t cycle[] = {1, 0};
    EXPECT_EQ(tavGetSect(0, 512 * 1001, 512, cycle, 2), 1u); // bounded by offset / unit links
    EXPECT_EQ(tavGetEndSect(0, table), 3u);
    EXPECT_EQ(tavGetEndSect(3, table), 3u);
}

TEST(StorageRead, ChainLengthsAreThoseOfAPlainWalk) {
    // Tables mostly of runs of links to the next sector, broken by links
    // anywhere (back into a run's middle: a cycle), beyond the table, or to
    // the end; every start's usable length, walked and from the cache, is
    // the count of distinct sectors a plain walk passes.
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        const uint32_t size = 1 + rng() % (round < 30 ? 64 : 6000);
        const uint32_t breakEvery = 1 + rng() % 200;
        std::vector<uint32_t> table(size);
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t kind = rng() % breakEvery;
            table[i] = kind != 0 ? i + 1 : rng() % 4 == 0 ? kEnd : rng() % (size + 3);
        }
        ka::storage::ChainLengths cache;
        cache.bind(table.data(), size);
        for (uint32_t start = 0; start < size + 2; ++start) {
            std::vector<bool> seen(size);
            uint32_t want = 0;
            for (uint32_t s = start; s < size && !seen[s]; s = table[s]) {
                seen[s] = true;
                ++want;
            }
            ASSERT_EQ(ka::storage::walk_chain_length(table.data(), size, start), want)
                << "round " << round << " start " << start;
            ASSERT_EQ(cache.length(start), want) << "round " << round << " start " << start;
        }
    }
}

TEST(StorageRead, ConsecutiveLinksCountToTheFirstBreak) {
    // A table of links to the next sector broken at one place (or none):
    // from every sector, for every bound, the count stops at the break or
    // the bound, whichever comes first.
    constexpr uint32_t kSize = 40;
    for (uint32_t broken = 0; broken <= kSize; ++broken) {
        std::vector<uint32_t> table(kSize);
        for (uint32_t i = 0; i < kSize; ++i)
            table[i] = i == broken ? i + 2 : i + 1;
        for (uint32_t s = 0; s < kSize; ++s)
            for (uint32_t most = 0; s + most <= kSize; ++most) {
                const uint32_t want = std::min(most, broken >= s ? broken - s : most);
                ASSERT_EQ(ka::storage::consecutive_links(table.data(), s, most), want)
                    << "broken at " << broken << ", from " << s << ", at most " << most;
            }
    }
}

TEST(StorageRead, StreamHookOperations) {
    OneStream s(pattern(10, 1));
    ASSERT_NE(s.stream, nullptr);
    const TavIO *h = rec(s.stream);
    ASSERT_NE(h->lpfnHook, nullptr);
    void *cookie = h->lpHookData;
    EXPECT_EQ(h->lpfnHook(cookie, 6, nullptr, 0), -1);
    EXPECT_EQ(h->lpfnHook(cookie, 7, nullptr, 0), -1);
    EXPECT_EQ(h->lpfnHook(nullptr, 2, nullptr, 0), -1);
    EXPECT_EQ(h->lpfnHook(nullptr, 1, nullptr, 0), 0);
    EXPECT_EQ(h->lpfnHook(cookie, 1, nullptr, 0), reinterpret_cast<intptr_t>(cookie));
    EXPECT_EQ(rec(s.record)->hDoc, cookie);
    EXPECT_EQ(rec(s.record)->bIsStream, 1u);
    EXPECT_EQ(rec(s.record)->bRoot, 0u);
}

TEST(StorageRead, AlternatingHandlesKeepTheirOwnWindows) {
    // Two streams read in turn through one container file opened by the
    // caller (no own buffers by name): each keeps its own bytes.
    std::vector<Entry> e = {{"Root Entry", 5, kNone, kNone, 1, {}},
                            {"A", 2, kNone, 2, kNone, pattern(20000, 11)},
                            {"B", 2, kNone, kNone, kNone, pattern(20000, 12)}};
    const Cfb f = build(e);
    const std::string path = temp_file(f.file);
    FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    TavSource src{};
    src.fp = fp;
    HTAV file = tavOpen(nullptr, &src, 0xFFFFFFFFu);
    ASSERT_NE(file, nullptr);
    HTAV root = tavOpenStorage(file, "R");
    ASSERT_NE(root, nullptr);
    HTAV a = tavOpenStream(root, "A"), b = tavOpenStream(root, "B");
    ASSERT_TRUE(a && b);
    Bytes ga, gb;
    uint8_t buf[100];
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(tavRead(a, buf, 100), 100);
        ga.insert(ga.end(), buf, buf + 100);
        ASSERT_EQ(tavRead(b, buf, 100), 100);
        gb.insert(gb.end(), buf, buf + 100);
    }
    EXPECT_EQ(ga, pattern(20000, 11));
    EXPECT_EQ(gb, pattern(20000, 12));
    tavCloseStream(a);
    tavCloseStream(b);
    tavCloseStorage(root);
    tavClose(file);
    std::fclose(fp);
    std::remove(path.c_str());
}

TEST(StorageRead, FileRunsGiveWhatTavReadGives) {
    struct Case {
        const char *what;
        size_t size;
        std::function<void(Cfb &)> patch;
        std::vector<uint32_t> runs; // expected run lengths (calls of at most 3000 bytes)
    };
    const auto s = [](const Cfb &f, uint32_t i) { return f.startSector[1] + i; };
    const std::vector<Case> cases = {
        {"contiguous, cut by the call size", 10000, {}, {3000, 3000, 3000, 1000}},
        {"out of file order",
         5000,
         [&](Cfb &f) { // 0 1 2 5 6 3 4 7 8 9
             f.set_fat(s(f, 2), s(f, 5));
             f.set_fat(s(f, 6), s(f, 3));
             f.set_fat(s(f, 4), s(f, 7));
         },
         {1536, 1024, 1024, 1416}},
        {"small entry: mini sectors", 4095, {}, {}},
        {"chain shorter than the size", 5000, [](Cfb &f) { f.set_u32(f.dir_offset(1) + 120, 5000 + 512); }, {}},
        {"repeated sector", 5000, [&](Cfb &f) { f.set_fat(s(f, 3), s(f, 1)); }, {}},
        {"last sector beyond the file",
         5000,
         [&](Cfb &f) {
             f.set_fat(s(f, 8), 100);
             f.set_fat(100, kEnd);
         },
         {3000, 1608}},
    };
    for (const Case &c : cases) {
        OneStream ref(pattern(c.size, 21), c.patch);
        OneStream s2(pattern(c.size, 21), c.patch);
        ASSERT_TRUE(ref.stream && s2.stream) << c.what;
        int32_t refLast = 0, last = 0;
        const Bytes want = read_all(ref.stream, 1000, &refLast);
        std::vector<uint32_t> runs;
        EXPECT_EQ(read_with_runs(s2.stream, &runs, &last), want) << c.what;
        EXPECT_EQ(runs, c.runs) << c.what;
        EXPECT_EQ(last, refLast) << c.what; // -1 where the chain breaks
    }
}

TEST(StorageRead, FileRunsStopAtTheFileEndAndOnOtherContainers) {
    // The file ends 100 bytes into the stream's last sector but one: the
    // runs end there too, and the read after them fails, as tavRead does.
    OneStream ref(pattern(5000, 22)), cut(pattern(5000, 22));
    const uint32_t end = Cfb::sector_offset(cut.f.startSector[1] + 8) + 100;
    ASSERT_EQ(::truncate(cut.c.path.c_str(), end), 0);
    ASSERT_EQ(::truncate(ref.c.path.c_str(), end), 0);
    std::vector<uint32_t> runs;
    int32_t last = 0, refLast = 0;
    const Bytes want = read_all(ref.stream, 1000, &refLast);
    const Bytes data = pattern(5000, 22);
    EXPECT_EQ(want, Bytes(data.begin(), data.begin() + 4096 + 100));
    EXPECT_EQ(read_with_runs(cut.stream, &runs, &last), want);
    EXPECT_EQ(runs, (std::vector<uint32_t>{3000, 1196}));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(refLast, -1);

    // A stream at its end, and streams of memory containers, give no run.
    ka::storage::FileRun run;
    OneStream whole(pattern(5000, 23));
    tavSeek(whole.stream, 0, 2);
    EXPECT_FALSE(ka::storage::next_file_run(whole.stream, 100, run));
    const Cfb f = build({{"Root Entry", 5, kNone, kNone, 1, {}}, {"S", 2, kNone, kNone, kNone, pattern(5000, 24)}});
    Container m;
    open_memory(m, f.file);
    HTAV root = tavOpenStorage(m.h, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV stream = tavOpenStream(root, "S");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(ka::storage::next_file_run(stream, 100, run));
    EXPECT_FALSE(ka::storage::next_file_run(root, 100, run)); // not a stream handle
    tavCloseStream(stream);
    tavCloseStorage(root);
}

// ---- files cut short, before or while they are read ----

namespace {

constexpr uint8_t kMarker = 0xEE;

// Reads a stream on from its position in calls of `chunk` bytes (0: the
// way ka-cfb copies, file runs first), each call into a buffer full of a
// marker, and checks each call as it comes: a count brings exactly the
// stream's next bytes and moves the position on by as many; -1 moves
// nothing and comes again on the next call. Returns the position reached;
// *last gets the final result (0 at the end of the data, or -1).
uint32_t read_checked(HTAV stream, const Bytes &want, int32_t chunk, int32_t *last) {
    uint32_t pos = uint32_t(tavSeek(stream, 0, 1));
    if (chunk == 0) {
        const Bytes got = read_with_runs(stream, nullptr, last);
        EXPECT_LE(pos + got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + pos)) << "runs from " << pos;
        pos += uint32_t(got.size());
        EXPECT_EQ(tavSeek(stream, 0, 1), int32_t(pos));
        return pos;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    for (;;) {
        std::fill(buf.begin(), buf.end(), kMarker);
        const int32_t got = tavRead(stream, buf.data(), chunk);
        if (got <= 0) {
            *last = got;
            if (got < 0) {
                EXPECT_EQ(tavRead(stream, buf.data(), chunk), -1) << "the call after the data stopped";
            }
            EXPECT_EQ(tavSeek(stream, 0, 1), int32_t(pos));
            return pos;
        }
        EXPECT_LE(pos + uint32_t(got), want.size());
        if (!std::equal(buf.begin(), buf.begin() + got, want.begin() + pos)) {
            ADD_FAILURE() << "a call of " << chunk << " at " << pos << " handed over bytes that are not the stream's";
            *last = got;
            return pos;
        }
        pos += uint32_t(got);
        EXPECT_EQ(tavSeek(stream, 0, 1), int32_t(pos));
    }
}

} // namespace

TEST(StorageRead, FileCutShortHandsOverOnlyWhatItHolds) {
    // The tables lie before the data, so a cut takes only data away: Big's
    // sectors, then the mini stream holding Small.
    const Bytes big = pattern(20000, 31), small = pattern(3000, 32);
    const Cfb f = build({{"Root Entry", 5, kNone, kNone, 1, {}},
                         {"Big", 2, kNone, 2, kNone, big},
                         {"Small", 2, kNone, kNone, kNone, small}},
                        0, Layout::DataLast);
    struct Target {
        const char *name;
        const Bytes &data;
        uint32_t at;                  // file position of the stream's first byte
        uint32_t unit;                // the cut is swept over every boundary of these
        std::vector<uint32_t> inside; // and these offsets past each
    };
    const Target targets[] = {{"Big", big, Cfb::sector_offset(f.startSector[1]), 512, {0, 1, 100, 511}},
                              {"Small", small, Cfb::sector_offset(f.miniStreamStart), 64, {0, 1, 30}}};
    for (const Target &t : targets) {
        for (uint32_t k = 0; k * t.unit <= t.data.size(); ++k) {
            for (uint32_t off : t.inside) {
                const uint32_t cut = t.at + k * t.unit + off;
                if (cut > f.file.size())
                    continue;
                const uint32_t held = std::min<uint32_t>(uint32_t(t.data.size()), cut - t.at);
                const Bytes bytes(f.file.begin(), f.file.begin() + cut);
                for (bool asFile : {true, false}) {
                    Container c;
                    asFile ? open_file(c, bytes) : open_memory(c, bytes);
                    HTAV root = tavOpenStorage(c.h, "Root Entry");
                    ASSERT_NE(root, nullptr) << cut;
                    for (int32_t chunk : {1000, 64, 65536, 0}) {
                        SCOPED_TRACE(std::string(t.name) + " cut at " + std::to_string(cut) +
                                     (asFile ? " file" : " memory") + " calls of " + std::to_string(chunk));
                        HTAV s = tavOpenStream(root, t.name);
                        ASSERT_NE(s, nullptr);
                        int32_t last = 1;
                        EXPECT_EQ(read_checked(s, t.data, chunk, &last), held);
                        EXPECT_EQ(last, held == t.data.size() ? 0 : -1);
                        tavCloseStream(s);
                    }
                    tavCloseStorage(root);
                }
            }
        }
    }
}

TEST(StorageRead, FileTruncatedWhileReadEndsTheRead) {
    // The container file is cut while a 300,000-byte stream is being read:
    // ahead of the position, the read goes on to the cut and stops there;
    // behind it, what the record's window already held (bytes the file held
    // when they were read) may still come, and then the read stops.
    const Bytes data = pattern(300000, 33);
    const uint32_t window = TAV_FILE_BUFFER;
    struct Case {
        const char *what;
        int32_t before, after; // call sizes before and after the cut (0: file runs)
        uint32_t cutAt;        // stream position the file is cut at
    };
    const Case cases[] = {
        {"ahead, small calls", 1000, 1000, 150001},   {"ahead, large calls", 65536, 65536, 150001},
        {"ahead, then runs", 1000, 0, 150001},        {"behind, small calls", 1000, 1000, 50000},
        {"behind, large calls", 65536, 65536, 50000}, {"behind, then runs", 1000, 0, 50000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        OneStream s(data);
        ASSERT_NE(s.stream, nullptr);
        std::vector<uint8_t> buf(static_cast<size_t>(k.before));
        uint32_t pos = 0;
        while (pos < 100000) {
            const int32_t got = tavRead(s.stream, buf.data(), k.before);
            ASSERT_GT(got, 0);
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, data.begin() + pos));
            pos += uint32_t(got);
        }
        ASSERT_EQ(::truncate(s.c.path.c_str(), Cfb::sector_offset(s.f.startSector[1]) + k.cutAt), 0);
        int32_t last = 1;
        const uint32_t reached = read_checked(s.stream, data, k.after, &last);
        EXPECT_EQ(last, -1);
        if (k.cutAt > pos) {
            EXPECT_EQ(reached, k.cutAt);
        } else {
            EXPECT_GE(reached, pos);
            EXPECT_LT(reached, pos + window);
        }
    }
}

// ---- ka-cfb's copy (file runs with sendfile, then tavRead) on cut files ----

namespace {

const std::string kTool = std::string(KA_BIN_DIR) + "/ka-cfb";

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Equal bytes, or a short account of where they part.
::testing::AssertionResult same_bytes(const Bytes &got, const Bytes &want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    const size_t at = size_t(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected, the first difference at " << at;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(StorageRead, KaCfbCopiesOnlyWhatACutFileHolds) {
    // The file ends 100,037 bytes into Big: First is whole, Big gives what
    // the file holds, Small (in the mini stream after Big) gives nothing;
    // each command writes those bytes and fails with a message.
    const Bytes first = pattern(5000, 41), big = pattern(300000, 42), small = pattern(3000, 43);
    const Cfb f = build({{"Root Entry", 5, kNone, kNone, 1, {}},
                         {"First", 2, kNone, 2, kNone, first},
                         {"Big", 2, kNone, 3, kNone, big},
                         {"Small", 2, kNone, kNone, kNone, small}},
                        0, Layout::DataLast);
    const uint32_t held = 100037;
    const Bytes heldBig(big.begin(), big.begin() + held);
    const std::string path =
        temp_file(Bytes(f.file.begin(), f.file.begin() + Cfb::sector_offset(f.startSector[2]) + held));
    const std::string out = path + ".out", err = path + ".err", dir = path + ".dir";

    // To a file (sendfile), and to one opened for appending, which sendfile
    // refuses (tavRead).
    for (const char *redirect : {" > ", " >> "}) {
        std::remove(out.c_str());
        EXPECT_EQ(
            run_command(kTool + " cat " + quoted(path) + " First Big" + redirect + quoted(out) + " 2> " + quoted(err)),
            1)
            << redirect;
        EXPECT_TRUE(same_bytes(read_file(out), concat({first, heldBig}))) << redirect;
        const Bytes said = read_file(err);
        const std::string message(said.begin(), said.end());
        EXPECT_NE(message.find("ka-cfb: Big: "), std::string::npos) << message;
    }

    EXPECT_EQ(run_command(kTool + " extract " + quoted(path) + " " + quoted(dir) + " 2> " + quoted(err)), 1);
    EXPECT_TRUE(same_bytes(read_file(dir + "/First"), first));
    EXPECT_TRUE(same_bytes(read_file(dir + "/Big"), heldBig));
    EXPECT_TRUE(same_bytes(read_file(dir + "/Small"), Bytes{}));
    run_command("rm -rf " + quoted(dir) + " " + quoted(out) + " " + quoted(err) + " " + quoted(path));
}

TEST(StorageRead, KaCfbCatFailsWhenTheFileIsCutDuringTheCopy) {
    // cat sends a 3,000,000-byte stream into a pipe; once 100,000 bytes
    // have come out, far fewer than the cut, the container is cut 1,000,037
    // bytes into the stream. The output is exactly what the file held, and
    // the command fails.
    const Bytes big = pattern(3000000, 45);
    const Cfb f =
        build({{"Root Entry", 5, kNone, kNone, 1, {}}, {"Big", 2, kNone, kNone, kNone, big}}, 0, Layout::DataLast);
    const std::string path = temp_file(f.file);
    FILE *pipe = popen((kTool + " cat " + quoted(path) + " Big 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Bytes got(100000);
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), pipe), got.size());
    const uint32_t held = 1000037;
    ASSERT_EQ(::truncate(path.c_str(), Cfb::sector_offset(f.startSector[1]) + held), 0);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        got.insert(got.end(), buf, buf + n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(same_bytes(got, Bytes(big.begin(), big.begin() + held)));
    std::remove(path.c_str());
}
