// Internal view of the stream record behind a stream handle.
//
// A stream handle is a movable block whose data is one TavIO record. The
// record alone carries a stream's whole state (the compound-file code copies
// records and several copies may share one stdio stream or one buffer), so
// nothing here keeps state of its own: every helper reads and writes the
// record's fields. The kind of a stream is told by the record:
//
//   lpfnHook set                         hook stream
//   lpHookData set, no hook              provider stream
//   bDocIO 1, neither of the above       reads and seeks go to docRead/docSeek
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

// The record of a handle. Blocks never move, so the header's data pointer
// is the record; reading it directly keeps the byte fast path short.
inline TavIO *record(HTAV h) { return static_cast<TavIO *>(static_cast<GlobalBlock *>(h)->lpData); }

// The data of a block (a file stream's window, or a memory stream's block).
inline uint8_t *block_data(HGLOBAL h) { return static_cast<uint8_t *>(static_cast<GlobalBlock *>(h)->lpData); }

inline bool is_hook(const TavIO &t) { return t.lpfnHook != nullptr; }
inline bool is_provider(const TavIO &t) { return t.lpfnHook == nullptr && t.lpHookData != nullptr; }
inline bool is_memory(const TavIO &t) { return t.lFilePos == -1; }
inline bool is_writable(const TavIO &t) { return (t.dwFlags & kWritableBits) != 0; }
inline TavProvider *provider_of(const TavIO &t) { return static_cast<TavProvider *>(t.lpHookData); }

// True when reads are served from the record's own buffer window (no hook,
// no provider, no compound-file route).
inline bool is_buffered(const TavIO &t) {
    return (reinterpret_cast<uintptr_t>(t.lpfnHook) | reinterpret_cast<uintptr_t>(t.lpHookData) | t.bDocIO) == 0;
}

// Buffer machinery (window.cc). All take a record known to be buffered.
int32_t fill_window(TavIO &t);
int32_t flush_window(TavIO &t);
// A file stream's refill in two steps, so that a caller may load a window
// straight into its own memory: load_window reads up to 12288 bytes at
// lFilePos into dst (-1 on failure, nError then -1) and changes no window
// field; commit_fill then moves the window over the n bytes loaded.
int32_t load_window(TavIO &t, uint8_t *dst);
void commit_fill(TavIO &t, int32_t n);
// A file stream's flush of n bytes taken from src (the window's own bytes,
// or the same bytes still in a caller's memory): writes them at lBufStart,
// empties the window after them and measures the file again. Returns the
// bytes written, or -1 (the window fields then stay as they were).
int32_t store_window(TavIO &t, const uint8_t *src, int32_t n);
// Files that tavOpen opened by name (not the standard streams) belong to
// the library alone: their window moves by reading and writing at offsets
// (pread, pwrite) rather than through stdio. read_at reads up to n bytes at
// `at` (short only at the end of the file; `failed` on an error), write_at
// writes n bytes at `at` and returns how many were written (-1 for a
// negative offset), measure_file sets lSize to the file's length.
bool private_file(const TavIO &t);
int64_t read_at(TavIO &t, uint8_t *dst, size_t n, int64_t at, bool &failed);
int64_t write_at(TavIO &t, const uint8_t *src, size_t n, int64_t at);
// write_at of the an bytes at a followed by the bn bytes at b (bn > 0).
int64_t write_at2(TavIO &t, const uint8_t *a, size_t an, const uint8_t *b, size_t bn, int64_t at);
void measure_file(TavIO &t);
// Grows a memory stream's block to `size` bytes, keeping its data, and
// points hBuf and the caller's variable at the new block. False when the
// block could not be grown (it then stays as it was).
bool grow_block(TavIO &t, uint64_t size);
// Measures a file stream's length into lSize, keeping the stdio position.
void measure_length(TavIO &t);

// tavOpen (open.cc); when it returns null, *out_of_memory (if given) says
// whether a memory request failed.
HTAV open_stream(char *name, TavSource *src, uint32_t flags, bool *out_of_memory);

// Byte transfer (transfer.cc); the exported functions are thin wrappers.
int32_t read_bytes(HTAV h, void *buf, int32_t n);
int32_t write_bytes(HTAV h, const void *buf, int32_t n);
int32_t seek_stream(HTAV h, int32_t offset, int32_t origin);

// Typed values (typed.cc): n items of the kind at any address, converted
// between the stream's byte order and the program's values.
enum class Value { Short, Long, Float, Double };
int32_t read_values(HTAV h, void *dst, uint32_t n, Value kind);
int32_t write_values(HTAV h, const void *src, uint32_t n, Value kind);

} // namespace ka::io

#endif
