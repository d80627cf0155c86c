// A container that stops taking bytes while a compound file is written:
// the failure may strike any write (stream data, the mini stream, the
// rewrite of flushed bytes, the directory, the tables, the DIFAT, the
// header, the container's last flush), and whichever it strikes some call
// must report it. A run in which every call reported success leaves the
// whole file.
//
// Swept over failure points for a hook container and for a caller's stdio
// stream (behind which the library's own window holds bytes until a later
// flush or seek), with the point as a file offset (a full disk) or as the
// bytes taken, writes failing or coming up short; and on a real full
// tmpfs at many fill levels.
#include "storage/cfb_fixture.h"
#include "storage/faulty_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

using namespace ka_test;
using Limit = FaultyFile::Limit;
using Mode = FaultyFile::Mode;

// Small: a storage, mini streams (one empty), a regular stream and one whose
// flushed bytes are rewritten in place.
const Fixture kSmall{{"Inner"},
                     {{"", "Small", 100, 100, 1},
                      {"", "Large", 5000, 1000, 2},
                      {"Inner", "Nested", 300, 64, 3},
                      {"", "Empty", 0, 1, 4},
                      {"Inner", "Edited", 9000, 4096, 5, 100, 5000}}};

// Big: more than 109 FAT sectors, so the close writes a DIFAT sector.
const Fixture kBig{{"Inner"},
                   {{"", "Small", 700, 700, 1}, {"", "Huge", 7400000, 1 << 16, 2}, {"Inner", "Nested", 5, 5, 3}}};

enum class Via { kHook, kStdio };

struct Outcome {
    RunResult result;
    Bytes bytes;
    size_t closeWrites = 0; // writes the container had received when the root's close began
    std::vector<FaultyFile::Write> log;
};

Outcome WriteOnce(Prepared &fx, Via via, Limit limit, Mode mode, int64_t at, bool logging = false) {
    // Room for the file without moving its bytes (see faulty_file.h).
    size_t capacity = 1 << 16;
    for (const StreamSpec &spec : fx.fx.streams)
        capacity += spec.size + spec.size / 8;
    FaultyFile f(capacity);
    f.limit = limit;
    f.mode = mode;
    f.at = at;
    f.logging = logging;
    Outcome run;
    FILE *fp = nullptr;
    HTAV c;
    if (via == Via::kHook) {
        c = f.OpenHook();
    } else {
        fp = f.OpenStdio();
        TavSource src{};
        src.fp = fp;
        c = tavOpen(nullptr, &src, 0xFFFFFFFFu);
    }
    run.result = WriteFixture(c, fx, [&] { run.closeWrites = f.log.size(); });
    if (fp && fclose(fp) != 0)
        run.result.allSucceeded = false;
    run.bytes = std::move(f.data);
    run.log = std::move(f.log);
    return run;
}

// The library's own reader and olefile read every stream of the file whole.
void ExpectReadsBack(const Bytes &file, const Fixture &fx) {
    const std::string path = cfbtest::temp_file(file);
    std::map<std::string, Bytes> ours, theirs;
    EXPECT_TRUE(cfbtest::library_streams(path, ours));
    EXPECT_EQ(ours, fx.Contents());
    const int rc = cfbtest::olefile_streams(path, theirs);
    if (rc != 3) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(theirs, fx.Contents());
    }
    unlink(path.c_str());
}

// Where a sweep puts the failure point: at every byte up to the end, or,
// around the writes the container received (from the root's close on, or
// all of them), on both sides of each write's first and last byte and of
// every sector boundary it covers, with a stride over the rest.
enum class Points { kEvery, kAllWrites, kCloseWrites };

int64_t EndOf(const Outcome &clean, Limit limit) {
    return limit == Limit::kFileOffset ? int64_t(clean.bytes.size())
                                       : clean.log.back().before + clean.log.back().length;
}

