// The read-ahead of streams inside compound files, against reading without
// it.
//
// One container file is opened twice: once as it is, once with the
// read-ahead turned off in its reader's state. The same calls go to both
// (sequential runs in every call size, random sequences of reads and seeks
// over several streams in turn, the root's own entry among them, a
// fragmented stream and one whose chain ends early, the file cut shorter
// between calls, memory requests failing), and after every call each
// record's result, the caller's buffer, the position, the window fields and
// the window's bytes must be the same on both sides.
#include "cfb_fixture.h"

#include "storage/read/read_state.h"
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <unistd.h>

using namespace cfbtest;

namespace {

constexpr uint32_t kWindow = TAV_FILE_BUFFER;
constexpr uint8_t kMarker = 0xEE;

TavIO &rec(HTAV h) { return *static_cast<TavIO *>(GlobalLock(h)); }

// What a caller and a record show after a call.
struct Seen {
    int32_t result = 0;
    int32_t nPos = 0, nLast = 0, nBufMax = 0, lBufStart = 0, lFilePos = 0, lSize = 0, nError = 0;
    uint32_t bDirty = 0, lStreamPos = 0;
    std::array<uint8_t, kWindow> window{};
};

void look(HTAV record, int32_t result, Seen &s) {
    const TavIO &t = rec(record);
    s.result = result;
    s.nPos = t.nPos;
    s.nLast = t.nLast;
    s.nBufMax = t.nBufMax;
    s.lBufStart = t.lBufStart;
    s.lFilePos = t.lFilePos;
    s.lSize = t.lSize;
    s.nError = t.nError;
    s.bDirty = t.bDirty;
    s.lStreamPos = t.lStreamPos;
    s.window.fill(0);
    if (t.hBuf && t.nLast >= 0)
        std::memcpy(s.window.data(), GlobalLock(t.hBuf), size_t(t.nLast) + 1);
}

::testing::AssertionResult same(const Seen &a, const Seen &b) {
    const std::pair<const char *, std::pair<int64_t, int64_t>> fields[] = {
        {"result", {a.result, b.result}},
        {"nPos", {a.nPos, b.nPos}},
        {"nLast", {a.nLast, b.nLast}},
        {"nBufMax", {a.nBufMax, b.nBufMax}},
        {"lBufStart", {a.lBufStart, b.lBufStart}},
        {"lFilePos", {a.lFilePos, b.lFilePos}},
        {"lSize", {a.lSize, b.lSize}},
        {"nError", {a.nError, b.nError}},
        {"bDirty", {a.bDirty, b.bDirty}},
        {"lStreamPos", {a.lStreamPos, b.lStreamPos}},
    };
    for (const auto &[name, v] : fields)
        if (v.first != v.second)
            return ::testing::AssertionFailure() << name << " " << v.first << " where " << v.second;
    if (a.window != b.window)
        return ::testing::AssertionFailure() << "the window's bytes differ";
    return ::testing::AssertionSuccess();
}

// Root: A (contiguous), B, F (its sectors out of file order in runs of 1 to
// 40), X (a chain that ends at 40,000 of its 60,000 bytes), Y (whose chain
// goes on at 20,480 in sectors beyond the file's end, where the stream layer
// refuses to seek), M1 and M2 (small, so that the root's mini stream is a
// regular entry of 6,016 bytes).
struct TestFile {
    Cfb f;
    std::string path;
    Bytes fBytes; // what F's chain reads: its sectors' bytes in chain order
    TestFile() {
        f = build({{"Root Entry", 5, kNone, kNone, 1, {}},
                   {"A", 2, kNone, 2, kNone, pattern(600000, 1)},
                   {"B", 2, kNone, 3, kNone, pattern(150000, 2)},
                   {"F", 2, kNone, 4, kNone, pattern(200000, 3)},
                   {"X", 2, kNone, 5, kNone, pattern(60000, 4)},
                   {"Y", 2, kNone, 6, kNone, pattern(60000, 5)},
                   {"M1", 2, kNone, 7, kNone, pattern(3000, 6)},
                   {"M2", 2, kNone, kNone, kNone, pattern(3000, 7)}},
                  1);
        const uint32_t first = f.startSector[3], count = (200000 + 511) / 512;
        std::vector<std::pair<uint32_t, uint32_t>> runs; // [begin, end) of sector indices
        std::mt19937 rng(7);
        for (uint32_t i = 0; i < count;) {
            const uint32_t n = std::min(count - i, 1 + uint32_t(rng() % 40));
            runs.push_back({i, i + n});
            i += n;
        }
        std::shuffle(runs.begin(), runs.end(), rng);
        std::vector<uint32_t> order;
        for (const auto &[b, e] : runs)
            for (uint32_t i = b; i < e; ++i)
                order.push_back(first + i);
        f.set_u32(f.dir_offset(3) + 116, order[0]);
        for (size_t i = 0; i + 1 < order.size(); ++i)
            f.set_fat(order[i], order[i + 1]);
        f.set_fat(order.back(), kEnd);
        for (uint32_t sector : order) {
            const auto at = f.file.begin() + (int64_t(sector) + 1) * 512;
            fBytes.insert(fBytes.end(), at, at + 512);
        }
        fBytes.resize(200000); // the last sector read is cut at the stream's size
        f.set_fat(f.startSector[4] + 40000 / 512, kEnd);
        const uint32_t beyond = uint32_t(f.file.size() / 512) + 1; // 1024 bytes past the end
        f.set_fat(f.startSector[5] + 20480 / 512 - 1, beyond);
        f.set_fat(beyond, beyond + 1);
        f.set_fat(beyond + 1, kEnd);
        path = temp_file(f.file);
    }
    ~TestFile() { std::remove(path.c_str()); }
};

const char *const kStreams[] = {"A", "B", "F", "X", "Y"};
constexpr size_t kTargets = std::size(kStreams) + 1; // the streams and the root

// The file opened once (with the open flags given), with a read-ahead of
// `limit` bytes at most (0: none).
struct Side {
    HTAV file = nullptr, root = nullptr;
    std::vector<HTAV> handles, records; // per target: the streams, then the root
    Side(const std::string &path, uint32_t limit, uint32_t flags = TAV_READ) {
        std::vector<char> name(path.begin(), path.end());
        name.push_back(0);
        file = tavOpen(name.data(), nullptr, flags);
        root = file ? tavOpenStorage(file, "Root Entry") : nullptr;
        if (!root)
            return;
        ka::storage::read_state_of(rec(root))->aheadLimit = limit;
        for (const char *s : kStreams) {
            handles.push_back(tavOpenStream(root, s));
            records.push_back(handles.back() ? stream_record(handles.back()) : nullptr);
        }
        handles.push_back(root);
        records.push_back(root);
    }
    bool ok() const { return root && std::find(handles.begin(), handles.end(), nullptr) == handles.end(); }
    ~Side() {
        for (size_t i = 0; i + 1 < handles.size(); ++i)
            if (handles[i])
                tavCloseStream(handles[i]);
        if (root)
            tavCloseStorage(root);
        if (file)
            tavClose(file);
    }
};

// Both sides on one file, the same calls to both, and a random source for
// the calls.
struct Pair {
    TestFile file;
    Side ahead, without;
    std::vector<uint8_t> bufAhead, bufWithout;
    int32_t last = 0; // the last read's result
    std::mt19937 rng;
    Pair(uint32_t limit, uint32_t seed = 1) : ahead(file.path, limit), without(file.path, 0), rng(seed) {}
    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }

