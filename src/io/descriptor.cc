// Structure descriptors: texts such as "8c16c5s10c8l" that map records packed
// in a stream onto records in memory whose members are aligned to their
// natural size.
//
// Grammar: items of an optional decimal repeat count (at most 99 digits; a
// 100th digit is taken as the item's code) and one case-insensitive code:
//
//   code   memory alignment        stream bytes
//   C      1                       count
//   S      2                       2 x count   (tavReadShort / tavWriteShort)
//   L, F   4                       4 x count   (long / float)
//   D      8                       8 x count   (double)
//   { }    group's pad width       its members'
//   ( | )  union's pad width       none; reading only reserves the union size
//   [ ]    as the members          none: the members keep their memory place
//   P      ignored when reading; unrecognised when writing
//
// Reading zeroes the pad bytes before L, F, D, groups, unions and at the end
// of each record, and skips the pad byte before S; writing skips all pad
// bytes. The running offset continues across the records of one call.
//
// Texts outside the grammar get these answers: an empty descriptor aligns
// nothing and transfers nothing (each record counts as done); an empty union
// "()" has size 0; a union without its closing parenthesis ends at the end
// of the text; after 99 digits the next character is the item's code (a
// digit there is an unrecognised code); a negative record count transfers
// nothing and answers 0. Offsets stay below 4294967295 when reading as when
// writing: a member that would reach past that ends the call with -1.
#include "descriptor.h"
#include "stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

