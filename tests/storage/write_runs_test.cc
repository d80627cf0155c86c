// Two ways a stream's large runs reach the container without passing the
// container's window: sector runs reserved for a caller that copies the
// bytes into the container's file itself (reserve_sector_run), and the
// writer's own direct writes into a file container that the library opened
// (runs straight from the caller's memory, the file's blocks allocated
// ahead). Either way every byte of the file must be what tavWrite through
// the window of a hook container gives, whatever the sizes, positions and
// other streams in between; refusals change nothing, failures are reported.
#include "storage/cfb_fixture.h"
#include "storage/faulty_file.h"
#include "storage/tool_interface.h"
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace ka_test;
using ka::storage::FileRun;
using ka::storage::reserve_sector_run;

// One step of a case: on stream `stream` ('A', 'B', ...; created under the
// root at its first step), write n bytes (kWrite), write them through a
// reservation where one is granted (kReserve), seek to n, or close it; or
// ask the container for its length, as a host might between writes (kPeek:
// what FileLengthTavio says, and what the file or hook then holds), flush
// it (kFlush: its position, and what the file or hook then holds), or read
// 64 bytes of it at offset n and seek it back to its end (kRead).
struct Op {
    enum Kind { kWrite, kReserve, kSeek, kClose, kPeek, kFlush, kRead } kind;
    char stream;
    uint32_t n;
};

struct Case {
    const char *what;
    std::vector<Op> ops;
    uint32_t reserved; // bytes the reservations take over
};

constexpr uint32_t kMiB = 1 << 20;

const Case kCases[] = {
    {"one run", {{Op::kReserve, 'A', 8192}}, 8192},
    {"a run and the rest", {{Op::kReserve, 'A', 10000}}, 8192},
    {"exactly one buffer", {{Op::kReserve, 'A', 4096}}, 4096},
    {"less than a buffer: a small stream", {{Op::kReserve, 'A', 4095}}, 0},
    {"after a partial buffer", {{Op::kWrite, 'A', 100}, {Op::kReserve, 'A', 5000}}, 0},
    {"after whole buffers", {{Op::kWrite, 'A', 4096}, {Op::kReserve, 'A', 9000}}, 8192},
    {"a long run: the FAT grows by many sectors", {{Op::kReserve, 'A', 3 * kMiB + 5}}, 3 * kMiB},
    {"other streams in between",
     {{Op::kReserve, 'A', 8192},
      {Op::kWrite, 'B', 300},
      {Op::kReserve, 'A', 8192},
      {Op::kWrite, 'B', 3796},
      {Op::kReserve, 'B', 8192},
      {Op::kWrite, 'C', 100},
      {Op::kReserve, 'A', 4096},
      {Op::kWrite, 'A', 3}},
     8192 + 8192 + 8192 + 4096},
    {"a small stream closed between runs",
     {{Op::kReserve, 'A', 8192}, {Op::kWrite, 'B', 100}, {Op::kClose, 'B', 0}, {Op::kReserve, 'A', 8192}},
     16384},
    {"rewritten inside a run, then continued at the end",
     {{Op::kReserve, 'A', 20000},
      {Op::kSeek, 'A', 5000},
      {Op::kWrite, 'A', 700},
      {Op::kSeek, 'A', 20000},
      {Op::kWrite, 'A', 10}},
     16384},
    {"after a seek back: the bytes are rewritten in place",
     {{Op::kWrite, 'A', 8192}, {Op::kSeek, 'A', 0}, {Op::kReserve, 'A', 4096}},
     0},
    {"large writes of every alignment",
     {{Op::kWrite, 'A', 100000},
      {Op::kWrite, 'A', 70001},
      {Op::kWrite, 'B', 65536},
      {Op::kWrite, 'A', 12289},
      {Op::kWrite, 'B', 1},
      {Op::kWrite, 'A', 2 * kMiB + 512}},
     0},
    {"small streams closed while a run is gathered",
     {{Op::kWrite, 'A', 100000},
      {Op::kWrite, 'B', 100},
      {Op::kClose, 'B', 0},
      {Op::kWrite, 'A', 100000},
      {Op::kWrite, 'C', 3000},
      {Op::kClose, 'C', 0},
      {Op::kWrite, 'A', 5}},
     0},
    {"rewritten in place while a run is gathered",
     {{Op::kWrite, 'A', 300000},
      {Op::kSeek, 'A', 1000},
      {Op::kWrite, 'A', 50},
      {Op::kSeek, 'A', 299990},
      {Op::kWrite, 'A', 600},
      {Op::kWrite, 'A', 100000}},
     0},
    {"a reservation while a run is gathered",
     {{Op::kWrite, 'A', 100000}, {Op::kReserve, 'B', 300000}, {Op::kWrite, 'A', 100000}, {Op::kWrite, 'B', 7}},
     299008},
    {"the container asked for its end between writes",
     {{Op::kWrite, 'A', 100000},
      {Op::kPeek, 'A', 0},
      {Op::kWrite, 'A', 70001},
      {Op::kPeek, 'A', 0},
      {Op::kWrite, 'B', 65536},
      {Op::kReserve, 'C', 300000},
      {Op::kPeek, 'A', 0},
      {Op::kWrite, 'A', 5}},
     299008},
    {"the container flushed between writes",
     {{Op::kWrite, 'A', 100000},
      {Op::kFlush, 'A', 0},
      {Op::kWrite, 'A', 300000},
      {Op::kFlush, 'A', 0},
      {Op::kReserve, 'B', 300000},
      {Op::kFlush, 'A', 0}},
     299008},
    {"the container read between writes",
     {{Op::kWrite, 'A', 100000},
      {Op::kRead, 'A', 0},
      {Op::kRead, 'A', 99000},
      {Op::kWrite, 'A', 300000},
      {Op::kRead, 'A', 262100},
      {Op::kWrite, 'B', 10}},
     0},
};

