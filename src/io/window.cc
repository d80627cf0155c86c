// The buffer window under tavRead, tavWrite and tavSeek: refilling a file
// stream's window (FillTavIOBuf), writing it back (FlushTavIO), and growing a
// memory stream's block.
//
// A file stream's window holds the file bytes lBufStart .. lBufStart + nLast;
// lFilePos is where the next refill reads. The stdio stream's own position is
// never trusted: each refill seeks to lFilePos and each flush to lBufStart,
// so several records may share one stdio stream. A memory stream's window is
// the caller's block itself (bytes 0 .. nBufMax, data 0 .. nLast).
#include "record.h"

#include <cstdio>

namespace ka::io {

int32_t fill_window(TavIO &t) {
    if (is_memory(t))
        return 0; // nothing lies beyond the block
    if (!t.fp || !t.hBuf)
        return 0; // no stdio stream behind the record: nothing to load
    if (t.bDirty && flush_window(t) == -1)
        t.nError = -1; // the refill goes on and overwrites the unwritten bytes
    if (unxSeek(t.fp, t.lFilePos, SEEK_SET) < 0) {
        t.nError = -1;
        return -1;
    }
    // A read error is a failed refill, not the end of the data; an error
    // left over from an earlier call must not count against this one.
    std::clearerr(t.fp);
    const size_t got = std::fread(block_data(t.hBuf), 1, kWindow, t.fp);
    if (got < size_t{kWindow} && std::ferror(t.fp)) {
        t.nError = -1;
        return -1;
    }
    const int32_t n = static_cast<int32_t>(got);
    t.nPos = 0;
    t.nLast = n - 1;
    t.nBufMax = kWindowMax;
    t.lBufStart = t.lFilePos;
    t.lFilePos += n;
    return n;
}

bool grow_block(TavIO &t, uint64_t size) {
    // The block's highest index must stay a signed 32-bit position.
    if (size == 0 || size > 0x80000000u || !t.hBuf)
        return false;
    HGLOBAL grown = GlobalReAlloc(t.hBuf, static_cast<uint32_t>(size), 0);
    if (!grown)
        return false;
    t.hBuf = grown;
    void *data = GlobalLock(grown);
    if (t.lplpData)
        *t.lplpData = data;
    return true;
}

int32_t flush_window(TavIO &t) {
    if (is_memory(t)) {
        const uint64_t size = uint64_t(int64_t(t.nBufMax) + 1) + t.nGrowBy;
        if (int64_t(t.nBufMax) + 1 + int64_t(t.nGrowBy) <= 0 || !grow_block(t, size))
            return -1;
        t.nBufMax = static_cast<int32_t>(size - 1);
        t.bDirty = 0;
        return 1;
    }
    if (!t.bDirty)
        return 0;
    if (!t.fp || !t.hBuf) {
        t.nError = -1;
        return -1;
    }
    const int64_t p = unxSeek(t.fp, t.lBufStart, SEEK_SET);
    if (p == -1) {
        t.nError = -1;
        return -1;
    }
    const size_t want = static_cast<size_t>(t.nLast) + 1;
    const size_t w = std::fwrite(block_data(t.hBuf), 1, want, t.fp);
    int32_t result;
    if (w < want) {
        // The window stays as it was; a later flush may try again.
        t.nError = -1;
        result = -1;
    } else {
        t.nPos = 0;
        t.nLast = -1;
        t.nBufMax = kWindowMax;
        t.lBufStart = t.lFilePos = static_cast<int32_t>(p + static_cast<int64_t>(w));
        t.bDirty = 0;
        result = static_cast<int32_t>(w);
    }
    measure_length(t);
    return result;
}

} // namespace ka::io

using namespace ka::io;

extern "C" int32_t FillTavIOBuf(HTAV h) {
    if (!h)
        return -1;
    return fill_window(*record(h));
}

extern "C" int32_t FlushTavIO(HTAV h) {
    if (!h)
        return -1;
    TavIO &t = *record(h);
    // Hook and provider streams have no window; their writes are never held.
    if (!is_memory(t) && !t.fp)
        return 0;
    return flush_window(t);
}
