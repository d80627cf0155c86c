// The buffered transfers against a byte-at-a-time model of the window.
//
// tavRead and tavWrite move whole runs (and, on files the library opened
// itself, several windows per system call), but everything a caller can see
// must be what a loop over single bytes would leave: the results, the window
// fields after every call, the bytes on disk after every call, the window's
// bytes, a memory block's size and contents, and the position of a caller's
// stdio stream. The model below is that loop, over a simulated stdio stream
// (seek, read, write on a byte vector); random call sequences are run on
// both and compared after each call.
#include "stream_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

using namespace ka_test;

namespace {

// Window size in file mode: one fill reads at most this many bytes and nBufMax is kWin - 1. Random
// counts and file sizes below are built around it, so that calls end just before, on and just
// after a window edge.
constexpr int32_t kWin = 12288;

struct WindowModel {
    // The simulated stdio stream and file.
    Bytes disk;
    int64_t spos = 0;
    bool read_only = false; // every stdio write fails

    bool memory = false;
    Bytes buf; // file: the window; memory: the whole block
    // These are indices, not counts: nLast is the last valid byte, so -1 means an empty window and
    // nLast + 1 is its length, and nBufMax is the last index a write may use. The caller's
    // position is lBufStart + nPos, while lFilePos is where the next fill starts reading.
    int32_t nPos = 0, nLast = -1, nBufMax = kWin - 1, lBufStart = 0, lFilePos = 0;
    uint32_t bDirty = 0, nGrowBy = 0;
    int32_t lSize = 0, nError = 0;
    uint32_t flags = 0;

    // A negative target is refused and leaves spos alone. A target past the end is accepted, as
    // stdio does; the file grows only if a write follows.
    int64_t sseek(int64_t off, int origin) {
        const int64_t to = origin == 0 ? off : origin == 1 ? spos + off : int64_t(disk.size()) + off;
        if (to < 0)
            return -1;
        return spos = to;
    }
    int64_t sread(uint8_t *dst, int64_t n) {
        // Past the end the difference is negative and the clamp makes it an empty read: with 100
        // bytes on disk and spos at 120, k is 0, not -20.
        const int64_t k = std::clamp<int64_t>(int64_t(disk.size()) - spos, 0, n);
        std::copy_n(disk.begin() + spos, k, dst);
        spos += k;
        return k;
    }
    int64_t swrite(const uint8_t *src, int64_t n) {
        if (read_only)
            return 0;
        // Writing past the end fills the gap with zeros: 10 bytes on disk, spos 15 and n 5 give 20
        // bytes, with 10 to 14 zero.
        if (int64_t(disk.size()) < spos + n)
            disk.resize(size_t(spos + n), 0);
        std::copy_n(src, n, disk.begin() + spos);
        spos += n;
        return n;
    }
    // Takes the size by seeking to the end, then puts spos back. The position must survive,
    // because it is compared with the caller's stream after each call.
    void measure() {
        const int64_t here = sseek(0, 1);
        lSize = int32_t(sseek(0, 2));
        sseek(here, 0);
    }

