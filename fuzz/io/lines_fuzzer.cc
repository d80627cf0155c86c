// Fuzz target: tavGetLineFormat and tavReadLine over fuzzed text, and
// tavWriteLine of every line read.
//
// Input: byte 0 is the maximum line length (as a signed byte), byte 1 the
// line format to write with; the rest is the stream's data.
#include "fuzz_stream.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int32_t max = static_cast<int8_t>(data[0]);
    const int16_t format = static_cast<int16_t>(data[1] % 4);
    ka_fuzz::MemoryInput in(data + 2, size - 2);
    HTAV h = in.handle();

    const int32_t detected = tavGetLineFormat(h);
    ka_fuzz::check(detected >= -1 && detected <= 2);
    ka_fuzz::check(tavSeek(h, 0, 1) == 0);

    ka_fuzz::MemoryOutput out;
    tavSetLineFormat(out.handle(), format);
    std::vector<char> buf(static_cast<size_t>(max > 0 ? max : 0) + 1);
    // Every call with a positive maximum consumes at least one byte, so the
    // loop ends within the data's length; more calls would be a hang.
    const size_t limit = size + 2;
    for (size_t calls = 0;; ++calls) {
        ka_fuzz::check(calls <= limit);
        const int32_t r = tavReadLine(h, buf.data(), max);
        ka_fuzz::check(r >= -1 && r <= (max > 0 ? max : 0));
        if (r >= 0 && r < max)
            ka_fuzz::check(buf[static_cast<size_t>(r)] == '\0');
        if (r < 0 || max <= 0)
            break;
        tavWriteLine(out.handle(), buf.data(), r);
    }
    return 0;
}
