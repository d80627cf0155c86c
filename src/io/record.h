// The stream record behind a stream handle, as the library's own code sees
// it: the fixed layout, the constants of its blocks and window, the one way
// from a handle to its record, and what tells the kinds of stream apart. The
// stream layer and the compound-file code share this view.
//
// A stream handle is a movable block whose data is one TavIO record. The
// record alone carries a stream's whole state (the compound-file code copies
// records and several copies may share one stdio stream or one buffer), so
// nothing here keeps state of its own: every helper reads and writes the
// record's fields. The kind of a stream is told by the record:
//
//   lpfnHook set                         hook stream
//   lpHookData set, no hook              provider stream
//   bDocIO 1, neither of the above       reads and seeks take the compound-
//                                        file routes (doc_routes.h)
//   lFilePos == -1                       memory stream (hBuf is the caller's block)
//   otherwise                            file stream (fp and its 12288-byte hBuf)
#ifndef KA_IO_RECORD_H
#define KA_IO_RECORD_H

#include "ka_xbm2/compat.h"
#include "ka_xbm2/io.h"

#include <cstddef>
#include <cstdint>

namespace ka::io {

static_assert(sizeof(void *) == 8, "the record layout is fixed for LP64");
static_assert(offsetof(TavIO, fp) == 0);
static_assert(offsetof(TavIO, hBuf) == 8);
static_assert(offsetof(TavIO, lplpData) == 16);
static_assert(offsetof(TavIO, nPos) == 24);
static_assert(offsetof(TavIO, nLast) == 28);
static_assert(offsetof(TavIO, nBufMax) == 32);
static_assert(offsetof(TavIO, lBufStart) == 36);
static_assert(offsetof(TavIO, lFilePos) == 40);
static_assert(offsetof(TavIO, bDirty) == 44);
static_assert(offsetof(TavIO, nGrowBy) == 48);
static_assert(offsetof(TavIO, lSize) == 52);
static_assert(offsetof(TavIO, hWriteBuf) == 56);
static_assert(offsetof(TavIO, lpfnHook) == 64);
static_assert(offsetof(TavIO, lpHookData) == 72);
static_assert(offsetof(TavIO, dwFlags) == 80);
static_assert(offsetof(TavIO, bNoClose) == 84);
static_assert(offsetof(TavIO, nError) == 88);
static_assert(offsetof(TavIO, nByteOrder) == 92);
static_assert(offsetof(TavIO, nFloatFormat) == 94);
static_assert(offsetof(TavIO, nLineFormat) == 96);
static_assert(offsetof(TavIO, lpHeader) == 104);
static_assert(offsetof(TavIO, bNamed) == 112);
static_assert(offsetof(TavIO, bDocIO) == 124);
static_assert(offsetof(TavIO, lplpFAT) == 136);
static_assert(offsetof(TavIO, hDoc) == 176);
static_assert(offsetof(TavIO, hContainer) == 216);
static_assert(sizeof(TavIO) == 224);

// Size of a file stream's buffer window, and its highest index.
constexpr int32_t kWindow = TAV_FILE_BUFFER;
constexpr int32_t kWindowMax = kWindow - 1;
// Flags given to GlobalAlloc for records and buffers.
constexpr uint32_t kBlockFlags = 0x42;
// Open-flag bits that make a stream writable.
constexpr uint32_t kWritableBits = TAV_WRITE | TAV_UPDATE;

// The record of a handle; null for a null handle. Blocks never move, so the
// header's data pointer is the record; reading it directly keeps the byte
// fast path short. Every record the library makes is locked once when it is
// made, so its block's back-offset byte is set (GlobalHandle finds it).
inline TavIO *record_of(HTAV h) { return h ? static_cast<TavIO *>(static_cast<GlobalBlock *>(h)->lpData) : nullptr; }

// The data of a block (a file stream's window, or a memory stream's block).
inline uint8_t *block_data(HGLOBAL h) { return static_cast<uint8_t *>(static_cast<GlobalBlock *>(h)->lpData); }

inline bool is_hook(const TavIO &t) { return t.lpfnHook != nullptr; }
inline bool is_provider(const TavIO &t) { return t.lpfnHook == nullptr && t.lpHookData != nullptr; }
inline bool is_memory(const TavIO &t) { return t.lFilePos == -1; }
inline bool is_writable(const TavIO &t) { return (t.dwFlags & kWritableBits) != 0; }
inline TavProvider *provider_of(const TavIO &t) { return static_cast<TavProvider *>(t.lpHookData); }
// A stream that reads through its own buffer window from a stdio stream.
inline bool is_file_stream(const TavIO &t) {
    return t.lpfnHook == nullptr && t.lpHookData == nullptr && !is_memory(t) && t.fp != nullptr;
}

// True when reads are served from the record's own buffer window (no hook,
// no provider, no compound-file route).
inline bool is_buffered(const TavIO &t) {
    return (reinterpret_cast<uintptr_t>(t.lpfnHook) | reinterpret_cast<uintptr_t>(t.lpHookData) | t.bDocIO) == 0;
}

// Reads up to n bytes at file offset `at` of the stdio stream's file
// descriptor, past stdio's own buffer (pread), continuing short and
// interrupted reads; short only at the end of the file. `failed` tells a
// read error (or a negative offset) apart from the end. Changes no field of
// the record (window.cc).
int64_t read_at(TavIO &t, uint8_t *dst, size_t n, int64_t at, bool &failed);

} // namespace ka::io

#endif
