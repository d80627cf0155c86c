// Streams in several threads at once, every stream used by one thread:
// named files written and read back through each layer (lines, typed values,
// structure records, bytes across many buffer windows) and copied, memory
// streams that grow their own blocks, host hook streams, and one movable
// block that streams in every thread read at the same time. Run under
// ThreadSanitizer in CI.
#include "io/stream_fixture.h"

#include "support/in_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using ka_test::Bytes;
using ka_test::MemBlock;

constexpr int kThreads = 8;
constexpr int kRounds = 4;

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 7;
    for (uint8_t &v : b) {
        x = x * 1103515245u + 12345;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A record as "1c1l" lays it out in memory: one byte, padding, a long.
struct Pair {
    uint8_t tag;
    int32_t value;
};

// What one thread writes into a stream and expects back.
struct Content {
    std::string line;
    std::vector<int32_t> longs;
    std::vector<Pair> pairs;
    Bytes raw;

    explicit Content(uint32_t seed)
        : line("stream " + std::to_string(seed)), longs(3000), pairs(500), raw(pattern(40000, seed)) {
        std::iota(longs.begin(), longs.end(), static_cast<int32_t>(seed * 100000));
        for (size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {static_cast<uint8_t>(i + seed), static_cast<int32_t>(i * seed) - 7};
    }

    void write(HTAV h) const {
        tavSetDataFormat(h, 1, 0);
        const auto n = static_cast<int32_t>(line.size());
        ASSERT_EQ(tavWriteLine(h, line.c_str(), n), n);
        ASSERT_EQ(tavWriteLong(h, longs.data(), static_cast<uint32_t>(longs.size())),
                  static_cast<int32_t>(longs.size()));
        ASSERT_EQ(tavWriteStruct(h, "1c1l", pairs.data(), static_cast<int32_t>(pairs.size())),
                  static_cast<int32_t>(pairs.size()));
        ASSERT_EQ(tavWrite(h, raw.data(), static_cast<int32_t>(raw.size())), static_cast<int32_t>(raw.size()));
    }

    void expect_in(HTAV h) const {
        tavSetDataFormat(h, 1, 0);
        char text[64];
        ASSERT_EQ(tavReadLine(h, text, sizeof text), static_cast<int32_t>(line.size()));
        EXPECT_EQ(std::string(text), line);
        std::vector<int32_t> got_longs(longs.size());
        ASSERT_EQ(tavReadLong(h, got_longs.data(), static_cast<uint32_t>(got_longs.size())),
                  static_cast<int32_t>(got_longs.size()));
        EXPECT_EQ(got_longs, longs);
        std::vector<Pair> got_pairs(pairs.size());
        ASSERT_EQ(tavReadStruct(h, "1c1l", got_pairs.data(), static_cast<int32_t>(got_pairs.size())),
                  static_cast<int32_t>(got_pairs.size()));
        for (size_t i = 0; i < pairs.size(); ++i)
            ASSERT_TRUE(got_pairs[i].tag == pairs[i].tag && got_pairs[i].value == pairs[i].value) << i;
        Bytes got(raw.size() + 1);
        ASSERT_EQ(tavRead(h, got.data(), static_cast<int32_t>(got.size())), static_cast<int32_t>(raw.size()));
        got.pop_back();
        EXPECT_TRUE(got == raw);
    }
};

// A hook stream over a byte vector of the thread's own.
struct VectorHook {
    Bytes data;
    int32_t pos = 0;

    static intptr_t hook(void *cookie, int32_t op, void *arg, int32_t count) {
        auto *v = static_cast<VectorHook *>(cookie);
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_READ: {
            const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(v->data.size()) - v->pos);
            std::copy_n(v->data.begin() + v->pos, n, static_cast<uint8_t *>(arg));
            v->pos += n;
            return n;
        }
        case TAV_HOOK_WRITE: {
            const auto *p = static_cast<const uint8_t *>(arg);
            if (v->data.size() < static_cast<size_t>(v->pos + count))
                v->data.resize(static_cast<size_t>(v->pos + count));
            std::copy_n(p, count, v->data.begin() + v->pos);
            v->pos += count;
            return count;
        }
        case TAV_HOOK_SEEK: {
            const int32_t base = count == 0 ? 0 : count == 1 ? v->pos : static_cast<int32_t>(v->data.size());
            v->pos = base + *static_cast<int32_t *>(arg);
            return v->pos;
        }
        default:
            return 0;
        }
    }
};