    // Reads n bytes of target k on both sides; false (with a failure) when
    // they part.
    bool read(size_t k, int32_t n) {
        bufAhead.assign(size_t(n), kMarker);
        bufWithout.assign(size_t(n), kMarker);
        const int32_t a = tavRead(ahead.handles[k], bufAhead.data(), n);
        const int32_t b = tavRead(without.handles[k], bufWithout.data(), n);
        last = a;
        EXPECT_EQ(bufAhead, bufWithout) << "the caller's buffer after reading " << n;
        return bufAhead == bufWithout && compare(k, a, b);
    }
    bool seek(size_t k, int32_t offset, int32_t origin) {
        return compare(k, tavSeek(ahead.handles[k], offset, origin), tavSeek(without.handles[k], offset, origin));
    }
    bool compare(size_t k, int32_t a, int32_t b) {
        Seen sa, sb;
        look(ahead.records[k], a, sa);
        look(without.records[k], b, sb);
        const auto r = same(sa, sb);
        EXPECT_TRUE(r) << "target " << k;
        return bool(r);
    }
    // Target k's read-ahead, if it has one.
    const ka::storage::ReadAhead *read_ahead(size_t k) {
        ka::storage::ReadState *state = ka::storage::read_state_of(rec(ahead.root));
        const ka::storage::RecordPlace *p = ka::storage::place_of(*state, rec(ahead.records[k]), false);
        return p ? &p->ahead : nullptr;
    }
    int64_t held(size_t k) {
        const ka::storage::ReadAhead *r = read_ahead(k);
        return r ? r->end() - r->start() : 0;
    }
};