// The container a run writes into: a hook, a file the library opens by
// name, a caller's stdio stream on a file (which the writer only ever
// reaches through the container's window), or a memory block.
enum class Into { kHook, kFile, kStdio, kMemory };

// What a caller can see of a container with a window after a step: the
// window's fields and the file's length as last measured (lSize, which
// tavCheckBuf answers by), and for a flush what FlushTavIO returned.
struct WindowSeen {
    int32_t nPos, nLast, lBufStart, lFilePos, lSize, bDirty, flushed;
    bool operator==(const WindowSeen &) const = default;
};
std::ostream &operator<<(std::ostream &o, const WindowSeen &w) {
    return o << "{nPos " << w.nPos << ", nLast " << w.nLast << ", lBufStart " << w.lBufStart << ", lFilePos "
             << w.lFilePos << ", lSize " << w.lSize << ", bDirty " << w.bDirty << ", flushed " << w.flushed << "}";
}

struct Written {
    Bytes file;
    uint32_t reserved = 0;
    bool allSucceeded = true;
    std::vector<std::pair<int64_t, int64_t>> lengths; // per kPeek and kFlush: told, held
    std::vector<Bytes> reads;                         // per kRead
};

// A case ready to be written: its data made and its memory container sized,
// so that writing it asks for no memory beyond the library's own (the
// out-of-memory test arms its switch around the writing alone).
struct Prepared {
    const Case &c;
    std::vector<Bytes> data; // per step
    TempPath path{"runs"};
    std::string name = path.path;    // tavOpen's copy of it
    FaultyFile mem;                  // the hook container
    bool watchWindow = false;        // note the container's window after every step
    std::vector<WindowSeen> windows; // per step, when watched (room made beforehand)
    Written result;                  // what Write returns (its room made beforehand too)

