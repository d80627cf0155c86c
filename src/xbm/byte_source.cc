// Byte sources of the XBM token reader: a memory span, and a stream handle
// read either out of its buffer window or through tavRead a byte at a time.
#include "xbm/byte_source.h"

#include "io/record.h"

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
    io_ = io::record_of(h_);
    if (io_ == nullptr)
        return;
    // File and memory streams keep their bytes in a window that tavRead
    // copies from one by one; reading it in place gives the same bytes and
    // leaves the same position behind. Anything routed elsewhere is read
    // through tavRead.
    if (!io::is_buffered(*io_))
        mode_ = Mode::kRouted;
    else if (io_->hBuf != nullptr && (io::is_memory(*io_) || io_->fp != nullptr))
        mode_ = Mode::kWindow;
}

bool StreamSource::fill(const uint8_t *&begin, const uint8_t *&end) {
    const bool synced = synced_;
    synced_ = false;
    switch (mode_) {
    case Mode::kNone:
        return false;
    case Mode::kWindow:
        // After a sync the stream may have been moved by others: its own
        // read index says where reading goes on, not the reader's pointer.
        if (synced)
            begin = nullptr;
        return fill_window(begin, end);
    case Mode::kRouted:
        if (synced && kept_) {
            // The byte that could not go back to the stream comes first.
            begin = &byte_;
            end = &byte_ + 1;
            kept_ = false;
            return true;
        }
        return fill_routed(begin, end);
    }
    return false;
}

bool StreamSource::fill_window(const uint8_t *&begin, const uint8_t *&end) {
    if (begin != nullptr && base_ != nullptr)
        io_->nPos = static_cast<int32_t>(begin - base_);
    if (io_->nPos > io_->nLast) {
        if (ended_)
            return false;
        // Same refill as tavRead's: 0 is the end of the data, -1 a failure
        // that tavRead would record in nError.
        const int32_t n = FillTavIOBuf(h_);
        if (n <= 0) {
            if (n < 0)
                io_->nError = -1;
            ended_ = true;
            return false;
        }
    }
    // A memory stream's block may have been replaced (grown by a seek) while
    // others had the stream, so its address is taken again every time.
    base_ = static_cast<const uint8_t *>(GlobalLock(io_->hBuf));
    if (base_ == nullptr) {
        mode_ = Mode::kNone;
        return false;
    }
    begin = base_ + io_->nPos;
    end = base_ + io_->nLast + 1;
    return begin < end;
}

bool StreamSource::fill_routed(const uint8_t *&begin, const uint8_t *&end) {
    held_ = 0;
    if (ended_)
        return false;
    // A hook stream's read is the hook's own, which tavRead passes on as it
    // stands: calling the hook here saves the way through the stream layer
    // on every byte, and the routine sees the same call.
    const intptr_t got =
        io_->lpfnHook != nullptr ? io_->lpfnHook(io_->lpHookData, TAV_HOOK_READ, &byte_, 1) : tavRead(h_, &byte_, 1);
    if (static_cast<int32_t>(got) != 1) {
        ended_ = true;
        return false;
    }
    held_ = 1;
    begin = &byte_;
    end = &byte_ + 1;
    return true;
}

void StreamSource::sync(const uint8_t *at) {
    synced_ = true;
    if (mode_ == Mode::kWindow) {
        if (at != nullptr && base_ != nullptr)
            io_->nPos = static_cast<int32_t>(at - base_);
        return;
    }
    if (mode_ != Mode::kRouted || at != &byte_ || held_ == 0)
        return;
    // A byte read but not consumed goes back, so that the stream stands just
    // after the last byte consumed. A stream that cannot seek keeps it here,
    // and it is handed out next.
    if (tavSeek(h_, -1, 1) >= 0) {
        held_ = 0;
        return;
    }
    kept_ = true;
}

} // namespace ka::xbm
