// Byte sources of the XBM token reader: a memory span, and a stream handle
// read either out of its buffer window or through tavRead in blocks.
#include "xbm/byte_source.h"

#include "ka_xbm2/compat.h"

#include <cstring>

namespace ka::xbm {

bool SpanSource::fill(const uint8_t *&begin, const uint8_t *&end) {
    const uint8_t *const first = bytes_.data();
    const uint8_t *const last = first + bytes_.size();
    if (begin == nullptr || begin < first || begin > last)
        begin = first;
    end = last;
    return begin < end;
}

StreamSource::StreamSource(HTAV h) : h_(h) {
    if (h_ == nullptr)
        return;
    io_ = static_cast<TavIO *>(GlobalLock(h_));
    if (io_ == nullptr)
        return;
    // File and memory streams keep their bytes in a window that tavRead
    // copies from one by one; reading it in place gives the same bytes and
    // leaves the same position behind. Anything routed elsewhere is read
    // through tavRead.
    const bool routed = io_->lpfnHook != nullptr || io_->lpHookData != nullptr || io_->bDocIO != 0;
    if (!routed && io_->hBuf != nullptr && (io_->lFilePos == -1 || io_->fp != nullptr)) {
        mode_ = Mode::kWindow;
        base_ = static_cast<const uint8_t *>(GlobalLock(io_->hBuf));
        if (base_ == nullptr)
            mode_ = Mode::kNone;
    } else {
        // Bytes read ahead are given back by seeking; a stream that cannot
        // tell its position cannot be sought either, and is read one byte
        // at a time so that nothing is taken from it that the next reader
        // would miss.
        mode_ = Mode::kBlock;
        block_size_ = tavSeek(h_, 0, 1) >= 0 ? kBlockSize : 1;
    }
}

bool StreamSource::fill(const uint8_t *&begin, const uint8_t *&end) {
    switch (mode_) {
    case Mode::kNone:
        return false;
    case Mode::kWindow: {
        if (begin != nullptr)
            io_->nPos = static_cast<int32_t>(begin - base_);
        if (io_->nPos > io_->nLast) {
            // Same refill as tavRead's: 0 is the end of the data, -1 a
            // failure that tavRead would record in nError.
            const int32_t n = FillTavIOBuf(h_);
            if (n <= 0) {
                if (n < 0)
                    io_->nError = -1;
                return false;
            }
            // A refill never moves a file buffer, but take its address again
            // rather than rely on that.
            base_ = static_cast<const uint8_t *>(GlobalLock(io_->hBuf));
            if (base_ == nullptr) {
                mode_ = Mode::kNone;
                return false;
            }
        }
        begin = base_ + io_->nPos;
        end = base_ + io_->nLast + 1;
        return begin < end;
    }
    case Mode::kBlock: {
        int32_t keep = 0;
        if (begin != nullptr && !discard_ && begin >= block_ && begin < block_ + held_) {
            keep = static_cast<int32_t>(block_ + held_ - begin);
            std::memmove(block_, begin, static_cast<size_t>(keep));
        }
        discard_ = false;
        held_ = keep;
        if (held_ == 0) {
            const int32_t n = tavRead(h_, block_, block_size_);
            if (n <= 0)
                return false;
            held_ = n > block_size_ ? block_size_ : n;
        }
        begin = block_;
        end = block_ + held_;
        return true;
    }
    }
    return false;
}

void StreamSource::sync(const uint8_t *at) {
    if (mode_ == Mode::kWindow) {
        if (at != nullptr)
            io_->nPos = static_cast<int32_t>(at - base_);
        return;
    }
    if (mode_ != Mode::kBlock || at == nullptr || at < block_ || at >= block_ + held_)
        return;
    // Give back the bytes read ahead. When the stream cannot seek, they stay
    // here and are handed out next; only the reported position then runs
    // ahead of the reader.
    const int32_t ahead = static_cast<int32_t>(block_ + held_ - at);
    const int32_t here = tavSeek(h_, 0, 1);
    if (here < ahead)
        return;
    if (tavSeek(h_, here - ahead, 0) == here - ahead)
        discard_ = true;
}

} // namespace ka::xbm