    explicit Prepared(const Case &cs) : c(cs), mem(Capacity(cs)) {
        uint32_t seed = 1;
        for (const Op &op : c.ops)
            data.push_back(Pattern(op.n, seed++));
        windows.reserve(c.ops.size());
        result.lengths.reserve(c.ops.size());
    }
    static size_t Capacity(const Case &cs) {
        size_t n = kMiB;
        for (const Op &op : cs.ops)
            n += 2 * size_t{op.n};
        return n;
    }

    // Writes the case; with `reserve` its kReserve steps take the
    // reservation when granted (copying the bytes into the container's file
    // or memory), otherwise they write like kWrite. Once for each object.
    Written Write(Into into, bool reserve) {
        Written &out = result;
        void *blockData = nullptr;
        FILE *stdioFile = nullptr;
        HTAV container = nullptr;
        if (into == Into::kFile) {
            container = tavOpen(name.data(), nullptr, TAV_WRITE);
        } else if (into == Into::kStdio) {
            stdioFile = std::fopen(name.c_str(), "w+b");
            TavSource src{};
            src.fp = stdioFile;
            container = stdioFile ? tavOpen(nullptr, &src, TAV_DIRECT) : nullptr;
        } else if (into == Into::kHook) {
            container = mem.OpenHook();
        } else {
            blockData = GlobalLock(GlobalAlloc(0x42, 4096));
            TavSource src{};
            src.lpSource = &blockData;
            src.dwMemSize = 4096;
            src.dwGrowBy = 1 << 16;
            container = tavOpen(nullptr, &src, TAV_CREATE | TAV_WRITE);
        }
        auto check = [&](bool ok) { out.allSucceeded = out.allSucceeded && ok; };
        HTAV root = tavCreateStorage(container, nullptr, CFB_ROOT_NAME);
        check(root != nullptr);
        HTAV streams[26] = {};
        for (size_t i = 0; i < c.ops.size(); ++i) {
            const Op &op = c.ops[i];
            const Bytes &bytes = data[i];
            HTAV &s = streams[op.stream - 'A'];
            const char name[2] = {op.stream, 0};
            if (!s)
                s = tavCreateStream(root, name);
            FileRun run{};
            uint32_t done = 0;
            int32_t flushed = 0;
            switch (op.kind) {
            case Op::kReserve:
                if (reserve && reserve_sector_run(s, op.n, run)) {
                    EXPECT_EQ(run.length, op.n / 4096 * 4096);
                    if (into == Into::kFile) {
                        EXPECT_GE(run.fd, 0);
                        check(::pwrite(run.fd, bytes.data(), run.length, run.offset) == ssize_t(run.length));
                    } else {
                        EXPECT_EQ(run.fd, -1);
                        if (mem.data.size() < size_t{run.offset} + run.length)
                            mem.data.resize(size_t{run.offset} + run.length);
                        std::copy_n(bytes.begin(), run.length, mem.data.begin() + run.offset);
                    }
                    done = run.length;
                    out.reserved += run.length;
                }
                [[fallthrough]];
            case Op::kWrite:
                check(done == op.n || tavWrite(s, bytes.data() + done, int32_t(op.n - done)) == int32_t(op.n - done));
                break;
            case Op::kSeek:
                check(tavSeek(s, int32_t(op.n), 0) == int32_t(op.n));
                break;
            case Op::kClose:
                check(tavCloseStream(s) == 0);
                s = nullptr;
                break;
            case Op::kPeek:
            case Op::kFlush: {
                flushed = op.kind == Op::kFlush ? FlushTavIO(container) : 0;
                const int64_t told = op.kind == Op::kPeek ? FileLengthTavio(container)
                                     : flushed == -1      ? -1
                                                          : tavSeek(container, 0, 1);
                struct stat st {};
                const int64_t held = into == Into::kFile ? (stat(path.path.c_str(), &st) == 0 ? st.st_size : -1)
                                                         : int64_t(mem.data.size());
                out.lengths.emplace_back(told, held);
                check(op.kind != Op::kFlush || told != -1); // a flush that lost bytes says so
                break;
            }
            case Op::kRead: {
                Bytes got(64);
                check(tavSeek(container, int32_t(op.n), 0) == int32_t(op.n));
                const int32_t n = tavRead(container, got.data(), 64);
                got.resize(size_t(std::max(n, 0)));
                out.reads.push_back(got);
                check(tavSeek(container, 0, 2) >= 0);
                break;
            }
            }
            if (watchWindow && container) {
                const TavIO &t = *static_cast<const TavIO *>(GlobalLock(container));
                windows.push_back({t.nPos, t.nLast, t.lBufStart, t.lFilePos, t.lSize, int32_t(t.bDirty), flushed});
            }
        }
        for (HTAV s : streams)
            if (s)
                check(tavCloseStream(s) == 0);
        check(tavCloseStorage(root) == 0);
        if (into == Into::kMemory) {
            // The memory stream's content: everything before the end marker
            // its close writes.
            const size_t end = size_t(static_cast<const TavIO *>(GlobalLock(container))->nLast) + 1;
            check(tavClose(container) == 0);
            out.file.assign(static_cast<uint8_t *>(blockData), static_cast<uint8_t *>(blockData) + end);
            GlobalFree(GlobalHandle(blockData));
            return std::move(result);
        }
        check(tavClose(container) == 0);
        if (stdioFile)
            check(std::fclose(stdioFile) == 0);
        if (into == Into::kHook)
            out.file = std::move(mem.data);
        return std::move(result);
    }