// One window, two windows but a byte, and larger.
const uint32_t kLimits[] = {kWindow, 2 * kWindow - 1, 65536, ka::storage::kReadAheadBytes};

} // namespace

TEST(ReadAhead, SequentialCallsGiveWhatReadingWithoutGives) {
    // Every target read to its end in calls of one size, from its start and
    // from a position inside a sector; calls of one byte only over the
    // first 50,000 bytes.
    const int32_t sizes[] = {1, 100, 512, 4096, 5000, kWindow - 1, kWindow + 1};
    for (uint32_t limit : kLimits) {
        Pair p(limit);
        const Bytes kWhole[] = {pattern(600000, 1), pattern(150000, 2), p.file.fBytes}; // A, B, F
        ASSERT_TRUE(p.ahead.ok() && p.without.ok());
        for (size_t k = 0; k < kTargets; ++k) {
            for (int32_t n : sizes) {
                for (int32_t from : {0, 777}) {
                    SCOPED_TRACE("limit " + std::to_string(limit) + " target " + std::to_string(k) + " calls of " +
                                 std::to_string(n) + " from " + std::to_string(from));
                    ASSERT_TRUE(p.seek(k, from, 0));
                    Bytes got;
                    for (uint32_t done = 0; n > 1 || done < 50000; done += uint32_t(n)) {
                        ASSERT_TRUE(p.read(k, n));
                        if (p.last <= 0)
                            break; // the end (0) or a broken chain (-1), on both sides
                        got.insert(got.end(), p.bufAhead.begin(), p.bufAhead.begin() + p.last);
                        if (k == 0 && n == 4096 && done > 100000 && done < 300000) {
                            // The contiguous stream is served from memory: its
                            // read-ahead holds a whole fetch of its sectors.
                            ASSERT_EQ(p.held(k), limit);
                        }
                    }
                    if (k < std::size(kWhole)) {
                        // A whole chain, the fragmented one among them, gives
                        // the stream's bytes.
                        const Bytes want(kWhole[k].begin() + from, kWhole[k].end());
                        ASSERT_EQ(got, n > 1 ? want : Bytes(want.begin(), want.begin() + int32_t(got.size())));
                    }
                    if (k == 0 && n == 4096) {
                        // A read that jumps elsewhere fetches nothing ahead.
                        const int64_t start = p.read_ahead(k)->start();
                        ASSERT_TRUE(p.seek(k, 100000, 0));
                        ASSERT_TRUE(p.read(k, 100));
                        EXPECT_EQ(p.read_ahead(k)->start(), start);
                    }
                }
            }
        }
    }
}

TEST(ReadAhead, RandomCallsOverStreamsInTurnGiveWhatReadingWithoutGives) {
    // Reads of many sizes and seeks from every origin, near the position
    // (inside what the read-ahead holds) and anywhere (outside it), on the
    // targets in turn, sometimes several reads of one size in a row.
    const int32_t sizes[] = {1, 3, 64, 100, 511, 512, 513, 1000, 4096, 4097, 8192, 12287, 12288, 12289, 30000, 65536};
    for (uint32_t limit : kLimits) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " seed " + std::to_string(seed));
            Pair p(limit, seed);
            ASSERT_TRUE(p.ahead.ok() && p.without.ok());
            auto pick = [&](uint32_t n) { return p.pick(n); };
            for (int op = 0; op < 1500; ++op) {
                const size_t k = pick(kTargets);
                const int32_t size = int32_t(rec(p.ahead.records[k]).lStreamSize);
                const uint32_t what = pick(100);
                if (what < 55) {
                    ASSERT_TRUE(p.read(k, sizes[pick(std::size(sizes))])) << "op " << op;
                } else if (what < 70) {
                    const int32_t n = sizes[pick(9)];
                    for (uint32_t i = 0, runs = 2 + pick(30); i < runs; ++i)
                        ASSERT_TRUE(p.read(k, n)) << "op " << op;
                } else if (what < 80) {
                    ASSERT_TRUE(p.seek(k, int32_t(pick(uint32_t(size) + 100)), 0)) << "op " << op;
                } else if (what < 95) {
                    ASSERT_TRUE(p.seek(k, int32_t(pick(40001)) - 20000, 1)) << "op " << op;
                } else {
                    ASSERT_TRUE(p.seek(k, int32_t(pick(5000)), 2)) << "op " << op;
                }
            }
        }
    }
}

