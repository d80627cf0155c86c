// Buffered byte I/O: reading, writing and seeking through the 12288-byte
// file window and through memory blocks, what reaches the file and when,
// failing I/O, closing and copying.
#include "stream_fixture.h"

#include <cstring>
#include <sys/mman.h>

using namespace ka_test;

namespace {

// Drives the stream layer over named files, a caller's FILE and memory blocks, then looks into the
// TavIO record through rec() to see what the calls left behind. For files, lBufStart is the stream
// position of the window's first byte, nPos the next byte inside it and nLast the index of its
// last valid byte, so the current position is lBufStart + nPos and an empty window has nLast -1.
// Reads and writes work on the window and touch the file when they need a byte outside it. bDirty
// marks a window with unwritten bytes, and lFilePos is where the next refill reads. Memory streams
// use the caller's block itself as the buffer and may grow it.
class BufferTest : public ScratchDir {};

// A request beyond the end gives what is left, 40 of 100, and the next one gives 0, while a
// negative count gives -1. On a null handle reads and writes return 0, but seeking and closing
// return -1.
TEST_F(BufferTest, ReadCountsAndEnd) {
    const std::string p = path("r");
    write_file(p, pattern(40));
    HTAV h = open_file(p, TAV_READ);
    ASSERT_NE(h, nullptr);
    uint8_t buf[100];
    EXPECT_EQ(tavRead(h, buf, 0), 0);
    EXPECT_EQ(tavRead(h, buf, -1), -1);
    EXPECT_EQ(tavReadChar(h, buf, 100), 40);
    EXPECT_EQ(Bytes(buf, buf + 40), pattern(40));
    EXPECT_EQ(tavRead(h, buf, 100), 0);
    EXPECT_EQ(tavRead(nullptr, buf, 1), 0);
    EXPECT_EQ(tavWrite(nullptr, buf, 1), 0);
    EXPECT_EQ(tavSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(tavClose(nullptr), -1);
    tavClose(h);
}

TEST_F(BufferTest, ReadsAcrossManyWindowsInAnyChunking) {
    const Bytes data = pattern(3 * 12288 + 100);
    const std::string p = path("big");
    write_file(p, data);
    // The sizes lie below, at and just above one window; 65536 asks for more than the 36964 bytes
    // of the whole file.
    for (int32_t chunk : {1, 7, 4096, 12288, 12289, 65536}) {
        SCOPED_TRACE(chunk);
        HTAV h = open_file(p, TAV_READ);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(read_all(h, chunk), data);
        TavIO &t = rec(h);
        EXPECT_EQ(t.lBufStart, int32_t(data.size())) << "the window ends empty at the end of the file";
        EXPECT_EQ(t.nLast, -1);
        EXPECT_EQ(t.lFilePos, int32_t(data.size()));
        tavClose(h);
    }
}

// A read of 65536 bytes takes five whole windows, 61440 bytes, and 4096 bytes of the sixth. The
// record must look as if the windows had been loaded one at a time: the sixth is in the buffer,
// nPos is 4096 and lFilePos is 73728.
TEST_F(BufferTest, LargeReadsLeaveTheLastWindowInTheBuffer) {
    const Bytes data = pattern(100000);
    const std::string p = path("large");
    write_file(p, data);
    FILE *fp = std::fopen(p.c_str(), "r");
    TavSource src{};
    src.fp = fp;
    HTAV named = open_file(p, TAV_READ);
    // Without a name, TAV_DIRECT takes the stream from src.fp. The FILE remains the caller's,
    // which is why it is closed separately after tavClose.
    HTAV caller = tavOpen(nullptr, &src, TAV_DIRECT);
    for (HTAV h : {named, caller}) {
        Bytes buf(65536);
        ASSERT_EQ(tavRead(h, buf.data(), 65536), 65536);
        EXPECT_EQ(buf, Bytes(data.begin(), data.begin() + 65536));
        TavIO &t = rec(h);
        EXPECT_EQ(t.lBufStart, 5 * 12288);
        EXPECT_EQ(t.nPos, 65536 - 5 * 12288);
        EXPECT_EQ(t.lFilePos, 6 * 12288);
        const uint8_t *window = static_cast<const uint8_t *>(GlobalLock(t.hBuf));
        // The whole window is compared, not just the 4096 bytes handed out, because later reads
        // are served from the rest of it.
        EXPECT_EQ(0, std::memcmp(window, &data[5 * 12288], 12288));
        // Back to a byte handed out by a window loaded along the way.
        ASSERT_EQ(tavSeek(h, 5 * 12288 - 1, 0), 5 * 12288 - 1);
        uint8_t b;
        ASSERT_EQ(tavRead(h, &b, 1), 1);
        EXPECT_EQ(b, data[5 * 12288 - 1]);
        // The one-byte read brought the position back to 61440, so 38560 bytes remain, fewer than
        // the next call asks for.
        const int32_t rest = 100000 - 5 * 12288;
        ASSERT_EQ(tavRead(h, buf.data(), 65536), rest);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + rest), Bytes(data.begin() + 5 * 12288, data.end()));
    }
    tavClose(named);
    tavClose(caller);
    std::fclose(fp);
}