    // Write with its nth memory request failing (the switch armed around
    // the writing alone), the file read afterwards; `struck` tells whether
    // the writing met the failure.
    Written WriteFailing(Into into, bool reserve, uint64_t n, bool &struck) {
        Written got;
        {
            FailingAllocation fail(n);
            got = Write(into, reserve);
            struck = FailingAllocation::struck();
        }
        if (into == Into::kFile || into == Into::kStdio)
            got.file = ReadFile(path.path);
        return got;
    }
};

// The case written once, with its file (and the container's window after
// every step, when watched).
Written WriteCase(const Case &c, Into into, bool reserve, std::vector<WindowSeen> *windows = nullptr) {
    Prepared p(c);
    p.watchWindow = windows != nullptr;
    Written w = p.Write(into, reserve);
    if (windows)
        *windows = p.windows;
    if (into == Into::kFile || into == Into::kStdio)
        w.file = ReadFile(p.path.path);
    return w;
}

TEST(WriteRuns, EveryByteAsThroughTheWindow) {
    for (const Case &c : kCases) {
        const Written want = WriteCase(c, Into::kHook, false);
        ASSERT_TRUE(want.allSucceeded) << c.what;
        struct Way {
            const char *how;
            Into into;
            bool reserve;
        };
        for (const Way way : {Way{"file, tavWrite", Into::kFile, false}, Way{"file, reserved", Into::kFile, true},
                              Way{"hook, reserved", Into::kHook, true}}) {
            const Written got = WriteCase(c, way.into, way.reserve);
            EXPECT_TRUE(got.allSucceeded) << c.what << " (" << way.how << ")";
            EXPECT_EQ(got.reserved, way.reserve ? c.reserved : 0) << c.what << " (" << way.how << ")";
            EXPECT_TRUE(got.file == want.file) << c.what << " (" << way.how << ")";
            // The container's length, asked between writes, is every byte
            // written so far, and the file holds them.
            EXPECT_EQ(got.lengths, want.lengths) << c.what << " (" << way.how << ")";
            EXPECT_EQ(got.reads, want.reads) << c.what << " (" << way.how << ")";
        }
    }
}