TEST(ReadAhead, FileCutBetweenCallsGivesWhatReadingWithoutGives) {
    // As above, with the container cut shorter now and then: bytes the
    // read-ahead holds past the new end are never handed over, and a read
    // stops where a read without it stops. Runs of 4096-byte calls on the
    // contiguous stream make the read-ahead hold most of what is cut.
    for (uint32_t limit : {uint32_t(65536), ka::storage::kReadAheadBytes}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " seed " + std::to_string(seed));
            Pair p(limit, seed);
            ASSERT_TRUE(p.ahead.ok() && p.without.ok());
            auto pick = [&](uint32_t n) { return p.pick(n); };
            uint32_t length = uint32_t(p.file.f.file.size());
            for (int op = 0; op < 600; ++op) {
                const size_t k = pick(100) < 50 ? 0 : pick(kTargets);
                const uint32_t what = pick(100);
                if (what < 5 && length > 2000) {
                    // Somewhere in the last quarter, just past the window, or
                    // at the end of what the read-ahead holds, give or take
                    // a byte.
                    const ka::storage::ReadAhead *r = p.read_ahead(k);
                    const uint32_t past = uint32_t(rec(p.ahead.records[k]).lBufStart) + pick(3 * kWindow);
                    const uint32_t end = r && r->end() > r->start() ? uint32_t(r->end()) + pick(3) - 1 : 0;
                    const uint32_t to[] = {length - 1 - pick(length / 4), past, end};
                    const uint32_t cut = to[pick(3)];
                    length = cut > 0 && cut < length ? cut : length - 1;
                    ASSERT_EQ(::truncate(p.file.path.c_str(), length), 0);
                } else if (what < 75) {
                    for (uint32_t i = 0, runs = 1 + pick(40); i < runs; ++i)
                        ASSERT_TRUE(p.read(k, pick(4) ? 4096 : int32_t(1 + pick(20000)))) << "op " << op;
                } else {
                    ASSERT_TRUE(p.seek(k, int32_t(pick(40001)) - 20000, 1)) << "op " << op;
                }
            }
        }
    }
}

TEST(ReadAhead, FailedMemoryRequestsChangeNothing) {
    // A stream read in 4096-byte calls while its memory requests fail in
    // turn (the read-ahead's buffer and the places kept for records among
    // them), once and from there on: every call gives what reading without
    // a read-ahead gives.
    constexpr int kCalls = 60;
    Pair p(ka::storage::kReadAheadBytes);
    ASSERT_TRUE(p.ahead.ok() && p.without.ok());
    std::vector<Seen> want(kCalls), got(kCalls);
    std::vector<uint8_t> buf(4096);
    for (int i = 0; i < kCalls; ++i)
        look(p.without.records[0], tavRead(p.without.handles[0], buf.data(), 4096), want[size_t(i)]);
    for (bool persistent : {false, true}) {
        const uint64_t runs = ka_test::sweep_allocations([&](uint64_t n) {
            HTAV stream = tavOpenStream(p.ahead.root, "A");
            EXPECT_NE(stream, nullptr);
            if (!stream)
                return false;
            const HTAV record = stream_record(stream);
            bool struck;
            {
                ka_test::FailingAllocation fail(n, persistent);
                for (int i = 0; i < kCalls; ++i)
                    look(record, tavRead(stream, buf.data(), 4096), got[size_t(i)]);
                struck = ka_test::FailingAllocation::struck();
            }
            for (int i = 0; i < kCalls; ++i)
                EXPECT_TRUE(same(got[size_t(i)], want[size_t(i)])) << "request " << n << ", call " << i;
            tavCloseStream(stream);
            return struck;
        });
        EXPECT_GT(runs, 0u);
    }
}

TEST(ReadAhead, ContainerOpenForUpdateShowsWhatIsWrittenAhead) {
    // Bytes written through the container ahead of a stream's position
    // reach the stream's next reads: a record that may be written is read
    // without read-ahead, straight from the file.
    TestFile file;
    Side s(file.path, ka::storage::kReadAheadBytes, TAV_UPDATE);
    ASSERT_TRUE(s.ok());
    HTAV a = s.handles[0];
    std::vector<uint8_t> buf(4096);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(tavRead(a, buf.data(), 4096), 4096);
    const Bytes news = pattern(4096, 99);
    const int32_t at = int32_t(Cfb::sector_offset(file.f.startSector[1]) + 20 * 4096);
    ASSERT_EQ(tavSeek(s.file, at, 0), at);
    ASSERT_EQ(tavWrite(s.file, news.data(), 4096), 4096);
    ASSERT_GT(FlushTavIO(s.file), 0);
    ASSERT_EQ(tavSeek(a, 20 * 4096, 0), 20 * 4096);
    ASSERT_EQ(tavRead(a, buf.data(), 4096), 4096);
    EXPECT_EQ(buf, news);
}
