// The out-of-line byte calls that bound the byte benchmarks (stream_api.h):
// the shape of tavRead and tavWrite with the least work a buffered byte
// needs, and the same system calls as the stream layer's 12288-byte window
// when a file is given. Kept in a file of their own and called through
// pointers, as the library's functions are.
#include "stream_api.h"

#include <algorithm>
#include <unistd.h>

namespace ka_bench {
namespace {

ByteWindow &window_of(HTAV h) { return *reinterpret_cast<ByteWindow *>(h); }

__attribute__((noinline)) bool refill(ByteWindow &w) {
    w.pos = 0;
    if (w.fd < 0) {
        w.end = static_cast<uint32_t>(std::min<uint64_t>(w.left, sizeof w.bytes));
        w.left -= w.end;
        return w.end > 0;
    }
    const ssize_t n = ::pread(w.fd, w.bytes, sizeof w.bytes, w.at);
    w.end = n > 0 ? static_cast<uint32_t>(n) : 0;
    w.at += w.end;
    return w.end > 0;
}

} // namespace

__attribute__((noinline)) bool window_flush(ByteWindow &w) {
    const bool ok = w.fd < 0 || ::pwrite(w.fd, w.bytes, w.pos, w.at) == static_cast<ssize_t>(w.pos);
    w.at += w.pos;
    w.pos = 0;
    return ok;
}

int32_t window_read(HTAV h, void *buf, int32_t) {
    ByteWindow &w = window_of(h);
    if (w.pos == w.end && !refill(w))
        return 0;
    *static_cast<uint8_t *>(buf) = w.bytes[w.pos++];
    return 1;
}

int32_t window_write(HTAV h, const void *buf, int32_t) {
    ByteWindow &w = window_of(h);
    if (w.pos == sizeof w.bytes && !window_flush(w))
        return 0;
    w.bytes[w.pos++] = *static_cast<const uint8_t *>(buf);
    return 1;
}

StreamApi window_api() {
    StreamApi api;
    api.read = window_read;
    api.write = window_write;
    return api;
}

} // namespace ka_bench