TEST(WriteRuns, TheContainerShowsWhatItsWindowWouldHold) {
    // However the writer takes runs past the container's window into a file
    // the library opened, after every step the container's window fields and
    // measured length are those of a container that takes every byte
    // through its window, and a flush of it returns the same count.
    for (const Case &c : kCases) {
        std::vector<WindowSeen> wantWindows, gotWindows;
        const Written want = WriteCase(c, Into::kStdio, false, &wantWindows);
        ASSERT_TRUE(want.allSucceeded) << c.what;
        const Written got = WriteCase(c, Into::kFile, false, &gotWindows);
        EXPECT_TRUE(got.allSucceeded) << c.what;
        EXPECT_TRUE(got.file == want.file) << c.what;
        ASSERT_EQ(gotWindows.size(), wantWindows.size()) << c.what;
        for (size_t i = 0; i < gotWindows.size(); ++i)
            EXPECT_EQ(gotWindows[i], wantWindows[i]) << c.what << ", after step " << i;
    }
}

TEST(WriteRuns, TheContainerShowsTheSameWithoutAGatheringBuffer) {
    // Every memory request of the file container's writing fails in turn;
    // where the writing still succeeds (the gathering buffer refused, the
    // runs written straight to the file), the container after every step
    // is as through its window alone.
    const Case cases[] = {
        // The first run, the one that finds no buffer, ends where a page
        // boundary and the window's last full one differ.
        {"a first run that ends off the window's boundaries",
         {{Op::kWrite, 'A', 104000}, {Op::kFlush, 'A', 0}, {Op::kWrite, 'A', 70001}, {Op::kFlush, 'A', 0}},
         0},
        {"large writes, a small stream between them",
         {{Op::kWrite, 'A', 30000}, {Op::kWrite, 'B', 100}, {Op::kWrite, 'A', 65536}, {Op::kFlush, 'A', 0}},
         0},
    };
    for (const Case &c : cases) {
        std::vector<WindowSeen> wantWindows;
        const Written want = WriteCase(c, Into::kStdio, false, &wantWindows);
        ASSERT_TRUE(want.allSucceeded) << c.what;
        int withoutBuffer = 0;
        sweep_allocations([&](uint64_t n) {
            Prepared prepared(c);
            prepared.watchWindow = true;
            bool struck;
            const Written got = prepared.WriteFailing(Into::kFile, false, n, struck);
            if (got.allSucceeded && struck) {
                ++withoutBuffer;
                EXPECT_TRUE(got.file == want.file) << c.what << ", request " << n;
                EXPECT_EQ(prepared.windows, wantWindows) << c.what << ", request " << n;
            }
            return struck && !HasFailure();
        });
        EXPECT_GE(withoutBuffer, 1) << c.what;
    }
}

TEST(WriteRuns, RefusedWhereNoRunGoesStraightToSectors) {
    // Handles that are not a stream being written.
    FaultyFile f;
    HTAV c = f.OpenHook();
    HTAV root = tavCreateStorage(c, nullptr, CFB_ROOT_NAME);
    HTAV s = tavCreateStream(root, "data");
    FileRun run{};
    EXPECT_FALSE(reserve_sector_run(nullptr, 8192, run));
    EXPECT_FALSE(reserve_sector_run(root, 8192, run));
    EXPECT_FALSE(reserve_sector_run(c, 8192, run));
    EXPECT_FALSE(reserve_sector_run(s, 4095, run));
    const Bytes data = Pattern(20000, 3);
    ASSERT_EQ(tavWrite(s, data.data(), 20000), 20000);
    tavCloseStream(s);
    ASSERT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    std::string path = cfbtest::temp_file(f.data);
    HTAV in = tavOpen(path.data(), nullptr, TAV_READ);
    HTAV readRoot = tavOpenStorage(in, CFB_ROOT_NAME);
    HTAV readStream = tavOpenStream(readRoot, "data");
    ASSERT_NE(readStream, nullptr);
    EXPECT_FALSE(reserve_sector_run(readStream, 8192, run)) << "a stream opened for reading";
    tavCloseStream(readStream);
    tavCloseStorage(readRoot);
    tavClose(in);
    unlink(path.c_str());

    // A memory container: the bytes have no file to go to; writing on with
    // tavWrite gives the usual file.
    const Case one{"one run", {{Op::kReserve, 'A', 3 * 4096 + 7}}, 0};
    const Written mem = WriteCase(one, Into::kMemory, true);
    EXPECT_TRUE(mem.allSucceeded);
    EXPECT_EQ(mem.reserved, 0u);
    EXPECT_TRUE(mem.file == WriteCase(one, Into::kHook, false).file);
}

