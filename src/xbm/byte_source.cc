// Byte sources of the XBM token reader: a memory span, and a stream handle
// read either out of its buffer window or through tavRead a byte at a time.
#include "xbm/byte_source.h"

#include "ka_xbm2/compat.h"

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
    // through tavRead, one byte per call.
    const bool routed = io_->lpfnHook != nullptr || io_->lpHookData != nullptr || io_->bDocIO != 0;
    if (!routed && io_->hBuf != nullptr && (io_->lFilePos == -1 || io_->fp != nullptr)) {
        mode_ = Mode::kWindow;
        base_ = static_cast<const uint8_t *>(GlobalLock(io_->hBuf));
        if (base_ == nullptr)
            mode_ = Mode::kNone;
    } else {
        mode_ = Mode::kRouted;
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
    case Mode::kRouted: {
        // The reader stands on byte_ when it has not consumed it: that byte
        // is handed out again, unless it went back to the stream.
        const bool unconsumed = begin == &byte_ && !given_back_;
        given_back_ = false;
        if (!unconsumed && tavRead(h_, &byte_, 1) != 1)
            return false;
        begin = &byte_;
        end = &byte_ + 1;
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
    // A byte read but not consumed goes back, so that the stream stands
    // just after the last byte consumed. A stream that cannot seek keeps it
    // here, and it is handed out next.
    if (mode_ == Mode::kRouted && at == &byte_ && !given_back_ && tavSeek(h_, -1, 1) >= 0)
        given_back_ = true;
}

} // namespace ka::xbm