// Of the first 30000 bytes two full windows, 24576 bytes, go to the file and 5424 stay in the
// third. lSize counts only what was written out.
TEST_F(BufferTest, LargeWritesMatchByteWrites) {
    const Bytes data = pattern(100000);
    for (bool caller_stream : {false, true}) {
        SCOPED_TRACE(caller_stream);
        const std::string p = path(caller_stream ? "lw_caller" : "lw_named");
        FILE *fp = caller_stream ? std::fopen(p.c_str(), "w+") : nullptr;
        TavSource src{};
        src.fp = fp;
        HTAV h = caller_stream ? tavOpen(nullptr, &src, TAV_DIRECT) : open_file(p, TAV_CREATE | TAV_WRITE);
        ASSERT_EQ(tavWrite(h, data.data(), 30000), 30000);
        TavIO &t = rec(h);
        EXPECT_EQ(t.lBufStart, 2 * 12288);
        EXPECT_EQ(t.nPos, 30000 - 2 * 12288);
        EXPECT_EQ(t.lSize, 2 * 12288);
        // A caller's FILE has stdio's own buffer beneath the window, so the size on disk is right
        // only after fflush. The named stream is checked without this step.
        if (fp)
            std::fflush(fp);
        EXPECT_EQ(file_size(p), 2 * 12288);
        ASSERT_EQ(tavWrite(h, &data[30000], 70000), 70000);
        EXPECT_EQ(tavClose(h), 0);
        if (fp)
            std::fclose(fp);
        EXPECT_EQ(read_file(p), data);
    }
}

TEST_F(BufferTest, LargeWriteFailureKeepsTheWindow) {
    // One window, or a run of windows, that cannot be written: the first
    // flush fails and leaves that window full, dirty and in the buffer.
    for (int32_t size : {20000, 50000}) {
        SCOPED_TRACE(size);
        // On Linux /dev/full can be opened for writing, but every write to it fails for lack of
        // space.
        HTAV h = open_file("/dev/full", TAV_WRITE);
        const Bytes data = pattern(static_cast<size_t>(size));
        EXPECT_EQ(tavWrite(h, data.data(), size), -1);
        TavIO &t = rec(h);
        EXPECT_EQ(t.nError, -1);
        EXPECT_EQ(t.lBufStart, 0);
        // nPos one past nLast means a full window with its position at the end, so none of the
        // bytes taken in were dropped.
        EXPECT_EQ(t.nPos, 12288);
        EXPECT_EQ(t.nLast, 12287);
        EXPECT_EQ(t.bDirty, 1u);
        EXPECT_EQ(0, std::memcmp(GlobalLock(t.hBuf), data.data(), 12288));
        tavClose(h);
    }
    // A window partly filled before: it is completed, and its flush fails.
    HTAV h = open_file("/dev/full", TAV_WRITE);
    const Bytes data = pattern(50000);
    // The next call first adds 12188 bytes to these 100 to complete the window, and only then
    // tries to flush it.
    ASSERT_EQ(tavWrite(h, data.data(), 100), 100);
    EXPECT_EQ(tavWrite(h, data.data() + 100, 49900), -1);
    TavIO &t = rec(h);
    EXPECT_EQ(t.lBufStart, 0);
    EXPECT_EQ(t.nPos, 12288);
    EXPECT_EQ(t.bDirty, 1u);
    EXPECT_EQ(0, std::memcmp(GlobalLock(t.hBuf), data.data(), 12288));
    tavClose(h);
}