TEST(WriteRuns, RefusedWhereTheWriteWouldBeAtTheSizeLimit) {
    // Runs of 128 MiB, then 1 MiB, then 4 KiB, each size until the file
    // would come too close to 2 GiB for its close: reservations stop
    // exactly where tavWrite stops taking the same writes, and the close
    // still fits.
    const Bytes zeros(128 * kMiB, 0);
    struct Outcome {
        std::vector<int> taken;
        int64_t end = 0;
    };
    auto fill = [&](bool reserve) {
        HookFile p;
        p.keep = false;
        HTAV c = p.Open();
        HTAV root = tavCreateStorage(c, nullptr, CFB_ROOT_NAME);
        HTAV s = tavCreateStream(root, "big");
        Outcome o;
        for (const uint32_t piece : {128 * kMiB, kMiB, 4096u}) {
            int taken = 0;
            for (FileRun run{}; reserve ? reserve_sector_run(s, piece, run)
                                        : tavWrite(s, zeros.data(), int32_t(piece)) == int32_t(piece);)
                ++taken;
            o.taken.push_back(taken);
        }
        tavCloseStream(s);
        EXPECT_EQ(tavCloseStorage(root), 0) << reserve;
        tavClose(c);
        o.end = p.end;
        return o;
    };
    const Outcome written = fill(false), reserved = fill(true);
    ASSERT_EQ(written.taken.size(), 3u);
    EXPECT_GT(written.taken[0], 10);
    EXPECT_GT(written.taken[2], 0);
    EXPECT_EQ(reserved.taken, written.taken);
    EXPECT_EQ(reserved.end, written.end);
}

TEST(WriteRuns, FailedMemoryRequestsFallBackToWriting) {
    // The FAT grows while a long run is reserved; when it cannot, the
    // reservation is refused and tavWrite, which the caller goes on with,
    // reports what fails. Into a file, a gathering buffer that cannot be had
    // leaves the runs to go straight to the file.
    const Case c{"runs",
                 {{Op::kReserve, 'A', 2 * kMiB},
                  {Op::kWrite, 'B', 100},
                  {Op::kReserve, 'A', kMiB + 4096},
                  {Op::kWrite, 'A', 300000}},
                 3 * kMiB + 4096};
    const Written clean = WriteCase(c, Into::kHook, false);
    ASSERT_TRUE(clean.allSucceeded);
    // Failed requests that had a way around (the file came out whole), per
    // container.
    std::map<Into, int> around;
    for (const Into into : {Into::kHook, Into::kFile}) {
        const uint64_t runs = sweep_allocations([&](uint64_t n) {
            Prepared prepared(c);
            bool struck;
            const Written got = prepared.WriteFailing(into, true, n, struck);
            if (got.allSucceeded) {
                EXPECT_TRUE(got.file == clean.file) << "request " << n;
                around[into] += struck;
            } else {
                EXPECT_TRUE(struck) << n;
            }
            return struck && !HasFailure();
        });
        EXPECT_GT(runs, 5u);
    }
    // Into a file, the gathering buffer is one request more, and one that
    // costs nothing when it fails.
    EXPECT_EQ(around[Into::kFile], around[Into::kHook] + 1);
}

