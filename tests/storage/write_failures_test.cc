// Writing compound files when things go wrong: a container that stops
// taking bytes (a hook that fails after a budget, /dev/full), refused names
// and the 2^31-byte limit of a file being written.
#include "storage/write_helpers.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ka_test;

// A file with small, large and nested streams; returns tavCloseStorage's
// result for the root.
int32_t WriteSample(HTAV c) {
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    if (!root)
        return -2;
    HTAV st = tavCreateStorage(c, root, "Inner");
    for (int i = 0; i < 12; ++i) {
        HTAV s = tavCreateStream(i % 2 ? st : root, ("s" + std::to_string(i)).c_str());
        const Bytes d = Pattern(i * 1500 + 7, i);
        tavWrite(s, d.data(), static_cast<int32_t>(d.size()));
        tavCloseStream(s);
    }
    tavCloseStorage(st);
    return tavCloseStorage(root);
}

TEST(WriteFailures, ContainerThatStopsTakingBytesFailsTheClose) {
    HookFile whole;
    HTAV c = whole.Open();
    ASSERT_EQ(WriteSample(c), 0);
    tavClose(c);
    const int64_t size = whole.end;
    Parsed p(whole.data);
    ASSERT_TRUE(p.ok);
    // Every budget short of the whole file makes the close report -1: the
    // failure may hit stream data, the mini stream, the tables or the header.
    for (int64_t budget = 0; budget < size; budget += budget < 2048 ? 61 : 509) {
        HookFile f;
        f.budget = budget;
        HTAV h = f.Open();
        ASSERT_NE(h, nullptr);
        const int32_t r = WriteSample(h);
        EXPECT_TRUE(r == -1 || r == -2) << budget;
        tavClose(h);
    }
}

TEST(WriteFailures, FailedRunLeavesTheSizeWhereTheBytesEnd) {
    // A run of whole buffers that the container does not take leaves the
    // stream as it was: its size does not cover the lost bytes, so that no
    // seek can put the position beyond the write buffer's reach (a write
    // there ran past the buffer's end).
    for (int64_t budget : {512, 4096, 6000, 40000}) {
        HookFile f;
        f.budget = budget;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV s = tavCreateStream(root, "data");
        const Bytes d = Pattern(100000, 1);
        EXPECT_EQ(tavWrite(s, d.data(), 100000), 0) << budget;
        EXPECT_EQ(tavSeek(s, 50000, 0), 0) << budget << ": a seek stops at the size";
        tavWrite(s, d.data(), 700);
        tavCloseStream(s);
        EXPECT_EQ(tavCloseStorage(root), -1) << budget;
        tavClose(c);
    }
}

TEST(WriteFailures, ContainerOnDevFull) {
    std::string name = "/dev/full";
    HTAV c = tavOpen(name.data(), nullptr, TAV_WRITE);
    if (!c)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(WriteSample(c), -1);
    tavClose(c);
}

TEST(WriteFailures, RefusedNamesLeaveTheDirectoryUnchanged) {
    TempPath tmp("names");
    HTAV c = OpenContainer(tmp.path);
    EXPECT_EQ(tavCreateStorage(c, nullptr, std::string(32, 'R').c_str()), nullptr);
    EXPECT_EQ(tavCreateStorage(c, nullptr, nullptr), nullptr);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV st = tavCreateStorage(c, root, "Data");
    struct Case {
        HTAV parent;
        std::string name;
        bool storage;
    };
    const Case refused[] = {{root, "DATA", false},
                            {root, "data", true},
                            {root, std::string(32, 'x'), false},
                            {root, std::string(40, 'x'), true}};
    for (const Case &cs : refused) {
        HTAV h =
            cs.storage ? tavCreateStorage(c, cs.parent, cs.name.c_str()) : tavCreateStream(cs.parent, cs.name.c_str());
        EXPECT_EQ(h, nullptr) << cs.name;
    }
    EXPECT_EQ(tavCreateStream(nullptr, "x"), nullptr);
    // A stream handle is no storage.
    HTAV s = tavCreateStream(st, "Data");
    ASSERT_NE(s, nullptr) << "the same name one level down is another entry";
    EXPECT_EQ(tavCreateStream(s, "x"), nullptr);
    tavCloseStream(s);
    tavCloseStorage(st);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    Parsed p(ReadFile(tmp.path));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.dir.size(), 4u);
    EXPECT_EQ(p.dir[1].name, "Data");
    EXPECT_EQ(p.dir[2].name, "Data");
    EXPECT_EQ(p.dir[3].type, 0);
    EXPECT_EQ(PeersDisagree(tmp.path, {{"Data/Data", {}}}, {"Data"}), "");
}

