// Copying texts into the fixed text buffers of the setup record.
//
// Every buffer of a FilterSetup holds a NUL-terminated text, and every copy
// into one is cut so that the text and its terminator fit: at most N - 1
// characters for an N-byte buffer. A null source leaves the buffer alone.
#ifndef KA_FILTER_SETUP_TEXT_H
#define KA_FILTER_SETUP_TEXT_H

#include <cstddef>
#include <cstring>
#include <span>

namespace ka::filter {

// Copies src into dst, cut to dst.size() - 1 characters and terminated.
// Returns the number of characters copied.
inline size_t copy_text(std::span<char> dst, const char *src) {
    if (!src || dst.empty())
        return 0;
    const size_t n = strnlen(src, dst.size() - 1);
    std::memcpy(dst.data(), src, n);
    dst[n] = '\0';
    return n;
}

} // namespace ka::filter

#endif