std::vector<int64_t> PointsFor(Points which, const Outcome &clean, Limit limit) {
    const int64_t end = EndOf(clean, limit);
    std::vector<int64_t> points;
    if (which == Points::kEvery) {
        for (int64_t n = 0; n <= end; ++n)
            points.push_back(n);
        return points;
    }
    for (size_t i = which == Points::kCloseWrites ? clean.closeWrites : 0; i < clean.log.size(); ++i) {
        const auto &w = clean.log[i];
        const int64_t first = limit == Limit::kFileOffset ? w.offset : w.before;
        for (int64_t at = first; at <= first + w.length; at += 512)
            for (int64_t d = -2; d <= 2; ++d)
                points.push_back(at + d);
        for (int64_t d = -2; d <= 2; ++d)
            points.push_back(first + w.length + d);
    }
    for (int64_t n = 0; n < end; n += end / 40)
        points.push_back(n);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    while (!points.empty() && points.front() < 0)
        points.erase(points.begin());
    return points;
}

struct SweepCase {
    const char *label;
    const Fixture *fixture;
    Via via;
    Limit limit;
    Mode mode;
    Points points;
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.label; }

class WriteFaults : public ::testing::TestWithParam<SweepCase> {};

TEST_P(WriteFaults, EveryLostWriteIsReported) {
    const SweepCase &sc = GetParam();
    Prepared fx(*sc.fixture);
    const Outcome clean = WriteOnce(fx, sc.via, sc.limit, sc.mode, INT64_MAX, true);
    ASSERT_TRUE(clean.result.allSucceeded);
    ExpectReadsBack(clean.bytes, *sc.fixture);
    const int64_t end = EndOf(clean, sc.limit);
    for (int64_t at : PointsFor(sc.points, clean, sc.limit)) {
        const Outcome run = WriteOnce(fx, sc.via, sc.limit, sc.mode, at);
        if (at < end) {
            // Some write could not be made: some call must say so.
            EXPECT_FALSE(run.result.allSucceeded) << "failure from " << at << " of " << end << " went unreported";
        } else {
            EXPECT_TRUE(run.result.allSucceeded) << at;
            EXPECT_TRUE(run.bytes == clean.bytes) << at;
        }
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, WriteFaults,
    ::testing::Values(
        SweepCase{"SmallHookDiskFull", &kSmall, Via::kHook, Limit::kFileOffset, Mode::kFail, Points::kEvery},
        SweepCase{"SmallHookDiskFullShort", &kSmall, Via::kHook, Limit::kFileOffset, Mode::kShort, Points::kEvery},
        SweepCase{"SmallHookStops", &kSmall, Via::kHook, Limit::kBytesTaken, Mode::kFail, Points::kEvery},
        SweepCase{"SmallHookStopsShort", &kSmall, Via::kHook, Limit::kBytesTaken, Mode::kShort, Points::kEvery},
        SweepCase{"SmallStdioDiskFull", &kSmall, Via::kStdio, Limit::kFileOffset, Mode::kFail, Points::kAllWrites},
        SweepCase{"SmallStdioStopsShort", &kSmall, Via::kStdio, Limit::kBytesTaken, Mode::kShort, Points::kAllWrites},
        SweepCase{"BigHookDiskFull", &kBig, Via::kHook, Limit::kFileOffset, Mode::kFail, Points::kCloseWrites},
        SweepCase{"BigHookStopsShort", &kBig, Via::kHook, Limit::kBytesTaken, Mode::kShort, Points::kCloseWrites},
        SweepCase{"BigStdioDiskFullShort", &kBig, Via::kStdio, Limit::kFileOffset, Mode::kShort, Points::kCloseWrites}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(WriteFaultsShortWrites, AreContinuedToTheSameFile) {
    // A hook that takes at most a few bytes per call, as a pipe may: the
    // writer finishes every write and the file comes out the same.
    Prepared fx(kSmall);
    const Outcome whole = WriteOnce(fx, Via::kHook, Limit::kFileOffset, Mode::kFail, INT64_MAX);
    for (int64_t most : {1, 7, 100, 511}) {
        struct Trickle : FaultyFile {
            int64_t most;
            static intptr_t Proc(void *cookie, int32_t op, void *arg, int32_t n) {
                auto *f = static_cast<Trickle *>(cookie);
                if (op == TAV_HOOK_WRITE)
                    n = int32_t(std::min<int64_t>(n, f->most));
                return FaultyFile::Hook(cookie, op, arg, n);
            }
        } f;
        f.most = most;
        TavSource src{};
        src.lpfnHook = &Trickle::Proc;
        src.lpHookData = &f;
        EXPECT_TRUE(WriteFixture(tavOpen(nullptr, &src, 0xFFFFFFFFu), fx, [] {}).allSucceeded) << most;
        EXPECT_TRUE(f.data == whole.bytes) << most;
    }
}

// A tmpfs mounted on a fresh folder for the test's life.
struct SmallTmpfs {
    ka_test::TempDir folder{"ka_tmpfs"};
    std::string dir = folder.path().string();
    bool mounted = false;
    explicit SmallTmpfs(size_t bytes) {
        if (folder.ok())
            mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
    uint64_t Free() const {
        struct statvfs s {};
        return statvfs(dir.c_str(), &s) == 0 ? uint64_t{s.f_bavail} * s.f_bsize : 0;
    }
    // Fills the file system up to `left` free bytes; false when it cannot.
    bool LeaveFree(uint64_t left) {
        const uint64_t free = Free();
        if (free < left)
            return false;
        const std::string fill = dir + "/fill";
        FILE *f = fopen(fill.c_str(), "w");
        if (!f)
            return false;
        const Bytes chunk(1 << 16, 0xAA);
        for (uint64_t more = free - left; more > 0;) {
            const size_t n = size_t(std::min<uint64_t>(more, chunk.size()));
            if (fwrite(chunk.data(), 1, n, f) != n)
                break;
            more -= n;
        }
        return fclose(f) == 0 && Free() == left;
    }
};

TEST(WriteFaultsOnTmpfs, FullFileSystemAtEveryFillLevel) {
    const Fixture twoStreams{{}, {{"", "A", 5000, 5000, 7}, {"", "B", 5, 5, 8}}};
    const Fixture medium{{"Inner"},
                         {{"", "Small", 3000, 1000, 1},
                          {"", "Large", 150000, 10000, 2},
                          {"Inner", "Nested", 2000, 700, 3},
                          {"Inner", "Edited", 40000, 4096, 5, 1000, 30000}}};
    SmallTmpfs fs(4 << 20);
    if (!fs.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const Fixture *fx : {&twoStreams, &kSmall, &medium}) {
        TempPath reference("tmpfs_reference");
        ASSERT_TRUE(WriteFixture(OpenContainer(reference.path), *fx).allSucceeded);
        const Bytes whole = ReadFile(reference.path);
        const uint64_t pages = whole.size() / 4096 + 2;
        int completed = 0;
        for (uint64_t level = 0; level <= pages; ++level) {
            ASSERT_TRUE(fs.LeaveFree(level * 4096)) << level;
            const std::string out = fs.dir + "/out.cfb";
            const RunResult r = WriteFixture(OpenContainer(out), *fx);
            if (r.allSucceeded) {
                ++completed;
                EXPECT_TRUE(ReadFile(out) == whole) << "level " << level;
                ExpectReadsBack(ReadFile(out), *fx);
            }
            EXPECT_EQ(r.allSucceeded, level * 4096 >= whole.size()) << "level " << level << " of " << whole.size();
            unlink(out.c_str());
            unlink((fs.dir + "/fill").c_str());
        }
        EXPECT_GE(completed, 1);
    }
}

} // namespace
