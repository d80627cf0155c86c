// Shared helpers of the stream fuzz targets: a memory stream over the
// fuzzer's bytes, and a writable memory stream to write into.
#ifndef KA_FUZZ_IO_FUZZ_STREAM_H
#define KA_FUZZ_IO_FUZZ_STREAM_H

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ka_fuzz {

// Aborts so that the fuzzer records the input as a finding, naming the
// failed check's line.
inline void check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

// A movable block holding data followed by the end marker, and a reading
// memory stream on it; the stream's data are exactly the given bytes.
class MemoryInput {
public:
    MemoryInput(const uint8_t *data, size_t size) {
        block_ = GlobalAlloc(0x42, static_cast<uint32_t>(size + 1));
        ptr_ = GlobalLock(block_);
        if (size)
            std::memcpy(ptr_, data, size);
        static_cast<uint8_t *>(ptr_)[size] = 0xFF;
        TavSource src{};
        src.lpSource = &ptr_;
        src.dwMemSize = static_cast<uint32_t>(size + 1);
        src.fp = reinterpret_cast<FILE *>(-1);
        h_ = tavOpen(nullptr, &src, TAV_READ);
    }
    ~MemoryInput() {
        tavClose(h_);
        GlobalFree(GlobalHandle(ptr_));
    }
    HTAV handle() const { return h_; }

private:
    HGLOBAL block_;
    void *ptr_;
    HTAV h_;
};

// An empty writable memory stream that grows as it is written.
class MemoryOutput {
public:
    MemoryOutput() {
        ptr_ = GlobalLock(GlobalAlloc(0x42, 64));
        TavSource src{};
        src.lpSource = &ptr_;
        src.dwMemSize = 64;
        src.dwGrowBy = 64 * 1024;
        src.fp = reinterpret_cast<FILE *>(-1);
        h_ = tavOpen(nullptr, &src, TAV_CREATE | TAV_WRITE);
    }
    ~MemoryOutput() {
        tavClose(h_);
        GlobalFree(GlobalHandle(ptr_));
    }
    HTAV handle() const { return h_; }

private:
    void *ptr_;
    HTAV h_;
};

} // namespace ka_fuzz

#endif