namespace ka::io {
namespace {

// Counts are kept saturated well above every limit that is checked, so that
// count x item size can never wrap.
constexpr uint64_t kCountCap = uint64_t{1} << 40;
constexpr int kMaxDigits = 99;
constexpr uint64_t kMaxWriteCount = 268435455;
// Offsets (and so record memory) stay below 4294967295 bytes.
constexpr uint64_t kOffsetLimit = 0xFFFFFFFFu;

struct Item {
    uint64_t count; // 1 when no count is given
    bool has_count;
    char code;      // upper case; 0 at the end of the descriptor
    const char *at; // position of the code character
};

Item parse_item(const char *p) {
    Item it{0, false, 0, p};
    for (int digits = 0; digits < kMaxDigits && std::isdigit(static_cast<unsigned char>(*p)); ++digits, ++p) {
        it.count = std::min(it.count * 10 + static_cast<uint64_t>(*p - '0'), kCountCap);
        it.has_count = true;
    }
    if (!it.has_count)
        it.count = 1;
    it.at = p;
    it.code = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return it;
}

uint64_t align_up(uint64_t off, uint64_t to) { return (off + to - 1) / to * to; }

uint32_t member_size(char code) {
    switch (code) {
    case 'C':
        return 1;
    case 'S':
        return 2;
    case 'L':
    case 'F':
        return 4;
    case 'D':
        return 8;
    }
    return 0;
}

Value value_of(char code) {
    switch (code) {
    case 'S':
        return Value::Short;
    case 'L':
        return Value::Long;
    case 'F':
        return Value::Float;
    default:
        return Value::Double;
    }
}

uint32_t pad_width(const char *p) {
    if (!p || !*p)
        return 1; // an empty descriptor aligns nothing
    int depth = (*p == '(' || *p == '{') ? 0 : 1;
    uint32_t width = 1;
    for (;;) {
        switch (std::toupper(static_cast<unsigned char>(*p))) {
        case '(':
        case '{':
            ++depth;
            break;
        case ')':
        case '}':
            --depth;
            break;
        case 'S':
            if (width == 1)
                width = 2;
            break;
        case 'L':
        case 'F':
            width = 4;
            break;
        case 'D':
            return 8;
        }
        ++p;
        if (*p == '\0' || depth <= 0)
            return width;
    }
}

// union_size's work; throws std::bad_alloc when its stack cannot grow.
const char *union_size_on_stack(const char *p, uint64_t &out) {
    struct Frame {
        uint64_t size = 0, run = 0;
    };
    out = 0;
    if (!p || !*p)
        return p;
    std::vector<Frame> outer;
    Frame cur;
    const char *q = p + 1;
    for (;;) {
        if (*q == ')' || *q == '\0') {
            // The character after an item closes the current union.
            cur.size = std::max(cur.size, cur.run);
            if (outer.empty()) {
                out = std::min(cur.size, kOffsetLimit);
                return q;
            }
            const uint64_t nested = cur.size;
            cur = outer.back();
            outer.pop_back();
            cur.run = std::min(cur.run + nested, kCountCap * 8);
            if (*q == ')')
                ++q; // past the nested union: its enclosing item ends here
            continue;
        }
        const Item it = parse_item(q);
        q = it.at;
        switch (it.code) {
        case '\0':
            continue; // a count at the very end: closes every union above
        case 'C':
        case 'S':
        case 'L':
        case 'F':
        case 'D':
            cur.run = align_up(cur.run, member_size(it.code)) + it.count * member_size(it.code);
            cur.run = std::min(cur.run, kCountCap * 8);
            break;
        case '{':
            cur.run = align_up(cur.run, pad_width(it.at));
            break;
        case '(':
            cur.run = align_up(cur.run, pad_width(it.at));
            outer.push_back(cur);
            cur = Frame{};
            ++q;
            continue;
        case '|':
            cur.size = std::max(cur.size, cur.run);
            cur.run = 0;
            break;
        default:
            break; // passed over
        }
        ++q;
    }
}

// The union size from the opening parenthesis at p; returns the position of
// its closing parenthesis, or of the terminating NUL. Nested unions are kept
// on an explicit stack rather than by recursion, so that a deeply nested
// descriptor cannot exhaust the call stack. An empty union has size 0.
// Returns null (and size 0) when memory for that stack runs out.
const char *union_size(const char *p, uint64_t &out) {
    try {
        return union_size_on_stack(p, out);
    } catch (const std::bad_alloc &) {
        out = 0;
        return nullptr;
    }
}

// What a walk does with memory: the stream transfers of members and the
// zero padding of reading.
struct Reader {
    HTAV h;
    uint8_t *mem;
    int32_t transfer(char code, uint64_t off, uint64_t n) {
        if (code == 'C')
            return n > 0x7FFFFFFF ? -1 : read_bytes(h, mem + off, static_cast<int32_t>(n));
        return read_values(h, mem + off, static_cast<uint32_t>(n), value_of(code));
    }
    void zero(uint64_t from, uint64_t to) { std::memset(mem + from, 0, to - from); }
    void stopped(uint64_t) {}
};

struct Writer {
    HTAV h;
    const uint8_t *mem;
    int32_t transfer(char code, uint64_t off, uint64_t n) {
        if (code == 'C')
            return write_bytes(h, mem + off, static_cast<int32_t>(n));
        return write_values(h, mem + off, static_cast<uint32_t>(n), value_of(code));
    }
    void zero(uint64_t, uint64_t) {}
    void stopped(uint64_t) {}
};

// Walks as if every transfer succeeded and notes the highest offset touched.
struct Extent {
    uint64_t high = 0;
    int32_t transfer(char code, uint64_t off, uint64_t n) {
        high = std::max(high, off + n * member_size(code));
        return 1;
    }
    void zero(uint64_t, uint64_t to) { high = std::max(high, to); }
    // The walk gave up at a running offset of `end` (rounded to the record's
    // pad width): a real transfer may have stopped anywhere before it and
    // padded its record up to there.
    void stopped(uint64_t end) { high = std::max(high, end); }
};

// One walk over `count` records. Returns the record count, the failing
// transfer's result, or -1 for a bad write count or an offset overflow.
// Reading checks the offset limit as writing does, so that a descriptor can
// never place a member at an offset that wraps.
template <bool kWrite, class Target> int32_t walk(const char *desc, int32_t count, Target &target) {
    if (!desc || count <= 0)
        return 0; // a negative record count transfers nothing
    const uint64_t pad = pad_width(desc);
    uint64_t off = 0;
    int32_t records = 0;
    int32_t r = 1;
    auto align = [&](uint64_t to) {
        const uint64_t next = align_up(off, to);
        if constexpr (!kWrite)
            target.zero(off, next);
        off = next;
    };
    auto give_up = [&] {
        target.stopped(align_up(off, pad));
        return -1;
    };
    for (int32_t i = 0; i < count && r > 0; ++i) {
        bool bracketed = false;
        const char *p = desc;
        while (*p && r > 0) {
            const Item it = parse_item(p);
            if (kWrite && it.has_count && (it.count < 1 || it.count > kMaxWriteCount))
                return give_up();
            if (it.code == '\0')
                break;
            p = it.at + 1;
            switch (it.code) {
            case 'C':
            case 'S':
            case 'L':
            case 'F':
            case 'D': {
                const uint32_t size = member_size(it.code);
                if (it.code == 'S')
                    off += off & 1; // the pad byte before S is skipped, not zeroed
                else if (size > 1)
                    align(size);
                const uint64_t bytes = it.count * size;
                if (off + bytes >= kOffsetLimit)
                    return give_up();
                if (!bracketed) {
                    r = target.transfer(it.code, off, it.count);
                    if (kWrite && r <= 0)
                        return r;
                }
                off += bytes;
                break;
            }
            case '{':
                align(pad_width(it.at));
                break;
            case '(':
                if constexpr (kWrite) {
                    records = -1;
                } else {
                    align(pad_width(it.at));
                    uint64_t size = 0;
                    const char *close = union_size(it.at, size);
                    if (!close || off + size >= kOffsetLimit)
                        return give_up();
                    off += size;
                    p = *close ? close + 1 : close;
                }
                break;
            case '[':
                bracketed = true;
                break;
            case ']':
                bracketed = false;
                break;
            case '|':
            case '}':
                break;
            case 'P':
            case ')':
                if (kWrite)
                    records = -1;
                break;
            default:
                records = -1; // unrecognised: the transfer goes on, the result is spoilt
                break;
            }
        }
        if constexpr (kWrite)
            off = align_up(off, pad);
        else
            align(pad);
        ++records;
    }
    return r > 0 ? records : r;
}

} // namespace

uint64_t struct_memory_extent(const char *desc, int32_t count, bool write) {
    Extent e;
    if (write)
        walk<true>(desc, count, e);
    else
        walk<false>(desc, count, e);
    return e.high;
}

} // namespace ka::io

using namespace ka::io;

extern "C" int32_t tavReadStruct(HTAV h, const char *desc, void *dest, int32_t count) {
    Reader r{h, static_cast<uint8_t *>(dest)};
    return walk<false>(desc, count, r);
}

extern "C" int32_t tavWriteStruct(HTAV h, const char *desc, const void *src, int32_t count) {
    Writer w{h, static_cast<const uint8_t *>(src)};
    return walk<true>(desc, count, w);
}

extern "C" int32_t GetPadWidth(const char *desc) { return static_cast<int32_t>(pad_width(desc)); }

extern "C" const char *GetUnionSize(const char *desc, uint32_t *size) {
    uint64_t s = 0;
    const char *end = union_size(desc, s);
    if (size)
        *size = static_cast<uint32_t>(s);
    return end;
}
