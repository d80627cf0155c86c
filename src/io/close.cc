// Closing a stream (tavClose) and copying a named file (tavCopy).
//
// tavClose frees the record in every case. A file stream writes its window
// back and closes its stdio stream unless the stream is the caller's; a
// writable memory stream leaves one end marker byte 0xFF after its data, so
// that a later reading open of the block finds where the data end.
#include "doc_routes.h"
#include "stream.h"
#include "window.h"

#include "compat/alloc_fault.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ka::io {
namespace {

constexpr uint8_t kEndMarker = 0xFF;
constexpr int32_t kCopyChunk = 4096;

int32_t close_stream(HTAV h) {
    if (!h)
        return -1;
    TavIO &t = *record_of(h);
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
        const bool settled = settle_held_bytes(h, t);
        const int32_t flushed = flush_window(t);
        if (!t.bNoClose && t.fp)
            result = std::fclose(t.fp);
        if (flushed == -1 || !settled)
            result = -1;
        GlobalFree(t.hBuf);
    }
    GlobalFree(h);
    return result;
}

// A private, writable copy of a name (null stays null); *failed when memory
// ran out.
char *copy_name(const char *name, bool &failed) {
    if (!name)
        return nullptr;
    const size_t n = std::strlen(name) + 1;
    char *copy = static_cast<char *>(ka::compat::heap_malloc(n));
    if (copy)
        std::memcpy(copy, name, n);
    else
        failed = true;
    return copy;
}

// Running out of memory anywhere before the copy starts gives -1 with
// nothing read, nothing left open and no destination made.
int32_t copy_file(const char *from, const char *to) {
    // tavOpen takes writable names (the provider route may clear one), so
    // each open gets a private copy of the caller's constant name.
    bool no_memory = false;
    char *source = copy_name(from, no_memory);
    char *destination = copy_name(to, no_memory);
    HTAV in = no_memory ? nullptr : open_stream(source, nullptr, TAV_READ, &no_memory);
    HTAV out = no_memory ? nullptr : open_stream(destination, nullptr, TAV_CREATE | TAV_WRITE, &no_memory);
    std::free(source);
    std::free(destination);
    if (no_memory) {
        close_stream(in);
        return -1;
    }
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
