// Where the XBM token reader gets its bytes from.
//
// The reader consumes its input as a series of windows, each a run of unread
// bytes in memory. A source hands out the next window when the reader has
// used up the current one, and, at the points where someone else looks at the
// stream (the progress query after each row, the end of the header), records
// how far the reader has really got, so that the stream's position is the
// position just after the last byte consumed, exactly as if the bytes had
// been taken one at a time.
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
// defined, so the routine receives the same reads and seeks as from a
// plain byte-at-a-time reader; and their end of data is not taken as final
// (each further token asks again), since only the routine knows whether
// more will come. The one byte ever held unconsumed (the 40th character of
// an over-long token) is given back with a seek at a sync point.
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
    // position inside (or at the end of) the current window. The reader
    // calls fill() with `at` before reading on.
    virtual void sync(const uint8_t *at) = 0;

    // True when a fill() that found no data means that none will ever
    // come, so that the reader need not ask again.
    virtual bool end_is_final() const { return true; }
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
    bool end_is_final() const override { return mode_ != Mode::kRouted; }

private:
    enum class Mode { kNone, kWindow, kRouted };

    HTAV h_;
    TavIO *io_ = nullptr;
    Mode mode_ = Mode::kNone;
    const uint8_t *base_ = nullptr; // window mode: the buffer's byte 0
    uint8_t byte_ = 0;              // routed mode: the last byte read
    bool given_back_ = false;       // routed mode: byte_ was sought back over
};

} // namespace ka::xbm

#endif