// A file whose reads fail from a chosen offset on: the process's own memory
// read through /proc/self/mem, where pages mapped at a low address (below
// 2 GiB, so that it is a stream position) read back and the unmapped page
// after them fails. Its bytes are 3 windows and a third of one.
class FailingFile {
public:
    // The address of the mapping is also its stream position in /proc/self/mem, so it has to fit
    // the int32_t offsets that tavSeek takes.
    static constexpr int32_t kAt = 0x40000000;
    // Ten pages are 40960 bytes. Three windows use 36864 of them, so the fourth finds 4096
    // readable bytes and then the hole.
    static constexpr size_t kMapped = 10 * 4096;
    FailingFile() {
        void *want = reinterpret_cast<void *>(uintptr_t{kAt});
        // MAP_FIXED_NOREPLACE makes mmap fail when something already lies at this address, where
        // plain MAP_FIXED would replace it. ok() is then false and the test is skipped.
        void *m = mmap(want, kMapped + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
        if (m != want)
            return;
        // The extra page is mapped together with the data and then given back, which leaves a hole
        // right behind the data for reads to fail on.
        munmap(static_cast<uint8_t *>(m) + kMapped, 4096);
        mapped_ = static_cast<uint8_t *>(m);
        const Bytes data = pattern(kMapped);
        std::memcpy(mapped_, data.data(), kMapped);
    }
    ~FailingFile() {
        if (mapped_)
            munmap(mapped_, kMapped);
    }
    // at() may be used only when this is true, since it adds to the mapping's address.
    bool ok() const { return mapped_ != nullptr; }
    // The file bytes at stream position kAt + off.
    const uint8_t *at(int32_t off) const { return mapped_ + off; }

private:
    uint8_t *mapped_ = nullptr;
};

TEST_F(BufferTest, FailedRefillsLeaveTheLastWholeWindow) {
    // Whatever the size of the calls, and whether a call loads windows into
    // the caller's memory or not, the read that needs the failing window
    // gives -1 and sets nError, and the window holds the last window that
    // was loaded whole, handed out to its end, as refills one at a time
    // would leave it.
    FailingFile file;
    if (!file.ok())
        GTEST_SKIP() << "no room for the mapping at 1 GiB";
    for (bool caller_stream : {false, true}) {
        for (int32_t chunk : {1, 5000, 12288, 20000, 65536}) {
            SCOPED_TRACE(std::string(caller_stream ? "caller's stream, " : "named, ") + std::to_string(chunk));
            FILE *fp = caller_stream ? std::fopen("/proc/self/mem", "r") : nullptr;
            TavSource src{};
            src.fp = fp;
            // Writable, so that seeks may pass the length that could not be measured.
            HTAV h = caller_stream ? tavOpen(nullptr, &src, TAV_DIRECT) : open_file("/proc/self/mem", TAV_UPDATE);
            if (!h)
                GTEST_SKIP() << "/proc/self/mem cannot be opened";
            ASSERT_EQ(tavSeek(h, FailingFile::kAt, 0), FailingFile::kAt);
            Bytes got, buf(static_cast<size_t>(chunk));
            int32_t r;
            // The loop stops at the first result that is not positive. It has to be -1: a 0 would
            // pass the failure off as the end of the file.
            while ((r = tavRead(h, buf.data(), chunk)) > 0)
                got.insert(got.end(), buf.begin(), buf.begin() + r);
            EXPECT_EQ(r, -1);
            // The failing call reports none of the bytes it took before the failure, so got may be
            // shorter than the readable part. With chunks of 5000, seven calls deliver 35000 bytes
            // and the eighth gives -1, although 1864 more could be read.
            EXPECT_EQ(got, Bytes(file.at(0), file.at(int32_t(got.size())))) << "what was reported is the file's";
            const TavIO &t = rec(h);
            EXPECT_EQ(t.nError, -1);
            EXPECT_EQ(t.lBufStart, FailingFile::kAt + 2 * 12288);
            EXPECT_EQ(t.lFilePos, FailingFile::kAt + 3 * 12288);
            // The position is the end of the third window, the same place as lFilePos, so another
            // refill would begin with the window that failed.
            EXPECT_EQ(t.nPos, 12288);
            EXPECT_EQ(t.nLast, 12287);
            EXPECT_EQ(0, std::memcmp(GlobalLock(t.hBuf), file.at(2 * 12288), 12288));
            // Back inside that window, its bytes are there without a refill.
            ASSERT_EQ(tavSeek(h, FailingFile::kAt + 3 * 12288 - 10, 0), FailingFile::kAt + 3 * 12288 - 10);
            uint8_t tail[10];
            ASSERT_EQ(tavRead(h, tail, 10), 10);
            EXPECT_EQ(0, std::memcmp(tail, file.at(3 * 12288 - 10), 10));
            tavClose(h);
            if (fp)
                std::fclose(fp);
        }
    }
}

// The 20000 bytes make one full window and one of 7712, whose nLast is 7711. FillTavIOBuf returns
// the number of bytes loaded and moves to the next window even though only one byte of the first
// was used. At the end it returns 0 and leaves an empty window at 20000.
TEST_F(BufferTest, RefillWindowFields) {
    const std::string p = path("w");
    write_file(p, pattern(20000));
    HTAV h = open_file(p, TAV_READ);
    uint8_t b;
    ASSERT_EQ(tavRead(h, &b, 1), 1);
    TavIO &t = rec(h);
    EXPECT_EQ(t.nPos, 1);
    EXPECT_EQ(t.nLast, 12287);
    EXPECT_EQ(t.lBufStart, 0);
    EXPECT_EQ(t.lFilePos, 12288);
    EXPECT_EQ(FillTavIOBuf(h), 20000 - 12288);
    EXPECT_EQ(t.lBufStart, 12288);
    EXPECT_EQ(t.nLast, 20000 - 12288 - 1);
    EXPECT_EQ(t.nPos, 0);
    EXPECT_EQ(FillTavIOBuf(h), 0);
    EXPECT_EQ(t.lBufStart, 20000);
    EXPECT_EQ(t.nLast, -1);
    tavClose(h);
}

// Without a write bit the length is the last position allowed, so 100 is accepted and 101 refused.
// The third argument picks the origin: 0 is the start, 1 the current position, 2 the end.
TEST_F(BufferTest, SeekBoundsDependOnWriteBits) {
    const std::string p = path("s");
    write_file(p, pattern(100));
    HTAV r = open_file(p, TAV_READ);
    EXPECT_EQ(tavSeek(r, 100, 0), 100);
    EXPECT_EQ(rec(r).nError, 0);
    EXPECT_EQ(tavSeek(r, 101, 0), -1);
    EXPECT_EQ(rec(r).nError, -1);
    EXPECT_EQ(tavSeek(r, -1, 0), -1);
    // nError is still set from the refused seeks, but it does not stop later ones.
    EXPECT_EQ(tavSeek(r, 10, 0), 10);
    EXPECT_EQ(tavSeek(r, 5, 1), 15);
    EXPECT_EQ(tavSeek(r, 0, 1), 15);
    // From position 15 this would land at -5, before the start. The 7 in the next call names no
    // origin and is refused too.
    EXPECT_EQ(tavSeek(r, -20, 1), -1);
    EXPECT_EQ(tavSeek(r, 0, 7), -1);
    EXPECT_EQ(tavSeek(r, -10, 2), 90);
    uint8_t b;
    EXPECT_EQ(tavRead(r, &b, 1), 1);
    EXPECT_EQ(b, pattern(100)[90]);
    tavClose(r);

    // With TAV_UPDATE the position may pass the end, since a write could extend the file there.
    // Reading at that place gives 0, not an error.
    HTAV u = open_file(p, TAV_UPDATE);
    EXPECT_EQ(tavSeek(u, 101, 0), 101);
    EXPECT_EQ(tavRead(u, &b, 1), 0);
    tavClose(u);
}

TEST_F(BufferTest, CallersStreamKeepsItsErrorIndicator) {
    // A flush that fails on the caller's read-only stream leaves stdio's
    // error indicator set; the stream layer's later refills and seeks must
    // leave it for the caller to find.
    const std::string p = path("ro");
    const Bytes data = pattern(100);
    write_file(p, data);
    FILE *fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    TavSource src{};
    src.fp = fp;
    HTAV h = tavOpen(nullptr, &src, TAV_DIRECT);
    // The write succeeds because it only reaches the window; that the FILE is read-only shows at
    // the flush.
    ASSERT_EQ(tavWrite(h, "x", 1), 1);
    EXPECT_EQ(FlushTavIO(h), -1);
    EXPECT_NE(std::ferror(fp), 0);
    uint8_t buf[10];
    EXPECT_EQ(tavRead(h, buf, 10), 10) << "the refill replaces the unwritten window";
    EXPECT_EQ(Bytes(buf, buf + 10), Bytes(data.begin(), data.begin() + 10));
    EXPECT_EQ(tavSeek(h, 50, 0), 50);
    EXPECT_NE(std::ferror(fp), 0) << "the caller's error indicator is kept";
    EXPECT_EQ(tavClose(h), -1) << "the window is still marked dirty and cannot be written";
    std::fclose(fp);
}

// Seeking to the end puts the window there instead of loading the last bytes, although all 5000
// would fit into one window. The later seek by 0 from the current position merely reports where
// the stream is.
TEST_F(BufferTest, SeekToEndLeavesEmptyWindowThere) {
    const std::string p = path("e");
    write_file(p, pattern(5000));
    HTAV h = open_file(p, TAV_READ);
    EXPECT_EQ(tavSeek(h, 0, 2), 5000);
    TavIO &t = rec(h);
    EXPECT_EQ(t.lBufStart, 5000);
    EXPECT_EQ(t.nLast, -1);
    EXPECT_EQ(tavSeek(h, 0, 1), 5000);
    tavClose(h);
}

TEST_F(BufferTest, SeekInsideWindowTouchesNoFile) {
    const std::string p = path("in");
    write_file(p, pattern(500));
    FILE *fp = std::fopen(p.c_str(), "r");
    TavSource src{};
    src.fp = fp;
    HTAV h = tavOpen(nullptr, &src, TAV_DIRECT);
    uint8_t b;
    ASSERT_EQ(tavRead(h, &b, 1), 1);
    // Move the stdio stream away: a seek inside the window must not care,
    // and a refill must seek for itself.
    std::fseek(fp, 0, SEEK_END);
    EXPECT_EQ(tavSeek(h, 300, 0), 300);
    // The stdio position is still where fseek left it, so the seek to 300 moved only nPos.
    EXPECT_EQ(std::ftell(fp), 500);
    // The first read had loaded all 500 bytes, so byte 300 comes from memory.
    ASSERT_EQ(tavRead(h, &b, 1), 1);
    EXPECT_EQ(b, pattern(500)[300]);
    tavClose(h);
    std::fclose(fp);
}

// Filling the window exactly does not flush it. Byte 12289 does, and only then does lSize go from
// 0 to 12288 while the new byte starts a window of its own.
TEST_F(BufferTest, FullWindowStaysInMemoryUntilTheNextByte) {
    const std::string p = path("win");
    const Bytes data = pattern(12288 + 1);
    HTAV h = open_file(p, TAV_CREATE | TAV_WRITE);
    ASSERT_EQ(tavWrite(h, data.data(), 12288), 12288);
    EXPECT_EQ(file_size(p), 0);
    EXPECT_EQ(rec(h).lSize, 0);
    ASSERT_EQ(tavWrite(h, &data[12288], 1), 1);
    EXPECT_EQ(file_size(p), 12288) << "the window is written out before the next byte";
    EXPECT_EQ(rec(h).lSize, 12288);
    EXPECT_EQ(rec(h).lBufStart, 12288);
    EXPECT_EQ(rec(h).nPos, 1);
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(read_file(p), data);
}

TEST_F(BufferTest, SeekOutsideDirtyWindowFlushesFirst) {
    const std::string p = path("sd");
    HTAV h = open_file(p, TAV_WRITE);
    ASSERT_EQ(tavWrite(h, "abcdef", 6), 6);
    EXPECT_EQ(tavSeek(h, 2, 0), 2) << "inside the window";
    EXPECT_EQ(file_size(p), 0);
    // Overwriting one byte in the middle leaves the end of the data at 6.
    EXPECT_EQ(tavWrite(h, "X", 1), 1);
    EXPECT_EQ(tavSeek(h, 20, 0), 20);
    EXPECT_EQ(read_file(p), bytes_of("abXdef"));
    // The flush wrote every valid byte of the window, not just those before the position, which
    // stood at 3 after the X.
    EXPECT_EQ(rec(h).lSize, 6);
    EXPECT_EQ(tavWrite(h, "Z", 1), 1);
    EXPECT_EQ(tavClose(h), 0);
    Bytes want = bytes_of("abXdef");
    // Nothing was written between 6 and 20; the gap reads back as zeros once Z lies beyond it.
    want.resize(20, 0);
    want.push_back('Z');
    EXPECT_EQ(read_file(p), want);
}

// After the read the position is at the end of a full window, so a write has to open a new window
// at 12288 instead of changing the old one. The file keeps its length until the flush.
TEST_F(BufferTest, UpdateAfterReadingFullWindowAppends) {
    const std::string p = path("upd");
    const Bytes data = pattern(12288);
    write_file(p, data);
    HTAV h = open_file(p, TAV_UPDATE);
    Bytes buf(12288);
    ASSERT_EQ(tavRead(h, buf.data(), 12288), 12288);
    ASSERT_EQ(tavWrite(h, "!", 1), 1);
    TavIO &t = rec(h);
    EXPECT_EQ(t.lBufStart, 12288);
    EXPECT_EQ(t.nPos, 1);
    EXPECT_EQ(file_size(p), 12288);
    // For a file the result is the number of bytes written, here the single new one.
    EXPECT_EQ(FlushTavIO(h), 1);
    EXPECT_EQ(FlushTavIO(h), 0) << "a clean window writes nothing";
    Bytes want = data;
    want.push_back('!');
    EXPECT_EQ(read_file(p), want);
    tavClose(h);
}

// Reading and writing share one window and one position: the write at 4 changes two bytes and
// moves on to 6, where the read continues. Closing then puts the changed window back into the
// file.
TEST_F(BufferTest, OverwriteInsideReadWindow) {
    const std::string p = path("ow");
    write_file(p, bytes_of("0123456789"));
    HTAV h = open_file(p, TAV_UPDATE);
    char c;
    tavRead(h, &c, 1);
    EXPECT_EQ(tavSeek(h, 4, 0), 4);
    EXPECT_EQ(tavWrite(h, "ab", 2), 2);
    EXPECT_EQ(tavRead(h, &c, 1), 1);
    EXPECT_EQ(c, '6');
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(read_file(p), bytes_of("0123ab6789"));
}

// The two failure results differ: -1 comes from the call whose own flush fails, while 0 means a
// write was refused because of an earlier error and needs more room than the window has.
TEST_F(BufferTest, FailedFlushRefusesOnlyWritesThatNeedRoom) {
    HTAV h = open_file("/dev/full", TAV_WRITE);
    ASSERT_NE(h, nullptr);
    const Bytes data = pattern(12288);
    ASSERT_EQ(tavWrite(h, data.data(), 12288), 12288);
    EXPECT_EQ(tavWrite(h, "x", 1), -1) << "the flush fails";
    TavIO &t = rec(h);
    EXPECT_EQ(t.nError, -1);
    EXPECT_EQ(t.nPos, 12288) << "the unwritten window stays";
    EXPECT_EQ(t.bDirty, 1u);
    EXPECT_EQ(tavWrite(h, "y", 1), 0);
    EXPECT_EQ(FlushTavIO(h), -1);
    EXPECT_EQ(tavSeek(h, 100, 0), 100) << "seeks still work; the window fits the target";
    EXPECT_EQ(tavWrite(h, "abc", 3), 3) << "a write that fits still succeeds";
    // From 103 another 12288 bytes would pass the end of the window. The write is refused as a
    // whole, so nPos does not move.
    EXPECT_EQ(tavWrite(h, data.data(), 12288), 0);
    EXPECT_EQ(t.nPos, 103);
    EXPECT_EQ(tavClose(h), -1);

    // A small write fails at its own flush, not later.
    h = open_file("/dev/full", TAV_WRITE);
    ASSERT_EQ(tavWrite(h, "abc", 3), 3);
    EXPECT_EQ(FlushTavIO(h), -1);
    EXPECT_EQ(rec(h).nError, -1);
    EXPECT_EQ(tavClose(h), -1);
}

// In memory lSize is the index of the last data byte, 9 for ten bytes. Absolute seeks are bounded
// by it, so 10 is refused, while seeks from the end count from the length and reach 10. That is
// why -10 gives 0 and -11 fails.
TEST_F(BufferTest, MemorySeeks) {
    Bytes block = pattern(10);
    block.push_back(0xFF);
    block.push_back(0);
    MemBlock m(block);
    HTAV h = m.open(TAV_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rec(h).lSize, 9);
    EXPECT_EQ(tavSeek(h, 9, 0), 9);
    EXPECT_EQ(tavSeek(h, 10, 0), -1);
    EXPECT_EQ(rec(h).nError, -1);
    EXPECT_EQ(tavSeek(h, 0, 2), 10);
    EXPECT_EQ(tavSeek(h, -11, 2), -1);
    EXPECT_EQ(tavSeek(h, -10, 2), 0);
    tavClose(h);

    MemBlock c(Bytes{}, 16);
    // A block without data has lSize -1, which puts even position 0 out of bounds for an absolute
    // seek as long as there is no write bit.
    h = c.open(TAV_CREATE);
    EXPECT_EQ(tavSeek(h, 0, 1), 0);
    EXPECT_EQ(tavSeek(h, 0, 0), -1) << "lSize is -1";
    tavClose(h);
    h = c.open(TAV_CREATE | TAV_WRITE);
    EXPECT_EQ(tavSeek(h, 5, 0), 5);
    EXPECT_EQ(rec(h).nLast, -1) << "seeking does not move the data end";
    EXPECT_EQ(tavSeek(h, 40, 0), 40) << "beyond the block: it grows";
    // Position 40 needs 41 bytes, and 64 more are added, which makes 105. nBufMax is the highest
    // index, 104.
    EXPECT_EQ(GlobalSize(GlobalHandle(c.data)), 40u + 1 + 64);
    EXPECT_EQ(rec(h).nBufMax, 40 + 64);
    GlobalFree(h); // no end marker wanted here
}

// Growing may move the block, so its new address is written back to the caller's pointer and hBuf
// follows it. The 20 bytes do not fit into 16, and one increment of 64 makes 80, with the unused
// 60 bytes zero.
TEST_F(BufferTest, MemoryGrowthRewritesCallersPointer) {
    MemBlock m(Bytes{}, 16);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE, 64);
    void *before = m.data;
    const Bytes data = pattern(20);
    EXPECT_EQ(tavWrite(h, data.data(), 20), 20);
    EXPECT_NE(m.data, before);
    EXPECT_EQ(rec(h).hBuf, GlobalHandle(m.data));
    EXPECT_EQ(GlobalSize(rec(h).hBuf), 80u);
    EXPECT_EQ(rec(h).nBufMax, 79);
    EXPECT_EQ(rec(h).nLast, 19);
    Bytes got = m.contents();
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), data);
    EXPECT_EQ(Bytes(got.begin() + 20, got.end()), Bytes(60, 0));

    // A long write grows in whole increments, as one increment at a time would.
    const Bytes more = pattern(300, 9);
    EXPECT_EQ(tavWrite(h, more.data(), 300), 300);
    // 320 bytes are now in use. Three increments would give 272, too few, and the fourth gives
    // 336.
    EXPECT_EQ(GlobalSize(rec(h).hBuf), 80u + 4 * 64);
    // Flushing a memory stream is not neutral: it returns 1 and adds one more increment, here from
    // 336 to 400 bytes. An address of the block taken earlier may no longer hold.
    EXPECT_EQ(FlushTavIO(h), 1);
    EXPECT_EQ(GlobalSize(rec(h).hBuf), 80u + 5 * 64);
    EXPECT_EQ(tavClose(h), 0);
}