    // The result steers write: -1 is a failure, 0 means a file window with nothing to write, and a
    // positive value means room was made, by writing the window out or by growing the block.
    int32_t flush() {
        if (memory) {
            // A memory block has nowhere to write to, so its flush grows it instead: nBufMax 99
            // and nGrowBy 50 give 150 bytes and nBufMax 149. With nGrowBy 0, nBufMax stays put.
            buf.resize(size_t(nBufMax) + 1 + nGrowBy, 0);
            nBufMax += int32_t(nGrowBy);
            bDirty = 0;
            return 1;
        }
        if (!bDirty)
            return 0;
        const int64_t p = sseek(lBufStart, 0);
        const int64_t w = swrite(buf.data(), nLast + 1);
        int32_t result = -1;
        if (w < nLast + 1) {
            nError = -1;
        } else {
            // Success leaves an empty window that starts where the written bytes end, wherever
            // nPos stood before. After a short write the window, its indices and bDirty are kept
            // as they were.
            nPos = 0;
            nLast = -1;
            nBufMax = kWin - 1;
            lBufStart = lFilePos = int32_t(p + w);
            bDirty = 0;
            result = int32_t(w);
        }
        measure();
        return result;
    }
    int32_t fill() {
        if (memory)
            return 0;
        if (bDirty && flush() == -1)
            nError = -1;
        // The seek has to follow the flush, because a successful flush moves lFilePos to the end
        // of what it wrote.
        sseek(lFilePos, 0);
        const int32_t n = int32_t(sread(buf.data(), kWin));
        nPos = 0;
        nLast = n - 1;
        nBufMax = kWin - 1;
        lBufStart = lFilePos;
        lFilePos += n;
        return n;
    }
    // Returns the bytes copied, which is less than n once fill finds nothing more. In a memory
    // block fill gives 0 at once, so a read ends at nLast even when the block has room behind it.
    int32_t read(uint8_t *dst, int32_t n) {
        if (n < 0)
            return -1;
        int32_t copied = 0;
        while (copied < n) {
            if (nPos <= nLast)
                dst[copied++] = buf[size_t(nPos++)];
            else if (fill() == 0)
                break;
        }
        return copied;
    }
    int32_t write(const uint8_t *src, int32_t n) {
        if (n <= 0)
            return 0;
        // After a failure a write that does not fit is refused whole.
        if (nError == -1 && int64_t(n) > int64_t(nBufMax) - nPos + 1)
            return 0;
        int32_t written = 0;
        while (written < n) {
            // The limit is nBufMax, not nLast, so a write can run on past the valid bytes. nLast
            // rises only when nPos passes it: overwriting index 10 of a window with nLast 99
            // leaves it at 99.
            if (nPos <= nBufMax) {
                nLast = std::max(nLast, nPos);
                buf[size_t(nPos++)] = src[written++];
                bDirty = 1;
                continue;
            }
            if (memory && nGrowBy == 0)
                return written; // a block that cannot grow takes what fits
            const int32_t f = flush();
            if (f == -1) {
                nError = -1;
                return -1;
            }
            // A clean window can be full too, after a read up to its last byte. flush then does
            // nothing, so the window is moved on here, from lBufStart 0 and nPos 12288 to
            // lBufStart 12288; without this the loop would never end.
            if (!memory && f == 0) {
                lBufStart = lFilePos = lBufStart + nPos;
                nPos = 0;
                nLast = -1;
            }
        }
        return written;
    }
    int32_t fail() {
        nError = -1;
        return -1;
    }
    int32_t reposition(int32_t off, int origin) {
        if (bDirty && flush() == -1)
            nError = -1;
        const int64_t pos = sseek(off, origin);
        if (pos < 0)
            return fail();
        lFilePos = int32_t(pos);
        // The count is ignored on purpose of the result: a seek to the end of the file fills
        // nothing and still returns its position.
        fill();
        return int32_t(pos);
    }
    int32_t seek(int32_t off, int32_t origin) {
        const int64_t cur = int64_t(lBufStart) + nPos;
        // This is how a caller asks for the position. It returns before the other branches, so it
        // neither flushes nor refills.
        if (origin == 1 && off == 0)
            return int32_t(cur);
        if (origin == 2) {
            // For a file the end is found after reposition has flushed, so bytes still in the
            // window count. For a block the end is that of the data, nLast + 1, not of the
            // allocation.
            if (!memory)
                return reposition(off, 2);
            if (int64_t(nLast) + 1 + off < 0)
                return fail();
            return nPos = nLast + 1 + off;
        }
        if (origin != 0 && origin != 1) {
            // The flush comes before the refusal, so a seek with an unknown origin still changes
            // the disk and the window fields although it fails.
            if (!memory && bDirty)
                flush();
            return fail();
        }
        const int64_t target = origin == 0 ? off : cur + off;
        if (target < 0 || (target > lSize && (flags & 3) == 0))
            return fail();
        // Inside the valid bytes only nPos moves and a dirty window stays dirty. The byte after
        // the last one is outside: with lBufStart 12288 and nLast 99, target 12387 stays here and
        // 12388 goes through reposition.
        if (target >= lBufStart && target <= int64_t(lBufStart) + nLast) {
            nPos = int32_t(target - lBufStart);
            return int32_t(target);
        }
        if (!memory)
            return reposition(int32_t(target), 0);
        // Grows the block to hold the target and one growth step: target 500 with nGrowBy 100
        // gives 601 bytes and nBufMax 600. nLast is not raised, so a read there returns 0 until
        // something is written.
        if (target > nBufMax) {
            buf.resize(size_t(target) + 1 + nGrowBy, 0);
            nBufMax = int32_t(target + nGrowBy);
            bDirty = 0;
        }
        return nPos = int32_t(target);
    }
    int32_t close() {
        if (!memory)
            return flush() == -1 ? -1 : 0;
        if ((flags & 3) == 0)
            return 0;
        // The marker byte must follow the data, so the position goes to the end first. A full
        // block with nGrowBy 0 has no room for it, and close returns -1.
        seek(0, 2);
        const uint8_t marker = 0xFF;
        return write(&marker, 1) > 0 ? 0 : -1;
    }
};

// The order matters: run draws a kind by number from 0 to 7 and uses the first six as indices into
// kFlags.
enum class Kind { ReadFile, WriteFile, UpdateFile, CreateFile, CallerUpdate, CallerRead, MemoryWrite, MemoryRead };

class WindowModelTest : public ScratchDir, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Runs one random sequence on a fresh stream, comparing after each call;
    // it stops at the first call that differs.
    void run(uint32_t seed);
};

