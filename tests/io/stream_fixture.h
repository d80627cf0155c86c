// Shared helpers of the stream tests: a scratch directory, whole-file reads
// and writes, a view of a handle's record, and movable memory blocks.
#ifndef KA_TESTS_IO_STREAM_FIXTURE_H
#define KA_TESTS_IO_STREAM_FIXTURE_H

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ka_test {

using Bytes = std::vector<uint8_t>;

inline TavIO &rec(HTAV h) { return *static_cast<TavIO *>(GlobalLock(h)); }

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A fresh scratch directory per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<TempDir>("ka_io_test");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }

    // Path of a file in the scratch directory, as a writable C string.
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    static void write_file(const std::string &p, const Bytes &data) { write_whole(p, data); }
    static Bytes read_file(const std::string &p) { return read_bytes(p); }
    static int64_t file_size(const std::string &p) {
        std::error_code ec;
        auto n = std::filesystem::file_size(p, ec);
        return ec ? -1 : static_cast<int64_t>(n);
    }

    static HTAV open_file(const std::string &p, uint32_t flags) {
        std::string name = p;
        return tavOpen(name.data(), nullptr, flags);
    }

    std::unique_ptr<TempDir> scratch_;
    std::filesystem::path dir_;
};

// A locked movable block and the variable holding its data pointer, as a
// host hands them to a memory stream.
struct MemBlock {
    explicit MemBlock(const Bytes &init, uint32_t size = 0) {
        const uint32_t n = size ? size : static_cast<uint32_t>(init.size());
        h = GlobalAlloc(0x42, n);
        data = GlobalLock(h);
        std::copy(init.begin(), init.end(), static_cast<uint8_t *>(data));
        src.lpSource = &data;
        src.dwMemSize = n;
        src.fp = reinterpret_cast<FILE *>(-1);
    }
    ~MemBlock() { GlobalFree(GlobalHandle(data)); }
    HTAV open(uint32_t flags, uint32_t grow = 64) {
        src.dwGrowBy = grow;
        return tavOpen(nullptr, &src, flags);
    }
    uint8_t *bytes() const { return static_cast<uint8_t *>(data); }
    Bytes contents() const { return Bytes(bytes(), bytes() + GlobalSize(GlobalHandle(data))); }

    HGLOBAL h;
    void *data;
    TavSource src{};
};

// A memory stream for reading exactly `data` (an end marker follows it).
struct MemReader {
    explicit MemReader(const Bytes &data) : block(with_marker(data)) { h = block.open(TAV_READ); }
    ~MemReader() { tavClose(h); }
    static Bytes with_marker(Bytes d) {
        d.push_back(0xFF);
        return d;
    }
    MemBlock block;
    HTAV h;
};

// A writable memory stream; written() is what the stream's data hold.
struct MemWriter {
    MemWriter() : block(Bytes{}, 16) { h = block.open(TAV_CREATE | TAV_WRITE, 64); }
    ~MemWriter() { GlobalFree(h); }
    Bytes written() const {
        const TavIO &t = *static_cast<TavIO *>(GlobalLock(h));
        return Bytes(block.bytes(), block.bytes() + (t.nLast + 1));
    }
    MemBlock block;
    HTAV h;
};

inline Bytes read_all(HTAV h, int32_t chunk = 7) {
    Bytes out;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    int32_t n;
    while ((n = tavRead(h, buf.data(), chunk)) > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

inline Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 31 + seed) % 251 + 1);
    return b;
}

} // namespace ka_test

#endif