// Closing a stream that has a write bit stores 0xFF behind the last byte. Opening the block for
// reading finds the length from that marker and does not hand the marker out as data.
TEST_F(BufferTest, MemoryEndMarkerRoundTrip) {
    MemBlock m(Bytes{}, 8);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE);
    EXPECT_EQ(tavWrite(h, "ABC", 3), 3);
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(m.contents(), (Bytes{'A', 'B', 'C', 0xFF, 0, 0, 0, 0}));
    // The size of the whole block is given here, and the open replaces it with the data length, 3.
    m.src.dwMemSize = 8;
    h = m.open(TAV_READ);
    EXPECT_EQ(read_all(h), bytes_of("ABC"));
    EXPECT_EQ(m.src.dwMemSize, 3u);
    tavClose(h);

    MemBlock n(Bytes{}, 8);
    h = n.open(TAV_CREATE);
    EXPECT_EQ(tavWrite(h, "ABC", 3), 3);
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(n.contents(), (Bytes{'A', 'B', 'C', 0, 0, 0, 0, 0})) << "no marker without a write bit";
}

// Once a failure is recorded, a write that would need a larger block is refused completely: 3 + 10
// bytes exceed 8, and not even the 5 that fit are stored. The single D needs no growth and is
// accepted, so the end marker lands at index 4.
TEST_F(BufferTest, RefusedMemoryWriteStoresNothing) {
    MemBlock m(Bytes{}, 8);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE);
    ASSERT_EQ(tavWrite(h, "ABC", 3), 3);
    EXPECT_EQ(tavSeek(h, -1, 0), -1); // records a failure
    EXPECT_EQ(tavWrite(h, "0123456789", 10), 0);
    EXPECT_EQ(rec(h).nPos, 3);
    EXPECT_EQ(rec(h).nLast, 2);
    EXPECT_EQ(tavWrite(h, "D", 1), 1);
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(m.contents(), (Bytes{'A', 'B', 'C', 'D', 0xFF, 0, 0, 0}));
}

