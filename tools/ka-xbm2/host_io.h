// ka-xbm2's host I/O routine: the stream hook protocol over a POSIX file
// descriptor, for imports whose input the host reads itself (escape 81).
//
// The filter asks for its input one byte per call. The routine keeps a
// buffer of its own and reads the descriptor in large blocks: a byte is a
// load out of the buffer, and a position query or a seek inside the buffer
// touches nothing, so a pipe, which cannot seek, still answers them, and its
// bytes are read once.
#ifndef KA_TOOLS_XBM2_HOST_IO_H
#define KA_TOOLS_XBM2_HOST_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace ka::tools::xbm2 {

// The cookie of host_io: the file to open, and its buffer once open.
struct HostFile {
    std::string path;
    int given_fd = -1; // when not -1, opening takes a duplicate of it (standard input) instead of path
    int fd = -1;
    std::vector<char> buffer;
    int64_t base = -1; // the file offset the input starts at: where standard input stood when first opened
    int64_t start = 0; // the input's offset of buffer[0] (counted from base)
    size_t length = 0; // bytes held in the buffer
    size_t at = 0;     // the filter's position is start + at

    // The first bytes read from the file, up to kHeadSize, kept for a look
    // at the header after the import (a pipe cannot be read again).
    static constexpr size_t kHeadSize = 1 << 16;
    std::string head;

    // The bytes given to the filter so far, counted from the start of the
    // file (the filter's position).
    int64_t position() const { return start + static_cast<int64_t>(at); }
    // Whether head holds every byte read from the file, so that the
    // filter has seen nothing else.
    bool head_is_all() const { return static_cast<int64_t>(head.size()) == start + static_cast<int64_t>(length); }
};

// The TavHookProc: TAV_HOOK_OPEN opens path (the result is the cookie),
// TAV_HOOK_READ reads, TAV_HOOK_SEEK seeks (any TAV_SEEK_ origin),
// TAV_HOOK_CLOSE closes, TAV_HOOK_EXISTS tests that a file can be read;
// writing and deleting are refused. The library calls it, so nothing is
// thrown out of it: memory that runs out fails the operation.
intptr_t host_io(void *cookie, int32_t op, void *arg, int32_t count) noexcept;

} // namespace ka::tools::xbm2

#endif