class ConcurrentStreams : public ka_test::ScratchDir {};

// Every thread writes and reads back its own named files, memory blocks and
// hook streams, and copies its files, while the others do the same.
TEST_F(ConcurrentStreams, EveryKindOfStreamInItsOwnThread) {
    ka_test::in_threads(kThreads, [this](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const auto seed = static_cast<uint32_t>(t * kRounds + round + 1);
            SCOPED_TRACE("stream " + std::to_string(seed));
            const Content content(seed);

            const std::string file = path("f" + std::to_string(seed)), copy = file + ".copy";
            HTAV h = open_file(file, TAV_WRITE);
            ASSERT_NE(h, nullptr);
            content.write(h);
            ASSERT_EQ(tavClose(h), 0);
            EXPECT_EQ(tavCopy(file.c_str(), copy.c_str()), 0);
            EXPECT_EQ(read_file(copy), read_file(file));
            h = open_file(copy, TAV_READ);
            ASSERT_NE(h, nullptr);
            {
                SCOPED_TRACE("file");
                content.expect_in(h);
            }
            tavClose(h);

            // A 16-byte block that grows as the stream writes.
            MemBlock block(Bytes{}, 16);
            h = block.open(TAV_CREATE | TAV_WRITE, 4096);
            ASSERT_NE(h, nullptr);
            content.write(h);
            tavClose(h);
            block.src.dwMemSize = GlobalSize(GlobalHandle(block.data)); // as grown
            h = block.open(TAV_READ);
            ASSERT_NE(h, nullptr);
            {
                SCOPED_TRACE("block");
                content.expect_in(h);
            }
            tavClose(h);

            VectorHook hook;
            TavSource src{};
            src.lpfnHook = &VectorHook::hook;
            src.lpSource = &hook;
            h = tavOpen(nullptr, &src, TAV_WRITE);
            ASSERT_NE(h, nullptr);
            content.write(h);
            tavClose(h);
            hook.pos = 0;
            h = tavOpen(nullptr, &src, TAV_READ);
            ASSERT_NE(h, nullptr);
            {
                SCOPED_TRACE("hook");
                content.expect_in(h);
            }
            tavClose(h);
        }
    });
}

// One block, filled and locked once before the threads start, read at the
// same time by streams of their own in every thread, each locking the block
// again as a host does; seeks take every reader to its own places.
TEST(ConcurrentBlockReaders, StreamsInSeveralThreadsReadOneBlock) {
    const Content content(99);
    MemBlock shared(Bytes{}, 16);
    {
        HTAV h = shared.open(TAV_CREATE | TAV_WRITE, 4096);
        ASSERT_NE(h, nullptr);
        content.write(h);
        tavClose(h);
    }
    HGLOBAL handle = GlobalHandle(shared.data);
    const uint32_t size = GlobalSize(handle);
    ka_test::in_threads(kThreads, [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            void *data = GlobalLock(handle);
            ASSERT_EQ(data, shared.data);
            ASSERT_EQ(GlobalHandle(data), handle);
            TavSource src{};
            src.lpSource = &data;
            src.dwMemSize = size;
            HTAV h = tavOpen(nullptr, &src, TAV_READ);
            ASSERT_NE(h, nullptr);
            content.expect_in(h);
            const int32_t at = static_cast<int32_t>(1000 * (t + 1) + round);
            const int32_t end = tavSeek(h, 0, 2);
            ASSERT_EQ(tavSeek(h, end - static_cast<int32_t>(content.raw.size()) + at, 0),
                      end - static_cast<int32_t>(content.raw.size()) + at);
            uint8_t byte = 0;
            ASSERT_EQ(tavRead(h, &byte, 1), 1);
            EXPECT_EQ(byte, content.raw[static_cast<size_t>(at)]);
            tavClose(h);
            GlobalUnlock(handle);
        }
    });
}

} // namespace
