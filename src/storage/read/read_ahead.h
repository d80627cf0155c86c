// A record's read-ahead: container bytes fetched with one large read ahead
// of a stream's sequential small reads, from which docRead then refills the
// record's 12288-byte window instead of reading the file again
// (read_entry.cc).
//
// Nothing a caller can see changes. A refill from the read-ahead copies into
// the window exactly the bytes a refill from the file would load there and
// moves the window fields as that refill would; the read goes on through the
// window as before. Whatever the read-ahead cannot serve (its buffer could
// not be had, a read failed, the container is not a regular file, a read
// that jumps elsewhere) goes the ordinary way, from the file, with the
// results and errors that way gives.
//
// Files that change while they are read. The bytes held are the file's bytes
// at the moment they were fetched, as the window's are. Before a refill is
// served from bytes held, the file is measured: bytes past its present end
// are dropped, so a file cut between two reads ends the read exactly where a
// read without read-ahead ends it, and a file that grew is read on from the
// file. Bytes rewritten in place after they were fetched are not seen: the
// read hands over what the file held when they were read, up to one
// read-ahead (kReadAheadBytes) beyond the window.
#ifndef KA_STORAGE_READ_READ_AHEAD_H
#define KA_STORAGE_READ_READ_AHEAD_H

#include "io/record.h"

#include "ka_xbm2/io.h"

#include <cstdint>
#include <cstring>

namespace ka::storage {

// The most one refill of the read-ahead fetches: a few hundred sectors, so
// that the bytes stay in the processor's caches until the window takes them.
constexpr uint32_t kReadAheadBytes = 256 * 1024;

// The bytes of the container file from start() to end(), in a buffer of the
// plain heap that the record's place in the reader's state owns (freed with
// the place, when the record is closed or the state goes). The buffer is as
// large as the largest fetch: at most kReadAheadBytes, and no more than the
// window and the stream's own sectors after it, so a short stream keeps a
// short one.
class ReadAhead {
public:
    ReadAhead() = default;
    ~ReadAhead() { release(); }
    ReadAhead(ReadAhead &&other) noexcept { *this = static_cast<ReadAhead &&>(other); }
    ReadAhead &operator=(ReadAhead &&other) noexcept;
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    int64_t start() const { return start_; }
    int64_t end() const { return start_ + length_; }
    const uint8_t *bytes_at(int64_t at) const { return data_ + (at - start_); }
    // Forgets the bytes at and after file position `at`.
    void cut_at(int64_t at);
    // Forgets every byte and frees the buffer.
    void release() noexcept;
    // Reads up to n bytes at file position `at` of the record's container
    // (fewer only where the file ends) into the buffer, made or grown to n
    // bytes first. False when the buffer cannot be had or the read fails:
    // nothing is held then.
    bool fetch(TavIO &t, int64_t at, uint32_t n);

private:
    uint8_t *data_ = nullptr;
    uint32_t capacity_ = 0;
    int64_t start_ = 0;
    uint32_t length_ = 0;
};

// How far the stream's sectors run on one after the other in the file: the
// bytes of the stream that follow file position `at` without a gap (at is a
// position the current read is about to load).
class StreamRun {
public:
    virtual uint32_t bytes_from(uint32_t at, uint32_t most) = 0;

protected:
    ~StreamRun() = default;
};

// The ordinary seek and read of len bytes at file position pos through the
// record's window (tavSeek, then tavRead): the count delivered, 0 when the
// seek or a refill fails.
uint32_t through_window(HTAV h, uint32_t pos, uint8_t *dst, uint32_t len);

// What tavSeek(h, pos, 0) and then tavRead(h, dst, len) on the record give
// when its window holds all len bytes at file position pos (len > 0): they
// are copied and nPos moves past them. False, having done nothing, when the
// window does not hold them all.
inline bool read_from_window(TavIO &t, uint32_t pos, uint8_t *dst, uint32_t len) {
    // The seek stays inside the window (and within the length measured at
    // open), and the read ends there.
    const int64_t at = pos;
    if (at > t.lSize || at < t.lBufStart || at + len > int64_t{t.lBufStart} + t.nLast + 1)
        return false;
    t.nPos = static_cast<int32_t>(at - t.lBufStart);
    std::memcpy(dst, io::block_data(t.hBuf) + t.nPos, len);
    t.nPos += static_cast<int32_t>(len);
    return true;
}

// One docRead call's use of the record's read-ahead.
class AheadCall {
public:
    // `sequential`: the call goes on where the record's last read ended, so
    // the read-ahead may be fetched anew; otherwise only what it holds
    // serves. `limit` is the most one fetch takes. `ownRegularFile`: the
    // container is a regular file tavOpen opened by name
    // (ReadState::ownRegularFile, io::own_file_length).
    AheadCall(ReadAhead &ahead, bool sequential, uint32_t limit, bool ownRegularFile)
        : ahead_(ahead), sequential_(sequential), ownRegularFile_(ownRegularFile), limit_(limit) {}

    // What tavSeek(h, pos, 0) and then tavRead(h, dst, len) on the record
    // give, len being below a window: the count delivered (0 when the seek
    // or a refill fails). Refills come from the read-ahead where it can
    // serve them, the rest from the file.
    uint32_t fetch(HTAV h, TavIO &t, uint32_t pos, uint8_t *dst, uint32_t len, StreamRun &run);

private:
    bool refill(TavIO &t, int64_t at, StreamRun &run);
    bool holds(TavIO &t, int64_t at, uint32_t want);
    bool fetch_ahead(TavIO &t, int64_t at, uint32_t want, StreamRun &run);

    ReadAhead &ahead_;
    bool sequential_;
    bool ownRegularFile_;
    uint32_t limit_;
};

} // namespace ka::storage

#endif
