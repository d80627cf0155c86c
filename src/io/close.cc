// Closing a stream (tavClose) and copying a named file (tavCopy).
//
// tavClose frees the record in every case. A file stream writes its window
// back and closes its stdio stream unless the stream is the caller's; a
// writable memory stream leaves one end marker byte 0xFF after its data, so
// that a later reading open of the block finds where the data end.
#include "record.h"

#include <cstdio>
#include <string>

namespace ka::io {
namespace {

constexpr uint8_t kEndMarker = 0xFF;
constexpr int32_t kCopyChunk = 4096;

int32_t close_stream(HTAV h) {
    if (!h)
        return -1;
    TavIO &t = *record(h);
    int32_t result = 0;
    if (t.lpfnHook) {
        t.lpfnHook(t.lpHookData, TAV_HOOK_CLOSE, nullptr, 0); // its answer is not used
    } else if (t.lpHookData) {
        TavProvider *p = provider_of(t);
        p->pfnClose(p);
    } else if (is_memory(t)) {
        if (is_writable(t)) {
            seek_stream(h, 0, SEEK_END);
            result = write_bytes(h, &kEndMarker, 1) > 0 ? 0 : -1;
        }
        // The block stays the caller's; *lplpData holds its data pointer.
    } else {
        const int32_t flushed = flush_window(t);
        if (!t.bNoClose && t.fp)
            result = std::fclose(t.fp);
        if (flushed == -1)
            result = -1;
        GlobalFree(t.hBuf);
    }
    GlobalFree(h);
    return result;
}

int32_t copy_file(const char *from, const char *to) {
    // tavOpen takes writable names (the provider route may clear one), so
    // each open gets a private copy of the caller's constant name.
    std::string source = from ? from : "", destination = to ? to : "";
    HTAV in = tavOpen(from ? source.data() : nullptr, nullptr, TAV_READ);
    HTAV out = tavOpen(to ? destination.data() : nullptr, nullptr, TAV_CREATE | TAV_WRITE);
    int64_t read_total = 0, written_total = 0;
    uint8_t chunk[kCopyChunk];
    for (;;) {
        const int32_t got = read_bytes(in, chunk, kCopyChunk);
        if (got <= 0)
            break;
        read_total += got;
        written_total += write_bytes(out, chunk, got);
    }
    close_stream(out);
    close_stream(in);
    return static_cast<int32_t>(written_total - read_total);
}

} // namespace
} // namespace ka::io

using namespace ka::io;

extern "C" int32_t tavClose(HTAV h) { return close_stream(h); }

extern "C" int32_t tavCopy(const char *from, const char *to) { return copy_file(from, to); }
