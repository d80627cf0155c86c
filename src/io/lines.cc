// Text lines through a stream: reading one line with any line end (CR LF, CR
// or LF), finding which line end a stream's text uses, and writing a line
// with the stream's chosen line end (nLineFormat 0 CR LF, 1 CR, 2 LF; every
// other value is taken as CR LF). Lines are bytes; no character set is
// assumed.
#include "stream.h"

#include <cstdio>

namespace ka::io {
namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

int32_t read_line(HTAV h, char *buf, int32_t max) {
    if (!buf)
        return max <= 0 ? 0 : -1;
    buf[0] = '\0';
    if (max <= 0)
        return 0;
    int32_t count = 0;
    while (count < max) {
        uint8_t c;
        if (read_bytes(h, &c, 1) <= 0)
            return -1; // what was read stays in buf, terminated
        if (c == kCR) {
            uint8_t next;
            const int32_t r = read_bytes(h, &next, 1);
            if (r > 0 && next != kLF)
                seek_stream(h, -1, SEEK_CUR);
            buf[count] = '\0';
            return r > 0 ? count : -1;
        }
        if (c == kLF) {
            buf[count] = '\0';
            return count;
        }
        buf[count++] = static_cast<char>(c);
        if (count < max)
            buf[count] = '\0';
    }
    // A full buffer holds max characters and no terminator; the rest of the
    // line is left for the next call.
    return max;
}

int32_t line_format(HTAV h) {
    int32_t answer = -1;
    uint8_t c;
    while (read_bytes(h, &c, 1) > 0) {
        if (c == kLF) {
            answer = 2;
            break;
        }
        if (c == kCR) {
            uint8_t next;
            answer = read_bytes(h, &next, 1) > 0 && next == kLF ? 0 : 1;
            break;
        }
    }
    seek_stream(h, 0, SEEK_SET);
    return answer;
}

int32_t write_line(HTAV h, const char *text, int32_t n) {
    const int16_t format = h ? record_of(h)->nLineFormat : 0;
    const int32_t written = write_bytes(h, text, n);
    const uint8_t cr = kCR, lf = kLF;
    int32_t end;
    if (format == 1) {
        end = write_bytes(h, &cr, 1);
    } else if (format == 2) {
        end = write_bytes(h, &lf, 1);
    } else {
        end = write_bytes(h, &cr, 1);
        if (end == 1)
            end = write_bytes(h, &lf, 1);
    }
    return end == 1 ? written : end;
}

} // namespace
} // namespace ka::io

using namespace ka::io;

extern "C" int32_t tavReadLine(HTAV h, char *buf, int32_t max) { return read_line(h, buf, max); }

extern "C" int32_t tavGetLineFormat(HTAV h) { return line_format(h); }

extern "C" int32_t tavWriteLine(HTAV h, const char *buf, int32_t n) { return write_line(h, buf, n); }