TEST(WriteRuns, BlocksAllocatedAheadAreGivenBack) {
    // A 20 MiB stream: the writer allocates the file's blocks in steps of 8
    // MiB and more ahead of its writes, and gives back what lies past the
    // file's end when the root is closed.
    const Case big{"20 MiB", {{Op::kWrite, 'A', 20 * kMiB}}, 0};
    TempPath path("blocks");
    HTAV c = OpenContainer(path.path);
    HTAV root = tavCreateStorage(c, nullptr, CFB_ROOT_NAME);
    HTAV s = tavCreateStream(root, "A");
    const Bytes data = Pattern(20 * kMiB, 1);
    ASSERT_TRUE(WriteAll(s, data, 65536));
    tavCloseStream(s);
    ASSERT_EQ(tavCloseStorage(root), 0);
    ASSERT_EQ(tavClose(c), 0);
    struct stat st;
    ASSERT_EQ(stat(path.path.c_str(), &st), 0);
    EXPECT_LE(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) + kMiB);
    EXPECT_TRUE(ReadFile(path.path) == WriteCase(big, Into::kHook, false).file);
}

// Sets the process's file size limit for its life (writes past it fail as
// on a full disk, taking the bytes up to the limit), and ignores the
// signal that such a write raises.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    void (*previous_)(int);
    rlimit old_{};
    bool ok_ = false;
};

TEST(WriteRuns, AHostFlushThatCannotWriteTheGatheredBytesFails) {
    // 100000 bytes gathered for the file: the host's flush of the container
    // writes them out, as it would a dirty window, and a file that takes
    // only 20000 bytes fails the flush, then the root's close.
    TempPath path("flush");
    HTAV c = OpenContainer(path.path);
    HTAV root = tavCreateStorage(c, nullptr, CFB_ROOT_NAME);
    HTAV s = tavCreateStream(root, "A");
    ASSERT_NE(s, nullptr);
    const Bytes data = Pattern(100000, 1);
    ASSERT_EQ(tavWrite(s, data.data(), int32_t(data.size())), int32_t(data.size()));
    {
        FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(FlushTavIO(c), -1);
    }
    tavCloseStream(s);
    EXPECT_EQ(tavCloseStorage(root), -1);
    tavClose(c);
}

TEST(WriteRuns, DirectWritesThatFailAreReported) {
    // The file stops taking bytes at a chosen offset, around every page
    // boundary of the direct writes and of their heads and tails in the
    // window: some call reports the loss, or the file is whole. In the
    // second case the gathered bytes go out when the host asks for the
    // container's length or flushes it, and a loss there counts as well.
    const Case cases[] = {
        {"large writes",
         {{Op::kWrite, 'A', 70001}, {Op::kWrite, 'B', 100}, {Op::kWrite, 'A', 65536}, {Op::kWrite, 'A', 13000}},
         0},
        {"large writes, the container asked between them",
         {{Op::kWrite, 'A', 70001},
          {Op::kPeek, 'A', 0},
          {Op::kWrite, 'B', 100},
          {Op::kWrite, 'A', 65536},
          {Op::kFlush, 'A', 0},
          {Op::kWrite, 'A', 13000}},
         0},
    };
    for (const Case &c : cases) {
        const Written want = WriteCase(c, Into::kHook, false);
        ASSERT_TRUE(want.allSucceeded);
        std::vector<rlim_t> limits;
        for (rlim_t page = 0; page <= want.file.size() + 4096; page += 4096)
            for (rlim_t d : {rlim_t{0}, rlim_t{1}, rlim_t{511}, rlim_t{512}, rlim_t{513}, rlim_t{4095}})
                limits.push_back(page + d);
        for (rlim_t at : limits) {
            Written got;
            {
                FileSizeLimit limit(at);
                ASSERT_TRUE(limit.ok());
                got = WriteCase(c, Into::kFile, false);
            }
            if (at < want.file.size())
                EXPECT_FALSE(got.allSucceeded)
                    << c.what << ": the file stopped at " << at << " of " << want.file.size();
            else
                EXPECT_TRUE(got.allSucceeded && got.file == want.file) << c.what << ": " << at;
            if (HasFailure())
                return;
        }
    }
}

} // namespace
