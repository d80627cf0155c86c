// A FileInfo record for the file-information tests: a declared size inside
// 80 bytes of 0xAA, so that a test sees every byte the query writes and
// every byte it leaves alone.
#ifndef KA_TESTS_XBM_INFO_RECORD_H
#define KA_TESTS_XBM_INFO_RECORD_H

#include "ka_xbm2/xbm.h"

#include <cstdint>
#include <cstring>

namespace ka_test {

struct InfoRecord {
    alignas(8) uint8_t bytes[80];
    explicit InfoRecord(int32_t size) {
        std::memset(bytes, 0xAA, sizeof bytes);
        std::memcpy(bytes, &size, 4);
    }
    FileInfo *info() { return reinterpret_cast<FileInfo *>(bytes); }
    int32_t i32(size_t off) const {
        int32_t v;
        std::memcpy(&v, bytes + off, 4);
        return v;
    }
    // True when every byte after the size field, up to `size`, is 0.
    bool cleared(size_t size) const {
        for (size_t i = 4; i < size; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    }
};

} // namespace ka_test

#endif
