// The out-of-line byte calls that bound the byte benchmarks: the shape of
// tavRead and tavWrite with the least work a buffered byte needs (an end
// test, one byte moved, one position advanced). Kept in a file of their own
// and called through pointers, as the library's functions are.
#include "stream_api.h"

namespace ka_bench {

int32_t ring_read(HTAV h, void *buf, int32_t) {
    ByteRing &r = *reinterpret_cast<ByteRing *>(h);
    if (r.left == 0)
        return 0;
    --r.left;
    *static_cast<uint8_t *>(buf) = r.bytes[r.pos];
    r.pos = (r.pos + 1) % sizeof r.bytes;
    return 1;
}

int32_t ring_write(HTAV h, const void *buf, int32_t) {
    ByteRing &r = *reinterpret_cast<ByteRing *>(h);
    if (r.left == 0)
        return 0;
    --r.left;
    r.bytes[r.pos] = *static_cast<const uint8_t *>(buf);
    r.pos = (r.pos + 1) % sizeof r.bytes;
    return 1;
}

StreamApi ring_api() {
    StreamApi api;
    api.read = ring_read;
    api.write = ring_write;
    return api;
}

} // namespace ka_bench
