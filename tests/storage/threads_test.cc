// Compound files in several threads at once. Every thread writes files of
// its own and reads them back, while every thread also reads one file that
// was written before they started, each through a container of its own.
// Within a thread, the streams of one file are written and read in turns,
// all through the container's one stdio stream. Run under ThreadSanitizer
// in CI.
#include "storage/write_helpers.h"

#include "support/in_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ka_test::Bytes;
using ka_test::Pattern;
using ka_test::TempPath;

constexpr int kThreads = 8;
constexpr int kRounds = 3;
constexpr size_t kChunk = 1000;

// The streams of every file: small ones in the mini stream, large ones in
// regular sectors, on both sides of the 4096-byte cutoff, under the root and
// under a storage.
struct StreamSpec {
    bool inner;
    const char *name;
    size_t size;
};
constexpr StreamSpec kStreams[] = {
    {false, "small", 100}, {false, "edge", 4095}, {true, "big", 30000}, {true, "exact", 4096}, {true, "empty", 0},
};

Bytes data_of(uint32_t seed, size_t stream) {
    return Pattern(kStreams[stream].size, seed * 16 + static_cast<uint32_t>(stream));
}

// Writes the file with every stream open at once, kChunk bytes to each in
// turn.
void write_file(const std::string &path, uint32_t seed) {
    HTAV container = ka_test::OpenContainer(path);
    ASSERT_NE(container, nullptr);
    HTAV root = tavCreateStorage(container, nullptr, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV inner = tavCreateStorage(container, root, "Inner");
    ASSERT_NE(inner, nullptr);
    std::vector<HTAV> streams;
    std::vector<Bytes> data;
    for (size_t i = 0; i < std::size(kStreams); ++i) {
        streams.push_back(tavCreateStream(kStreams[i].inner ? inner : root, kStreams[i].name));
        ASSERT_NE(streams.back(), nullptr) << kStreams[i].name;
        data.push_back(data_of(seed, i));
    }
    for (size_t at = 0; at < 30000; at += kChunk) {
        for (size_t i = 0; i < streams.size(); ++i) {
            if (at >= data[i].size())
                continue;
            const auto n = static_cast<int32_t>(std::min(kChunk, data[i].size() - at));
            ASSERT_EQ(tavWrite(streams[i], data[i].data() + at, n), n) << kStreams[i].name;
        }
    }
    for (HTAV s : streams)
        EXPECT_EQ(tavCloseStream(s), 0);
    EXPECT_EQ(tavCloseStorage(inner), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavClose(container), 0);
}

// Reads the file back with every stream open at once, in pieces of uneven
// length taken from each in turn.
void expect_file(const std::string &path, uint32_t seed) {
    std::string name = path;
    HTAV container = tavOpen(name.data(), nullptr, TAV_READ);
    ASSERT_NE(container, nullptr);
    HTAV root = tavOpenStorage(container, "Root Entry");
    ASSERT_NE(root, nullptr);
    HTAV inner = tavOpenStorage(root, "Inner");
    ASSERT_NE(inner, nullptr);
    std::vector<HTAV> streams;
    std::vector<Bytes> got(std::size(kStreams));
    for (const StreamSpec &spec : kStreams) {
        streams.push_back(tavOpenStream(spec.inner ? inner : root, spec.name));
        ASSERT_NE(streams.back(), nullptr) << spec.name;
    }
    uint8_t piece[kChunk + 37];
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < streams.size(); ++i) {
            const int32_t n = tavRead(streams[i], piece, static_cast<int32_t>(sizeof piece));
            ASSERT_GE(n, 0) << kStreams[i].name;
            got[i].insert(got[i].end(), piece, piece + n);
            more = more || n > 0;
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_TRUE(got[i] == data_of(seed, i)) << kStreams[i].name << ": " << got[i].size() << " bytes";
        EXPECT_EQ(tavCloseStream(streams[i]), 0);
    }
    EXPECT_EQ(tavCloseStorage(inner), 0);
    EXPECT_EQ(tavCloseStorage(root), 0);
    EXPECT_EQ(tavClose(container), 0);
}

TEST(ConcurrentCompoundFiles, IndependentFilesWrittenAndReadInSeveralThreads) {
    const TempPath shared("shared");
    constexpr uint32_t kSharedSeed = 1000;
    write_file(shared.path, kSharedSeed);
    ka_test::in_threads(kThreads, [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const auto seed = static_cast<uint32_t>(t * kRounds + round + 1);
            SCOPED_TRACE("file " + std::to_string(seed));
            const TempPath own("t" + std::to_string(seed));
            write_file(own.path, seed);
            expect_file(own.path, seed);
            expect_file(shared.path, kSharedSeed);
        }
    });
}

} // namespace
