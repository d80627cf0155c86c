// tavRead and tavSeek on records whose bDocIO is 1 reach the compound-file
// code's docRead and docSeek in the shipped library: a storage handle read
// as a stream, and a record whose bDocIO the host set itself.
#include "storage/write_helpers.h"

#include <gtest/gtest.h>

using namespace ka_test;

namespace {

TavIO *rec(HTAV h) { return static_cast<TavIO *>(GlobalLock(h)); }

TEST(StorageRoutes, HostSetFlagRoutesReadsAndSeeksToTheEntry) {
    uint8_t bytes[32];
    for (uint8_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = i;
    HGLOBAL block = GlobalAlloc(0x42, sizeof bytes);
    void *data = GlobalLock(block);
    std::memcpy(data, bytes, sizeof bytes);
    TavSource src{};
    src.lpSource = &data;
    src.dwMemSize = sizeof bytes;
    src.fp = reinterpret_cast<FILE *>(-1);
    HTAV h = tavOpen(nullptr, &src, TAV_READ);
    ASSERT_NE(h, nullptr);

    // An entry of 10 bytes without tables: positions are the entry's, and a
    // read finds its chain missing.
    TavIO *t = rec(h);
    t->bDocIO = 1;
    t->lStreamSize = 10;
    uint8_t buf[4] = {};
    EXPECT_EQ(tavSeek(h, 4, 0), 4);
    EXPECT_EQ(tavSeek(h, 3, 1), 7);
    EXPECT_EQ(tavSeek(h, 20, 0), 10) << "clamped to the entry";
    EXPECT_EQ(tavSeek(h, 2, 2), 8) << "counted back from the entry's end";
    EXPECT_EQ(tavSeek(h, 0, 3), -1);
    EXPECT_EQ(t->lStreamPos, 8u);
    EXPECT_EQ(tavRead(h, buf, 1), -1);
    EXPECT_EQ(tavRead(h, buf, 4), -1);
    EXPECT_EQ(t->bDocIO, 1u);

    // The same record without the flag reads its block again.
    t->bDocIO = 0;
    EXPECT_EQ(tavSeek(h, 5, 0), 5);
    EXPECT_EQ(tavRead(h, buf, 4), 4);
    EXPECT_EQ(buf[0], 5);
    tavClose(h);
    GlobalFree(block);
}

TEST(StorageRoutes, StorageHandleReadsItsEntryAsAStream) {
    // A root whose mini stream holds one small stream: the root handle reads
    // as the mini stream, one 64-byte mini sector of it.
    TempPath file("routes");
    {
        HTAV c = OpenContainer(file.path);
        ASSERT_NE(c, nullptr);
        HTAV root = tavCreateStorage(c, nullptr, "Root Entry");
        ASSERT_NE(root, nullptr);
        HTAV s = tavCreateStream(root, "S");
        ASSERT_TRUE(WriteAll(s, Pattern(40, 3)));
        tavCloseStream(s);
        ASSERT_EQ(tavCloseStorage(root), 0);
        tavClose(c);
    }
    char name[4096];
    std::snprintf(name, sizeof name, "%s", file.path.c_str());
    HTAV c = tavOpen(name, nullptr, TAV_READ);
    ASSERT_NE(c, nullptr);
    HTAV root = tavOpenStorage(c, "Root Entry");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(rec(root)->bDocIO, 1u);
    EXPECT_EQ(tavSeek(root, 0, 2), 64);
    EXPECT_EQ(tavSeek(root, 0, 0), 0);
    uint8_t buf[100] = {};
    EXPECT_EQ(tavRead(root, buf, 100), 64);
    EXPECT_EQ(Bytes(buf, buf + 40), Pattern(40, 3));
    EXPECT_EQ(tavRead(root, buf, 1), 0);
    tavCloseStorage(root);
    tavClose(c);
}

} // namespace
