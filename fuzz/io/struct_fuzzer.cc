// Fuzz target: tavReadStruct (and tavWriteStruct back) with a fuzzed
// descriptor over fuzzed stream data, in both byte orders and float formats.
//
// Input: byte 0 selects byte order (bit 0), float format (bit 1) and the
// record count (bits 2..4, plus one); the descriptor follows up to a NUL
// byte (at most 256 characters); the rest is the stream's data.
#include "fuzz_stream.h"
#include "io/descriptor.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxDescriptor = 256;
constexpr uint64_t kMaxMemory = 256u << 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const int16_t order = control & 1;
    const int16_t fixed = (control >> 1) & 1;
    const int32_t count = ((control >> 2) & 7) + 1;
    const uint8_t *p = data + 1;
    const uint8_t *end = data + size;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!nul || static_cast<size_t>(nul - p) > kMaxDescriptor)
        return 0;
    const std::string desc(reinterpret_cast<const char *>(p), static_cast<size_t>(nul - p));
    const uint8_t *stream = nul + 1;
    const size_t stream_size = static_cast<size_t>(end - stream);

    // The descriptor fixes the memory layout; size the records to it.
    const uint64_t read_extent = ka::io::struct_memory_extent(desc.c_str(), count, false);
    const uint64_t write_extent = ka::io::struct_memory_extent(desc.c_str(), count, true);
    if (read_extent > kMaxMemory || write_extent > kMaxMemory)
        return 0;
    std::vector<uint8_t> mem(std::max(read_extent, write_extent) + 1, 0xA5);

    ka_fuzz::MemoryInput in(stream, stream_size);
    tavSetDataFormat(in.handle(), order, fixed);
    const int32_t r = tavReadStruct(in.handle(), desc.c_str(), mem.data(), count);
    ka_fuzz::check(r >= -1 && r <= count);
    const int32_t consumed = tavSeek(in.handle(), 0, 1);
    ka_fuzz::check(consumed >= 0 && static_cast<size_t>(consumed) <= stream_size);
    ka_fuzz::check(mem[read_extent] == 0xA5); // nothing beyond the layout was touched

    ka_fuzz::MemoryOutput out;
    tavSetDataFormat(out.handle(), order, fixed);
    const int32_t w = tavWriteStruct(out.handle(), desc.c_str(), mem.data(), count);
    ka_fuzz::check(w >= -1 && w <= count);

    // The helpers must stay inside the text too.
    (void)GetPadWidth(desc.c_str());
    for (size_t i = 0; i < desc.size(); ++i)
        if (desc[i] == '(') {
            uint32_t union_size = 0;
            const char *close = GetUnionSize(desc.c_str() + i, &union_size);
            ka_fuzz::check(close > desc.c_str() + i && close <= desc.c_str() + desc.size());
        }
    return 0;
}