// With an increment of 0 the block cannot grow, so the write stores the 4 bytes that fit and
// returns that count. Running out of room this way is not an error and leaves nError at 0.
TEST_F(BufferTest, MemoryWithoutGrowthIncrementStopsAtItsEnd) {
    MemBlock m(Bytes{}, 4);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE, 0);
    EXPECT_EQ(tavWrite(h, "abcdef", 6), 4);
    EXPECT_EQ(tavWrite(h, "g", 1), 0);
    EXPECT_EQ(rec(h).nError, 0);
    GlobalFree(h);
}

TEST_F(BufferTest, CloseResults) {
    const std::string p = path("c");
    HTAV h = open_file(p, TAV_WRITE);
    tavWrite(h, "data", 4);
    EXPECT_EQ(tavClose(h), 0);
    EXPECT_EQ(read_file(p), bytes_of("data"));
}

// A missing source still gives 0 and empties the destination, so a result of 0 does not prove that
// anything was copied. A destination that cannot be created gives a negative result.
TEST_F(BufferTest, CopyFiles) {
    const Bytes data = pattern(10000);
    write_file(path("src"), data);
    EXPECT_EQ(tavCopy(path("src").c_str(), path("dst").c_str()), 0);
    EXPECT_EQ(read_file(path("dst")), data);

    write_file(path("dst2"), bytes_of("old"));
    EXPECT_EQ(tavCopy(path("missing").c_str(), path("dst2").c_str()), 0);
    EXPECT_EQ(file_size(path("dst2")), 0);

    EXPECT_EQ(tavCopy(path("src").c_str(), path("no/such/dir").c_str()), -10000);
}

