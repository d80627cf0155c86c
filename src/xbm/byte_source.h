// Where the XBM token reader gets its bytes from.
//
// The reader consumes its input as a series of windows, each a run of unread
// bytes in memory. A source hands out the next window when the reader has
// used up the current one, and, at the points where someone else looks at or
// moves the stream (the progress query after each row, the end of the
// header), records how far the reader has really got, so that the stream's
// position is the position just after the last byte consumed, exactly as if
// the bytes had been taken one at a time.
//
// StreamSource serves a stream handle. For file and memory streams it reads
// straight out of the stream's own buffer window (the bytes tavRead would
// copy) and moves the window's read index; a refill is the stream layer's
// FillTavIOBuf. No one but the stream layer sees those reads, and the
// stream ends up where byte-at-a-time reading would have left it.
//
// Every other kind of stream (host hooks, I/O providers, storage-routed
// records) hands each read to someone outside: a host's routine sees every
// call. Those streams are read one byte per tavRead, as the reader is
// defined, so the routine receives the same reads and seeks as from a plain
// byte-at-a-time reader. The one byte ever held unconsumed (the 40th
// character of an over-long token) is given back with a seek at a sync
// point; a stream that cannot seek keeps it here, handed out next.
//
// The end of the input is final for every kind of stream: once a read has
// found no data (or failed), the stream is not asked again.
#ifndef KA_XBM_BYTE_SOURCE_H
#define KA_XBM_BYTE_SOURCE_H

#include "ka_xbm2/io.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ka::xbm {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // On entry `begin` is where the reader stands in the last window (null
    // before the first call); everything before it is consumed. Stores the
    // next run of unread bytes in [begin, end) and returns true, or returns
    // false at the end of the input (or after a read failure).
    virtual bool fill(const uint8_t *&begin, const uint8_t *&end) = 0;

    // Records in the underlying stream that the reader stands at `at`, a
    // position inside (or at the end of) the current window. The stream may
    // then be looked at or moved by others; the reader calls fill() with
    // `at` before reading on.
    virtual void sync(const uint8_t *at) = 0;
};

// A byte buffer in memory, in one window.
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool fill(const uint8_t *&begin, const uint8_t *&end) override;
    void sync(const uint8_t *) override {}

private:
    std::span<const uint8_t> bytes_;
};

// A stream handle (null is an empty input). Construct it when the stream
// stands where reading should start; call sync() before anything else
// looks at or moves the stream.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(HTAV h);
    StreamSource(const StreamSource &) = delete;
    StreamSource &operator=(const StreamSource &) = delete;

    bool fill(const uint8_t *&begin, const uint8_t *&end) override;
    void sync(const uint8_t *at) override;

private:
    enum class Mode { kNone, kWindow, kRouted };

    bool fill_window(const uint8_t *&begin, const uint8_t *&end);
    bool fill_routed(const uint8_t *&begin, const uint8_t *&end);

    HTAV h_;
    TavIO *io_ = nullptr;
    Mode mode_ = Mode::kNone;
    bool ended_ = false;  // a read found nothing: the stream is not asked again
    bool synced_ = false; // sync() was called since the last fill()

    // Window mode: the buffer's byte 0.
    const uint8_t *base_ = nullptr;

    // Routed mode: byte_ is the last byte read (held_ 1 until it went back
    // to the stream); kept_ when it went unconsumed at a sync and could not
    // go back.
    uint8_t byte_ = 0;
    int32_t held_ = 0;
    bool kept_ = false;
};

} // namespace ka::xbm

#endif