void WindowModelTest::run(uint32_t seed) {
    // One generator supplies all the draws, so a seed repeats its run. Adding or moving a draw
    // changes everything drawn after it, and so what each seed tests.
    std::mt19937 rng(seed);
    auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const Kind kind = static_cast<Kind>(rnd(0, 7));
    const bool memory = kind == Kind::MemoryWrite || kind == Kind::MemoryRead;
    const std::string p = path("f" + std::to_string(seed));
    WindowModel m;
    FILE *caller = nullptr;
    HTAV h = nullptr;
    void *data = nullptr;
    TavSource src{};
    src.fp = reinterpret_cast<FILE *>(-1);

    if (!memory) {
        Bytes init(size_t(rnd(0, 1) ? rnd(0, 50000) : rnd(0, 3) * kWin));
        // The file's first bytes are never 0, so a gap filled with zeros cannot be mistaken for
        // them.
        for (auto &b : init)
            b = uint8_t(rnd(1, 255));
        write_file(p, init);
        static constexpr uint32_t kFlags[] = {TAV_READ,   TAV_WRITE, TAV_UPDATE, TAV_CREATE | TAV_WRITE,
                                              TAV_DIRECT, TAV_DIRECT};
        m.flags = kFlags[int(kind)];
        m.disk = (kind == Kind::WriteFile || kind == Kind::CreateFile) ? Bytes{} : init;
        m.read_only = kind == Kind::ReadFile || kind == Kind::CallerRead;
        m.buf.assign(kWin, 0);
        if (m.flags == TAV_DIRECT) {
            caller = std::fopen(p.c_str(), kind == Kind::CallerRead ? "r" : "r+");
            ASSERT_NE(caller, nullptr);
            // The caller's stream need not stand at the start. The model takes its position from
            // ftell, since the two are compared from the first call on.
            std::fseek(caller, long(rnd(0, 100)), SEEK_SET);
            m.spos = std::ftell(caller);
            src.fp = caller;
            h = tavOpen(nullptr, &src, TAV_DIRECT);
        } else {
            h = open_file(p, m.flags);
        }
        m.lSize = int32_t(m.disk.size());
    } else {
        const uint32_t size = uint32_t(rnd(1, 40000));
        Bytes block(size, 0);
        m.flags = kind == Kind::MemoryRead ? TAV_READ : rnd(0, 1) ? TAV_CREATE | TAV_WRITE : TAV_CREATE | TAV_UPDATE;
        if (kind == Kind::MemoryRead) {
            const int64_t end = rnd(0, size - 1);
            for (int64_t i = 0; i < end; ++i)
                block[size_t(i)] = uint8_t(rnd(0, 255));
            block[size_t(end)] = 0xFF;
        }
        data = GlobalLock(GlobalAlloc(0x42, size));
        std::copy(block.begin(), block.end(), static_cast<uint8_t *>(data));
        src.lpSource = &data;
        src.dwMemSize = size;
        // A growth step of 0 with no data would make the block empty: keep
        // to the increments callers give.
        src.dwGrowBy = uint32_t(rnd(0, 3) || kind == Kind::MemoryRead ? rnd(1, 20000) : 0);
        h = tavOpen(nullptr, &src, m.flags);
        m.memory = true;
        m.nGrowBy = src.dwGrowBy;
        m.buf = block;
        m.lFilePos = -1;
        if (m.flags & TAV_CREATE) {
            m.nBufMax = int32_t(size) - 1;
        } else {
            // The 0xFF marker is the last byte that is not zero, and it is not data. With size 100
            // and the marker at 40, the scan stops at 40 and nLast is 39, for 40 bytes of data; a
            // marker at 0 gives -1, an empty block.
            int64_t last = int64_t(size) - 1;
            while (last >= 0 && block[size_t(last)] == 0)
                --last;
            m.nLast = m.nBufMax = int32_t(last) - 1;
        }
        m.lSize = m.nLast;
    }
    ASSERT_NE(h, nullptr);

    auto count = [&](bool write) -> int32_t {
        switch (rnd(0, 6)) {
        case 0:
            return int32_t(rnd(-1, 3));
        case 1:
            return int32_t(rnd(1, 100));
        case 2:
            return int32_t(rnd(kWin - 8, kWin + 12));
        case 3:
            return int32_t(rnd(1, 70000));
        case 4:
            return int32_t(rnd(0, 4) * kWin + rnd(-2, 2));
        case 5: {
            // Up to the window's end (a write leaves it full, a read hands
            // it out to its last byte), and whole windows beyond.
            const int64_t left = write ? int64_t(m.nBufMax) - m.nPos + 1 : int64_t(m.nLast) - m.nPos + 1;
            return int32_t(std::clamp<int64_t>(left + rnd(0, 3) * kWin, 0, 70000));
        }
        default:
            return int32_t(rnd(1, 5000));
        }
    };
    auto compare = [&](const std::string &what) {
        SCOPED_TRACE(what);
        const TavIO &t = rec(h);
        EXPECT_EQ(t.nPos, m.nPos);
        EXPECT_EQ(t.nLast, m.nLast);
        EXPECT_EQ(t.nBufMax, m.nBufMax);
        EXPECT_EQ(t.lBufStart, m.lBufStart);
        EXPECT_EQ(t.lFilePos, m.lFilePos);
        EXPECT_EQ(t.bDirty, m.bDirty);
        EXPECT_EQ(t.lSize, m.lSize);
        EXPECT_EQ(t.nError, m.nError);
        if (memory) {
            EXPECT_EQ(GlobalLock(t.hBuf), data) << "the caller's pointer follows the block";
            EXPECT_EQ(Bytes(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + GlobalSize(t.hBuf)), m.buf);
        } else {
            EXPECT_EQ(read_file(p), m.disk);
            const uint8_t *window = static_cast<const uint8_t *>(GlobalLock(t.hBuf));
            // Only the bytes up to nLast are compared. What lies behind them is left from earlier
            // fills and has no meaning to a caller.
            EXPECT_EQ(Bytes(window, window + (m.nLast + 1)), Bytes(m.buf.begin(), m.buf.begin() + (m.nLast + 1)));
            if (caller) {
                EXPECT_EQ(std::ftell(caller), m.spos);
            }
        }
    };

    const int steps = int(rnd(1, 60));
    for (int step = 0; step < steps && !HasFailure(); ++step) {
        const int op = int(rnd(0, 9));
        std::string what;
        int32_t got = 0, want = 0;
        if (op <= 2) {
            const int32_t n = count(false);
            what = "read " + std::to_string(n);
            // Both buffers start out alike, so the comparison also covers the bytes past a short
            // read: neither side may touch them.
            Bytes a(size_t(std::max(n, 0)), 0xAA), b(a);
            got = tavRead(h, a.data(), n);
            want = m.read(b.data(), n);
            EXPECT_EQ(a, b) << what;
        } else if (op <= 5) {
            const int32_t n = count(true);
            what = "write " + std::to_string(n);
            Bytes d(size_t(std::max(n, 0)));
            for (auto &x : d)
                x = uint8_t(rnd(0, 255));
            got = tavWrite(h, d.data(), n);
            want = m.write(d.data(), n);
        } else if (op <= 7) {
            int32_t origin = int32_t(rnd(0, 2));
            const int64_t end = memory ? m.nLast + 1 : int64_t(m.disk.size());
            int32_t off;
            switch (rnd(0, 4)) {
            case 0:
                off = int32_t(rnd(-20, 20));
                break;
            case 1:
                off = int32_t(origin == 0 ? rnd(0, end + 20) : rnd(-end - 5, 20));
                break;
            case 2:
                off = int32_t(rnd(-30000, 30000));
                break;
            case 3:
                // Aims at the edges of the window, from two bytes before its start to two past its
                // last byte.
                off = origin == 0 ? int32_t(m.lBufStart + rnd(-2, m.nLast + 2)) : 0;
                break;
            default:
                off = origin == 0 ? int32_t(end) : 0;
                break;
            }
            if (rnd(0, 30) == 0)
                origin = 3;
            what = "seek " + std::to_string(off) + " from " + std::to_string(origin);
            got = tavSeek(h, off, origin);
            want = m.seek(off, origin);
        } else if (op == 8) {
            what = "refill";
            got = FillTavIOBuf(h);
            want = m.fill();
        } else {
            what = "flush";
            got = FlushTavIO(h);
            want = m.flush();
        }
        what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what;
        EXPECT_EQ(got, want) << what;
        compare(what);
    }
    EXPECT_EQ(tavClose(h), m.close()) << "seed " << seed << ": close";
    if (memory) {
        EXPECT_EQ(Bytes(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + GlobalSize(GlobalHandle(data))),
                  m.buf)
            << "seed " << seed << ": block after close";
        GlobalFree(GlobalHandle(data));
    } else {
        // tavClose leaves the caller's stream open, so its position can still be asked for and
        // closing it is the test's job.
        if (caller) {
            EXPECT_EQ(std::ftell(caller), m.spos) << "seed " << seed << ": stdio position after close";
            std::fclose(caller);
        }
        EXPECT_EQ(read_file(p), m.disk) << "seed " << seed << ": file after close";
    }
}

// Seeds 1 to 400, in blocks that ctest runs as tests of their own (and so in
// parallel); a block stops at its first seed that differs.
constexpr uint32_t kSeedsPerBlock = 10, kBlocks = 40;

TEST_P(WindowModelTest, RandomCallSequencesMatchTheByteLoop) {
    const uint32_t first = GetParam() * kSeedsPerBlock + 1;
    for (uint32_t seed = first; seed < first + kSeedsPerBlock && !HasFailure(); ++seed)
        run(seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, WindowModelTest, ::testing::Range(0u, kBlocks),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             // Block 3 covers seeds 31 to 40 and is named 31To40; GoogleTest does
                             // not allow a dash in a test name.
                             const uint32_t first = info.param * kSeedsPerBlock + 1;
                             return std::to_string(first) + "To" + std::to_string(first + kSeedsPerBlock - 1);
                         });

} // namespace