TEST_F(BufferTest, RecordsSharingOneStdioStream) {
    // The compound-file code copies records that share one stdio stream and
    // one window; each refill seeks for itself, so they do not disturb each
    // other's position.
    const Bytes data = pattern(30000);
    const std::string p = path("shared");
    write_file(p, data);
    HTAV a = open_file(p, TAV_READ);
    HTAV b = GlobalAlloc(0x42, sizeof(TavIO));
    TavIO &tb = *static_cast<TavIO *>(GlobalLock(b));
    // The copy takes over the stdio stream and the file positions. Only the window is replaced,
    // since two records filling the same buffer would overwrite each other's bytes.
    tb = rec(a);
    tb.hBuf = GlobalAlloc(0x42, 12288);
    GlobalLock(tb.hBuf);
    Bytes x(30000), y(5000);
    ASSERT_EQ(tavRead(a, x.data(), 15000), 15000);
    ASSERT_EQ(tavSeek(b, 20000, 0), 20000);
    ASSERT_EQ(tavRead(b, y.data(), 5000), 5000);
    // The first record still has to load the window at 24576, but the second one's refill moved
    // the shared stream past that point. Without a seek of its own this read would pick up the
    // wrong bytes.
    ASSERT_EQ(tavRead(a, x.data() + 15000, 15000), 15000);
    EXPECT_EQ(x, data);
    EXPECT_EQ(y, Bytes(data.begin() + 20000, data.begin() + 25000));
    // The copied record is released by hand, so the shared stream is closed just once, through the
    // record that opened it.
    GlobalFree(tb.hBuf);
    GlobalFree(b);
    tavClose(a);
}