TEST(WriteFailures, ReadingWhileWritingTouchesNothing) {
    // Reads of a stream being written, and stream I/O on a storage being
    // written, fail or find nothing; the file comes out as without them.
    auto build = [](const std::string &path, bool poke) {
        HTAV c = OpenContainer(path);
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV st = tavCreateStorage(c, root, "Inner");
        HTAV s = tavCreateStream(st, "S");
        const Bytes d = Pattern(5000, 3);
        ASSERT_TRUE(WriteAll(s, d));
        if (poke) {
            uint8_t buf[200];
            EXPECT_EQ(tavSeek(s, 0, 0), 0);
            EXPECT_EQ(tavRead(s, buf, 100), -1);
            EXPECT_EQ(tavSeek(s, 0, 2), 5000);
            EXPECT_LE(tavRead(root, buf, 100), 0);
            EXPECT_LE(tavRead(st, buf, 100), 0);
            tavWrite(root, buf, 100);
            tavWrite(st, buf, 100);
        }
        tavCloseStream(s);
        tavCloseStorage(st);
        EXPECT_EQ(tavCloseStorage(root), 0);
        tavClose(c);
    };
    TempPath plain("plain"), poked("poked");
    build(plain.path, false);
    build(poked.path, true);
    EXPECT_EQ(ReadFile(plain.path), ReadFile(poked.path));
    EXPECT_EQ(PeersDisagree(poked.path, {{"Inner/S", Pattern(5000, 3)}}, {"Inner"}), "");
}

TEST(WriteFailures, DocCloseOnAStorageReleasesItAndTheFileStillCloses) {
    // docClose takes any record: a storage being written is released with -1
    // and no longer counts among the file's open records at the root's close.
    TempPath tmp("docclose");
    HTAV c = OpenContainer(tmp.path);
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    HTAV inner = tavCreateStorage(c, root, "Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(docClose(inner), -1);
    HTAV s = tavCreateStream(root, "S");
    const Bytes d = Pattern(700, 9);
    ASSERT_TRUE(WriteAll(s, d));
    EXPECT_EQ(tavCloseStream(s), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavClose(c), 0);
    EXPECT_EQ(PeersDisagree(tmp.path, {{"S", d}}, {"Inner"}), "");
}

TEST(WriteFailures, WritesStopBelowTwoGigabytes) {
    HookFile f;
    f.keep = false;
    HTAV c = f.Open();
    HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
    HTAV small = tavCreateStream(root, "small");
    ASSERT_EQ(tavWrite(small, "abc", 3), 3);
    HTAV big = tavCreateStream(root, "big");
    const Bytes chunk(1 << 20, 0x5A);
    uint64_t taken = 0;
    int32_t r;
    while ((r = tavWrite(big, chunk.data(), static_cast<int32_t>(chunk.size()))) > 0)
        taken += r;
    EXPECT_EQ(r, 0);
    EXPECT_GT(taken, 2000ull * 1024 * 1024);
    const int64_t endAtRefusal = f.end;
    // A refused write changes nothing; smaller ones may still fit.
    int32_t one;
    while ((one = tavWrite(big, chunk.data(), 4096)) == 4096)
        taken += 4096;
    EXPECT_GE(f.end, endAtRefusal);
    tavCloseStream(big);
    tavCloseStream(small);
    EXPECT_EQ(tavCloseStorage(root), 0);
    tavClose(c);
    EXPECT_LE(f.end, int64_t{0x80000000} - 512);
    EXPECT_EQ(f.end % 512, 0);
    const uint32_t numFat = U32(f.header, 44);
    EXPECT_GE(uint64_t{numFat} * 128, uint64_t(f.end / 512 - 1)) << "the FAT covers the file";
    EXPECT_GT(U32(f.header, 72), 0u) << "DIFAT sectors";
}

TEST(WriteFailures, FatThatCannotGrowStopsTheWriteAndFailsTheClose) {
#ifdef KA_HEAP_IS_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#else
    // In a child whose address space is capped a little above its size once
    // the FAT is a few hundred KiB: the FAT's next growth cannot be had.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HookFile f;
        f.keep = false;
        HTAV c = f.Open();
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        HTAV small = tavCreateStream(root, "small");
        tavWrite(small, "abc", 3);
        tavCloseStream(small);
        HTAV big = tavCreateStream(root, "big");
        static uint8_t chunk[1 << 20];
        for (int i = 0; i < 48; ++i)
            tavWrite(big, chunk, sizeof chunk);
        if (!cap_address_space(2u << 20))
            _exit(90);
        int refusedAt = -1;
        for (int i = 0; i < 1900 && refusedAt < 0; ++i) {
            const int64_t end = f.end;
            if (tavWrite(big, chunk, sizeof chunk) != static_cast<int32_t>(sizeof chunk)) {
                refusedAt = i;
                if (f.end != end)
                    _exit(91); // the refused write reached the container
            }
        }
        tavCloseStream(big);
        const int32_t closed = tavCloseStorage(root);
        tavClose(c);
        _exit(refusedAt < 0 ? 92 : closed == -1 ? 0 : 93);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
#endif
}

} // namespace
