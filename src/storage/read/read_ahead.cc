// The read-ahead of a record (read_ahead.h): its buffer, and the seek and
// read through the record's window that docRead makes for a short run of a
// stream, with the window refilled from the read-ahead where it can be.
//
// A refill from the file at position W loads min(12288, bytes the file holds
// from W) into the window and sets nPos 0, nLast to the count less one,
// lBufStart W and lFilePos W plus the count. A refill from the read-ahead
// gives the same whenever the read-ahead holds the 12288 bytes from W, or
// holds every byte from W to where the file now ends. A fetch of the
// read-ahead is itself a read of the file now; bytes held from before are
// first cut to the file's present length. (A call of fewer bytes than a
// window makes one refill, two only where the file ends, so the length is
// measured once for each call that needs a refill.)
#include "read_ahead.h"

#include "compat/alloc_fault.h"
#include "io/window.h"
#include "storage/records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace ka::storage {

namespace {

// The length of the container file now; -1 when it is not a regular file.
int64_t file_length(const TavIO &t) { return io::regular_file_length(fileno(t.fp)); }

} // namespace

uint32_t through_window(HTAV h, uint32_t pos, uint8_t *dst, uint32_t len) {
    if (tavSeek(h, static_cast<int32_t>(pos), 0) < 0)
        return 0;
    const int32_t got = tavRead(h, dst, static_cast<int32_t>(len));
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

ReadAhead &ReadAhead::operator=(ReadAhead &&other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        capacity_ = other.capacity_;
        start_ = other.start_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.capacity_ = other.length_ = 0;
    }
    return *this;
}

void ReadAhead::cut_at(int64_t at) {
    if (at < end())
        length_ = static_cast<uint32_t>(std::max<int64_t>(at - start_, 0));
}

void ReadAhead::release() noexcept {
    std::free(data_);
    data_ = nullptr;
    capacity_ = length_ = 0;
    start_ = 0;
}

bool ReadAhead::fetch(TavIO &t, int64_t at, uint32_t n) {
    length_ = 0;
    if (capacity_ < n) {
        release();
        data_ = static_cast<uint8_t *>(compat::heap_malloc(n));
        if (!data_)
            return false;
        capacity_ = n;
    }
    // Whatever stdio holds for the stream goes out first, as before a seek.
    std::fflush(t.fp);
    bool failed = false;
    const int64_t got = io::read_at(t, data_, n, at, failed);
    if (failed)
        return false;
    start_ = at;
    length_ = static_cast<uint32_t>(got);
    return true;
}

bool AheadCall::holds(TavIO &t, int64_t at, uint32_t want) {
    if (at < ahead_.start() || at > ahead_.end())
        return false;
    // Fetched before: the file may have been cut since. The file is a
    // regular one (the read-ahead holds bytes); one the library opened by
    // name is asked the cheaper way.
    const int64_t length = ownRegularFile_ ? io::own_file_length(t) : file_length(t);
    if (length < 0)
        return false;
    ahead_.cut_at(length);
    return at <= ahead_.end() && (at + want <= ahead_.end() || length <= ahead_.end());
}

bool AheadCall::fetch_ahead(TavIO &t, int64_t at, uint32_t want, StreamRun &run) {
    // Only a regular file's bytes are read ahead: a caller's stdio stream
    // may have been pointed at another file since the last fetch.
    if (!ownRegularFile_ && file_length(t) < 0)
        return false;
    // The window's bytes at least, and as many of the stream's following
    // bytes as lie on one after the other in the file.
    const uint32_t room = static_cast<uint32_t>(std::min<int64_t>(0x7FFFFFFF - at, limit_));
    const uint32_t n = std::max(want, run.bytes_from(static_cast<uint32_t>(at), room));
    return ahead_.fetch(t, at, n);
}

bool AheadCall::refill(TavIO &t, int64_t at, StreamRun &run) {
    const uint32_t want = io::refill_size(at);
    if (!holds(t, at, want) && !(sequential_ && fetch_ahead(t, at, want, run)))
        return false;
    const auto got = static_cast<uint32_t>(std::min<int64_t>(want, ahead_.end() - at));
    std::memcpy(io::block_data(t.hBuf), ahead_.bytes_at(at), got);
    t.lFilePos = static_cast<int32_t>(at);
    io::commit_fill(t, static_cast<int32_t>(got));
    return true;
}

uint32_t AheadCall::fetch(HTAV h, TavIO &t, uint32_t pos, uint8_t *dst, uint32_t len, StreamRun &run) {
    // The seek: refused beyond the length measured at open (the record is
    // not writable), inside the window only nPos moves, elsewhere a refill.
    if (static_cast<int64_t>(pos) > t.lSize)
        return through_window(h, pos, dst, len);
    const int64_t at = pos;
    if (at >= t.lBufStart && at <= int64_t{t.lBufStart} + t.nLast)
        t.nPos = static_cast<int32_t>(pos - t.lBufStart);
    else if (!refill(t, pos, run))
        return through_window(h, pos, dst, len);

    // The read: what the window holds, then a refill, until len bytes came
    // or the file ended.
    uint32_t copied = 0;
    for (;;) {
        const auto k = static_cast<uint32_t>(std::min<int64_t>(int64_t{t.nLast} - t.nPos + 1, len - copied));
        std::memcpy(dst + copied, io::block_data(t.hBuf) + t.nPos, k);
        t.nPos += static_cast<int32_t>(k);
        copied += k;
        if (copied == len)
            return copied;
        if (!refill(t, t.lFilePos, run)) {
            // The file itself refills the window from here, as tavRead would.
            const int32_t got = tavRead(h, dst + copied, static_cast<int32_t>(len - copied));
            return got < 0 ? 0 : copied + static_cast<uint32_t>(got);
        }
        if (t.nLast < 0)
            return copied; // nothing more in the file
    }
}

} // namespace ka::storage