TEST_F(BufferTest, RecordsSharingOneStreamWriteTheirOwnRegions) {
    for (bool caller_stream : {false, true}) {
        SCOPED_TRACE(caller_stream);
        const std::string p = path(caller_stream ? "share_c" : "share_n");
        write_file(p, Bytes(40000, '.'));
        // The mode r+ keeps the 40000 bytes already in the file, which w+ would cut off.
        FILE *fp = caller_stream ? std::fopen(p.c_str(), "r+") : nullptr;
        TavSource src{};
        src.fp = fp;
        HTAV a = caller_stream ? tavOpen(nullptr, &src, TAV_DIRECT) : open_file(p, TAV_UPDATE);
        HTAV b = GlobalAlloc(0x42, sizeof(TavIO));
        TavIO &tb = *static_cast<TavIO *>(GlobalLock(b));
        tb = rec(a);
        tb.hBuf = GlobalAlloc(0x42, 12288);
        GlobalLock(tb.hBuf);
        ASSERT_EQ(tavSeek(a, 100, 0), 100);
        ASSERT_EQ(tavSeek(b, 30000, 0), 30000);
        ASSERT_EQ(tavWrite(a, "AAAA", 4), 4);
        ASSERT_EQ(tavWrite(b, "BBBB", 4), 4);
        // A flush writes the whole window, not only the four changed bytes: from 30000 that is the
        // 10000 bytes up to the end, and for the other record a full 12288. The two windows must
        // not overlap, or the later flush would put old bytes over the earlier one's changes.
        EXPECT_EQ(FlushTavIO(b), 10000) << "b's window starts where it sought to";
        EXPECT_EQ(FlushTavIO(a), 12288);
        Bytes want(40000, '.');
        std::memcpy(&want[100], "AAAA", 4);
        std::memcpy(&want[30000], "BBBB", 4);
        if (fp)
            std::fflush(fp);
        EXPECT_EQ(read_file(p), want);
        GlobalFree(tb.hBuf);
        GlobalFree(b);
        tavClose(a);
        if (fp)
            std::fclose(fp);
    }
}

} // namespace
