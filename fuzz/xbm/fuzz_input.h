// Shared helper of the XBM fuzz targets: the fuzzer's bytes as the host's
// movable memory block, the way a host hands a whole input file to the
// filter (followed by the end marker that memory input expects). Inputs of
// more than 1 MiB are not taken: they add nothing a smaller one cannot
// reach and only slow the run.
#ifndef KA_FUZZ_XBM_FUZZ_INPUT_H
#define KA_FUZZ_XBM_FUZZ_INPUT_H

#include "ka_xbm2/compat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ka_fuzz {

constexpr size_t kMaxInput = size_t{1} << 20;

// handle() is null when the input is too large or the block cannot be made;
// the target then skips the input.
class InputBlock {
public:
    InputBlock(const uint8_t *data, size_t size) {
        if (size > kMaxInput)
            return;
        handle_ = GlobalAlloc(0x42, static_cast<uint32_t>(size + 1));
        if (handle_ == nullptr)
            return;
        char *d = static_cast<char *>(GlobalLock(handle_));
        if (size)
            std::memcpy(d, data, size);
        d[size] = '\xff';
    }
    ~InputBlock() {
        if (handle_ != nullptr)
            GlobalFree(handle_);
    }
    InputBlock(const InputBlock &) = delete;
    InputBlock &operator=(const InputBlock &) = delete;
    HGLOBAL handle() const { return handle_; }

private:
    HGLOBAL handle_ = nullptr;
};

} // namespace ka_fuzz

#endif
