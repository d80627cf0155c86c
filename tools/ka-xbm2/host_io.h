// ka-xbm2's host I/O routine: the stream hook protocol over a POSIX file
// descriptor, for imports whose input the host reads itself (escape 81).
//
// The filter asks for the header one byte per call and for the rows in
// blocks, seeking back over what a row leaves unread. The routine keeps a
// buffer of its own and reads the descriptor in large blocks: a single byte
// or a block is a copy out of the buffer, and a position query or a seek
// inside the buffer touches nothing, so a pipe, which cannot seek, still
// answers them, and its bytes are read once.
#ifndef KA_TOOLS_XBM2_HOST_IO_H
#define KA_TOOLS_XBM2_HOST_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace ka::tools::xbm2 {

// The cookie of host_io: the file to open, and its buffer once open.
struct HostFile {
    std::string path;
    int fd = -1;
    std::vector<char> buffer;
    int64_t start = 0; // file offset of buffer[0]
    size_t length = 0; // bytes held in the buffer
    size_t at = 0;     // the filter's position is start + at
};

// The TavHookProc: operation 1 opens path (the result is the cookie), 2
// reads, 4 seeks (origin 0, 1 or 2), 5 closes, 6 tests that a file can be
// read; writing and deleting are refused.
intptr_t host_io(void *cookie, int32_t op, void *arg, int32_t count);

} // namespace ka::tools::xbm2

#endif
