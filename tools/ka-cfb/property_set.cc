// Decoding property-set streams. Every read goes through a bounds-checked
// window on the stream or on one section; counts are checked against the
// bytes left before anything is reserved for them, and the values a set may
// make, and how deep variants may nest, are bounded.
#include "property_set.h"

#include "codepage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ka::tools::cfb {

namespace {

// Compared with what le() makes of the first two bytes: FE FF on disk reads as 0xFFFE,
// little-endian like the other fields.
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr size_t kHeaderSize = 28;   // up to the section count
constexpr size_t kSectionEntry = 20; // format id and offset
// Used when a section has no property 1 or gives 0 there, and by a SectionReader until
// set_code_page is called.
constexpr uint32_t kDefaultCodePage = 1252;
// The message in SectionReader::array spells this number out, so the two have to change together.
constexpr uint32_t kMaxArrayDimensions = 31;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Smallest number of bytes one element of the type takes in a vector or an
// array, so that a count can be checked against the bytes left; 0 for types
// that cannot be elements (they would let a count claim anything).
size_t element_min_size(uint16_t type) {
    // Strings, blobs and names count as 4 because an empty one is still its size field; a variant
    // as 4 for its type word; clipboard data as 8 for size and format tag; a versioned stream as
    // 20 for a 16-byte GUID and a name's size. VT_EMPTY and VT_NULL must stay at 0: they take no
    // bytes, so the bytes left could not limit their count.
    switch (type) {
    case kVtI1:
    case kVtUi1:
        return 1;
    case kVtI2:
    case kVtUi2:
    case kVtBool:
        return 2;
    case kVtI4:
    case kVtUi4:
    case kVtInt:
    case kVtUint:
    case kVtR4:
    case kVtError:
    case kVtLpstr:
    case kVtBstr:
    case kVtLpwstr:
    case kVtBlob:
    case kVtBlobObject:
    case kVtStream:
    case kVtStorage:
    case kVtStreamedObject:
    case kVtStoredObject:
    case kVtVariant:
        return 4;
    case kVtI8:
    case kVtUi8:
    case kVtR8:
    case kVtCy:
    case kVtDate:
    case kVtFiletime:
    case kVtCf:
        return 8;
    case kVtDecimal:
    case kVtClsid:
        return 16;
    case kVtVersionedStream:
        return 20;
    default:
        return 0;
    }
}

// Reads n bytes, least significant first: 34 12 gives 0x1234. The result has 32 bits, so n may be
// at most 4, and 8-byte fields are put together from two calls. The caller must have checked that
// the bytes are there.
uint32_t le(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k)
        v = v << 8 | p[k];
    return v;
}

// A VT_DECIMAL's 96-bit magnitude and scale as decimal text.
std::string decimal_text(uint8_t scale, bool negative, uint32_t hi, uint64_t lo) {
    // 96 bits do not fit a uint64_t. The do-while runs at least once, so a magnitude of 0 gives
    // "0" and not an empty string.
    unsigned __int128 m = (static_cast<unsigned __int128>(hi) << 64) | lo;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    if (scale > 0) {
        // Leading zeros leave at least one digit before the point. Magnitude 5 with scale 3
        // becomes "0005", then "0.005"; 12345 with scale 2 needs no zeros and becomes "123.45".
        if (digits.size() <= scale)
            digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

// What a whole set may still make: values (properties, dictionary entries,
// elements), and bytes of strings.
struct Budget {
    // One Budget is shared by reference among the sections of a set, so what one section uses up
    // is gone for the next. decode_section takes the property count from it, spend() takes
    // elements and dictionary entries.
    size_t values;
    size_t textBytes;
};

// Reads the values of one section. Positions count from the section's start
// and never pass its end.
class SectionReader {
public:
    // The reader keeps a view and two references, so the stream's bytes, the decoder and the
    // budget must outlive it.
    SectionReader(std::span<const uint8_t> section, TextDecoder &text, Budget &budget)
        : bytes_(section), text_(text), budget_(budget) {}

    // Section::codePage keeps the 0 for the caller; the default is filled in here, for decoding.
    void set_code_page(uint32_t codePage) { codePage_ = codePage ? codePage : kDefaultCodePage; }

    // The typed value at `offset`. A type that cannot be sized gives kUnknown.
    bool value_at(size_t offset, Value &v, std::string &why) {
        // `offset` must not lie past the section's end, because left() subtracts without a check;
        // decode_section tests every offset before it calls this. After a failure `v` may be
        // partly filled.
        pos_ = offset;
        const bool ok = typed(v, 0);
        if (!ok)
            why = why_;
        return ok;
    }

    bool dictionary_at(size_t offset, std::vector<DictionaryEntry> &out, std::string &why);

private:
    // Returns false so that a caller can record the reason and leave in one statement. value_at
    // and dictionary_at hand the reason on.
    bool fail(const char *why) {
        why_ = why;
        return false;
    }
    // Unsigned, so it would wrap to a huge number if pos_ passed the end. take() and pad_from()
    // keep pos_ within the section.
    size_t left() const { return bytes_.size() - pos_; }
    bool take(size_t n, std::span<const uint8_t> &out, const char *what) {
        // Compares with the bytes left instead of adding n to pos_, a sum that could overflow for
        // a large n. When it fails, pos_ stays where it was.
        if (n > left())
            return fail(what);
        out = bytes_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    bool number(int n, uint64_t &v, const char *what) {
        std::span<const uint8_t> b;
        if (!take(size_t(n), b, what))
            return false;
        // le() holds 4 bytes at most, so a longer number is read as a low and a high half. The
        // result is zero-extended; scalar() restores the sign of signed types.
        v = n > 4 ? le(b.data(), 4) | uint64_t(le(b.data() + 4, n - 4)) << 32 : le(b.data(), n);
        return true;
    }
    bool u32(uint32_t &v, const char *what) {
        uint64_t w;
        if (!number(4, w, what))
            return false;
        v = uint32_t(w);
        return true;
    }
    // Values and strings are padded to 4 bytes from where they began; the
    // padding of the last one may be missing at the section's end.
    void pad_from(size_t start) {
        // Counts from `start`, not from the section's beginning, so a value at an unaligned offset
        // keeps its own alignment: start 10 and pos_ 17 give over = 3 and move pos_ to 18.
        const size_t over = (pos_ - start) % 4;
        if (over != 0)
            pos_ = std::min(bytes_.size(), pos_ + 4 - over);
    }
    bool spend(size_t values) {
        // Checked before the subtraction, which would otherwise wrap and lift the limit.
        if (values > budget_.values)
            return fail("more values than a property set is allowed to hold");
        budget_.values -= values;
        return true;
    }

    // Text up to its terminating NUL (a 16-bit one in UTF-16). Several
    // properties may point at one string; the text budget keeps them from
    // making more text than the stream could hold.
    bool text(std::span<const uint8_t> raw, uint32_t codePage, std::string &out) {
        // The charge is the stored size, with the NUL and whatever follows it, and it is made
        // again each time the same string is read.
        if (raw.size() > budget_.textBytes)
            return fail("its strings add up to more than the stream holds");
        budget_.textBytes -= raw.size();
        // In UTF-16 both bytes of a unit must be zero to end the text, and the scan moves by whole
        // units, so a character stored as 00 01 does not end it. A string without a NUL is taken
        // whole, except that an odd last byte in UTF-16 is dropped.
        const size_t unit = codePage == kCodePageUtf16 ? 2 : 1;
        size_t n = 0;
        while (n + unit <= raw.size() && !(raw[n] == 0 && (unit == 1 || raw[n + 1] == 0)))
            n += unit;
        out = text_.to_utf8(codePage, raw.first(std::min(n, raw.size())));
        return true;
    }
    bool counted_string(Value &v, size_t unit, uint32_t codePage);
    // The count is in bytes even when the section's code page is UTF-16; text() still looks for a
    // 16-bit NUL then, since it goes by the code page and not by this unit.
    bool code_page_string(Value &v) { return counted_string(v, 1, codePage_); }
    bool unicode_string(Value &v) { return counted_string(v, 2, kCodePageUtf16); }
    bool counted_bytes(Value &v, Value::Kind kind);
    bool typed(Value &v, int depth);
    bool scalar(uint16_t type, Value &v);
    bool elements(uint16_t type, uint64_t count, Value &v, int depth);
    bool vector(uint16_t type, Value &v, int depth);
    bool array(uint16_t type, Value &v, int depth);

    std::span<const uint8_t> bytes_;
    TextDecoder &text_;
    Budget &budget_;
    uint32_t codePage_ = kDefaultCodePage;
    size_t pos_ = 0;
    std::string why_;
};

// A string: its count (bytes in the section's code page, 16-bit units in
// UTF-16; the NUL included), the characters, padding.
bool SectionReader::counted_string(Value &v, size_t unit, uint32_t codePage) {
    // Taken before the count is read, so the padding covers count and characters together: a count
    // of 5 takes 4 + 5 = 9 bytes and is padded to 12. A count of 0 gives an empty string.
    const size_t start = pos_;
    uint32_t count;
    std::span<const uint8_t> raw;
    if (!u32(count, "a string's size runs past the section's end") ||
        !take(size_t(count) * unit, raw, "a string runs past the section's end"))
        return false;
    pad_from(start);
    v.kind = Value::Kind::kText;
    return text(raw, codePage, v.text);
}

// A size in bytes and as many bytes, padded: blobs and clipboard data (whose
// size covers a 4-byte format tag, then the data).
bool SectionReader::counted_bytes(Value &v, Value::Kind kind) {
    const size_t start = pos_;
    uint32_t size;
    std::span<const uint8_t> raw;
    if (!u32(size, "a blob's size runs past the section's end") ||
        !take(size, raw, "a blob runs past the section's end"))
        return false;
    if (kind == Value::Kind::kClipboard) {
        // The size includes the tag, so anything under 4 would make the read below run past `raw`.
        if (size < 4)
            return fail("clipboard data too short for its format tag");
        v.i = int32_t(le(raw.data(), 4));
    }
    pad_from(start);
    v.kind = kind;
    // Just the size is kept, not the bytes. For clipboard data it still includes the 4 bytes of
    // the tag.
    v.u = size;
    return true;
}

// Reads one value without a vector or array flag, starting after its type word. Numbers are not
// padded here, which lets elements() read them packed; typed() adds the padding for a value that
// stands alone.
bool SectionReader::scalar(uint16_t type, Value &v) {
    v.type = type;
    uint64_t w = 0;
    switch (type) {
    case kVtEmpty:
    case kVtNull:
        v.kind = Value::Kind::kNone;
        return true;
    case kVtI1:
    case kVtI2:
    case kVtI4:
    case kVtInt:
    case kVtI8: {
        const int n = type == kVtI1 ? 1 : type == kVtI2 ? 2 : type == kVtI8 ? 8 : 4;
        if (!number(n, w, "a number runs past the section's end"))
            return false;
        v.kind = Value::Kind::kSigned;
        // number() gives the bits zero-extended; the cast to the stored width brings back the
        // sign. A VT_I1 byte FF arrives as 255 and becomes -1.
        v.i = n == 8 ? int64_t(w) : n == 4 ? int32_t(w) : n == 2 ? int16_t(w) : int8_t(w);
        return true;
    }
    case kVtUi1:
    case kVtUi2:
    case kVtUi4:
    case kVtUint:
    case kVtError:
    case kVtUi8:
    case kVtBool: {
        const int n = type == kVtUi1 ? 1 : type == kVtUi2 || type == kVtBool ? 2 : type == kVtUi8 ? 8 : 4;
        if (!number(n, w, "a number runs past the section's end"))
            return false;
        v.kind = type == kVtBool ? Value::Kind::kBool : Value::Kind::kUnsigned;
        // Any nonzero value becomes 1, so the usual stored form of true, 0xFFFF, reads as 1.
        v.u = type == kVtBool ? (w != 0) : w;
        return true;
    }
    case kVtR4:
    case kVtR8:
    case kVtDate: {
        if (!number(type == kVtR4 ? 4 : 8, w, "a number runs past the section's end"))
            return false;
        // A 4-byte real must be rebuilt as a float and then widened; its bits copied into a double
        // would give another number. memcpy moves the bits without breaking the aliasing rules.
        if (type == kVtR4) {
            float f;
            const uint32_t bits = uint32_t(w);
            std::memcpy(&f, &bits, 4);
            v.d = f;
        } else {
            std::memcpy(&v.d, &w, 8);
        }
        v.kind = type == kVtDate ? Value::Kind::kDate : Value::Kind::kReal;
        return true;
    }
    case kVtCy:
    case kVtFiletime:
        if (!number(8, w, "a number runs past the section's end"))
            return false;
        v.kind = type == kVtCy ? Value::Kind::kCurrency : Value::Kind::kFiletime;
        // Both members are filled for both kinds: currency is read from the signed one, a FILETIME
        // from the unsigned one.
        v.i = int64_t(w);
        v.u = w;
        return true;
    case kVtDecimal: {
        std::span<const uint8_t> b;
        if (!take(16, b, "a decimal runs past the section's end"))
            return false;
        // The 16 bytes hold the scale at 2, the sign in the top bit of byte 3, the high 32 bits of
        // the magnitude at 4 and the low 64 bits at 8.
        const uint64_t lo = le(b.data() + 8, 4) | uint64_t(le(b.data() + 12, 4)) << 32;
        v.kind = Value::Kind::kDecimal;
        v.text = decimal_text(b[2], (b[3] & 0x80) != 0, le(b.data() + 4, 4), lo);
        return true;
    }
    case kVtClsid: {
        std::span<const uint8_t> b;
        if (!take(16, b, "a class id runs past the section's end"))
            return false;
        Guid g;
        std::memcpy(g.data(), b.data(), 16);
        v.kind = Value::Kind::kGuid;
        v.text = guid_text(g);
        return true;
    }
    case kVtLpstr:
    case kVtBstr:
        return code_page_string(v);
    case kVtLpwstr:
        return unicode_string(v);
    case kVtStream:
    case kVtStorage:
    case kVtStreamedObject:
    case kVtStoredObject:
        // The name of the stream or storage that holds the value.
        return codePage_ == kCodePageUtf16 ? unicode_string(v) : code_page_string(v);
    // The GUID comes first, then the name as a counted string, and both end up in one text, "{...}
    // name". code_page_string sets the kind to kText and overwrites v.text, so the GUID is put in
    // front afterwards.
    case kVtVersionedStream: {
        std::span<const uint8_t> b;
        if (!take(16, b, "a versioned stream runs past the section's end"))
            return false;
        Guid g;
        std::memcpy(g.data(), b.data(), 16);
        if (!code_page_string(v))
            return false;
        v.text = guid_text(g) + " " + v.text;
        return true;
    }
    case kVtBlob:
    case kVtBlobObject:
        return counted_bytes(v, Value::Kind::kBytes);
    case kVtCf:
        return counted_bytes(v, Value::Kind::kClipboard);
    default:
        // No bytes are consumed, so the position after this value is unknown. For a property that
        // does no harm, as the next one is found by its own offset; typed() refuses it inside a
        // list.
        v.kind = Value::Kind::kUnknown;
        return true;
    }
}

bool SectionReader::elements(uint16_t type, uint64_t count, Value &v, int depth) {
    // The order matters: the type is checked first, as its size is the divisor below, then the
    // count against the bytes left, then the budget, and only then is memory reserved. The budget
    // is needed besides the byte check because a one-byte element still becomes a whole Value.
    const size_t minSize = element_min_size(type);
    if (minSize == 0)
        return fail("a vector or array of a type that cannot be one");
    if (count > left() / minSize)
        return fail("a vector or array holds more elements than the section has bytes for");
    if (!spend(size_t(count)))
        return false;
    v.kind = Value::Kind::kList;
    v.items.resize(size_t(count));
    for (Value &item : v.items) {
        // Variants carry their own type word and may hold further vectors, so they go back through
        // typed() one level deeper; other elements share the list's type and have no type word.
        const bool ok = type == kVtVariant ? typed(item, depth + 1) : scalar(type, item);
        if (!ok)
            return false;
    }
    return true;
}

// Count, then the elements, packed (a variant's own padding aside).
bool SectionReader::vector(uint16_t type, Value &v, int depth) {
    // Padding applies to the vector as a whole: three VT_UI1 elements take 4 + 3 = 7 bytes, and
    // pos_ moves on to 8.
    const size_t start = pos_;
    uint32_t count;
    if (!u32(count, "a vector's count runs past the section's end") || !elements(type, count, v, depth))
        return false;
    pad_from(start);
    return true;
}

// Element type, dimensions (size and index offset each), then the elements
// of all dimensions in storage order.
bool SectionReader::array(uint16_t type, Value &v, int depth) {
    const size_t start = pos_;
    uint32_t stored, dimensions;
    if (!u32(stored, "an array's header runs past the section's end") ||
        !u32(dimensions, "an array's header runs past the section's end"))
        return false;
    // `type` comes without its flag bits, while the stored one is a full 32-bit field, so a flag
    // or any high bit set there fails too.
    if (stored != type)
        return fail("an array's element type differs from its value's");
    if (dimensions == 0 || dimensions > kMaxArrayDimensions)
        return fail("an array has no dimensions or more than 31");
    // An upper limit taken before the dimensions are read, so it is a little generous; elements()
    // checks again against what is left after them. The max() avoids a division by zero for types
    // without a size, which elements() then refuses.
    const uint64_t most = left() / std::max<size_t>(1, element_min_size(type));
    uint64_t count = 1;
    for (uint32_t k = 0; k < dimensions; ++k) {
        uint32_t size, indexOffset;
        if (!u32(size, "an array's dimensions run past the section's end") ||
            !u32(indexOffset, "an array's dimensions run past the section's end"))
            return false;
        // Dividing keeps the product from overflowing. With room for 100 elements and dimensions
        // 10 and 11, count is 10 after the first, and 10 > 100 / 11 = 9 refuses the second. A
        // dimension of 0 makes the count 0, which gives an empty list.
        if (size != 0 && count > most / size)
            return fail("an array holds more elements than the section has bytes for");
        count *= size;
    }
    if (!elements(type, count, v, depth))
        return false;
    pad_from(start);
    return true;
}

// Type, two bytes of padding, the value, padding to 4.
bool SectionReader::typed(Value &v, int depth) {
    // A property's own value is depth 0 and each variant inside a list adds one, so depths up to
    // kMaxVariantNesting pass. This bounds the recursion through typed, vector or array, and
    // elements.
    if (depth > kMaxVariantNesting)
        return fail("variants nested too deeply");
    const size_t start = pos_;
    uint32_t head;
    if (!u32(head, "a value's type runs past the section's end"))
        return false;
    // The upper half of the word is the padding and is ignored. The top four bits of the type are
    // flags: 0x101E is a vector (0x1000) of type 0x1E, 30, VT_LPSTR. Both flags at once, 0x3000,
    // match neither branch and give kUnknown.
    const uint16_t type = uint16_t(head);
    const uint16_t flags = type & 0xF000;
    bool ok = true;
    if (flags == kVtVector)
        ok = vector(type & 0x0FFF, v, depth);
    else if (flags == kVtArray)
        ok = array(type & 0x0FFF, v, depth);
    else if (flags != 0)
        v.kind = Value::Kind::kUnknown; // by reference, or flags with no meaning here
    else if (type == kVtVariant)
        return fail("a variant outside a vector or array");
    else
        ok = scalar(type, v);
    if (!ok)
        return false;
    // Set last because scalar() stores the bare type and elements() sets none on the list itself;
    // here the vector or array bit is kept.
    v.type = type;
    // Without a size the start of the next element cannot be found, so the whole list fails. At
    // depth 0 the value is passed on as kUnknown.
    if (v.kind == Value::Kind::kUnknown && depth > 0)
        return fail("a variant of a type that cannot be sized");
    // The type word is 4 bytes, so this also aligns the value after it: a VT_UI1 ends at 5 and is
    // padded to 8. Strings and blobs have been padded by then, and nothing more is added.
    pad_from(start);
    return true;
}

// Count, then per entry: property id, length in characters, name (UTF-16
// names padded to 4 bytes).
bool SectionReader::dictionary_at(size_t offset, std::vector<DictionaryEntry> &out, std::string &why) {
    pos_ = offset;
    uint32_t count;
    const bool wide = codePage_ == kCodePageUtf16;
    bool ok = u32(count, "the dictionary's count runs past the section's end");
    // An entry takes at least 8 bytes, its id and its length, even when the name is empty.
    if (ok && count > left() / 8)
        ok = fail("the dictionary holds more entries than the section has bytes for");
    ok = ok && spend(count);
    if (ok)
        out.reserve(count);
    for (uint32_t k = 0; ok && k < count; ++k) {
        const size_t start = pos_;
        uint32_t id, length;
        std::span<const uint8_t> raw;
        ok = u32(id, "a dictionary entry runs past the section's end") &&
             u32(length, "a dictionary entry runs past the section's end") &&
             take(size_t(length) * (wide ? 2 : 1), raw, "a dictionary name runs past the section's end");
        // An entry of three UTF-16 characters takes 4 + 4 + 6 = 14 bytes and the next starts at
        // 16; in other code pages it follows at once. After a failed read this does nothing that
        // matters, since the loop ends.
        if (wide)
            pad_from(start);
        if (ok) {
            // The entry is added first so that text() can write the name in place; if that fails,
            // the entry stays in `out` with an empty name.
            out.push_back({id, {}});
            ok = text(raw, codePage_, out.back().name);
        }
    }
    if (!ok)
        why = why_;
    return ok;
}

// One row of a section's property table; the offset counts from the section's start.
struct Entry {
    uint32_t id;
    uint32_t offset;
};

// Code pages are 16-bit numbers stored as VT_I2: 65001 comes as -535.
void unsign_code_page(Value &v) {
    if (v.kind == Value::Kind::kSigned && v.type == kVtI2) {
        v.kind = Value::Kind::kUnsigned;
        v.u = uint16_t(v.i);
    }
}

// Works on a copy, so the caller's value keeps its kind. A property 1 that is not an integer gives
// 0, which the reader takes as the default code page.
uint32_t code_page_of(Value v) {
    unsign_code_page(v);
    if (v.kind == Value::Kind::kSigned)
        return uint32_t(v.i);
    return v.kind == Value::Kind::kUnsigned ? uint32_t(v.u) : 0;
}

bool decode_section(std::span<const uint8_t> stream, size_t offset, TextDecoder &text, Budget &budget, Section &out,
                    std::string &error) {
    // The offset is compared first so that the subtraction cannot wrap. 8 bytes are the size and
    // count read next.
    if (offset > stream.size() || stream.size() - offset < 8) {
        error = "starts past the end of the stream";
        return false;
    }
    const uint32_t size = le(stream.data() + offset, 4);
    const uint32_t count = le(stream.data() + offset + 4, 4);
    // The lower bound also keeps size - 8 and size - 4 below from wrapping.
    if (size < 8 || size > stream.size() - offset) {
        error = "claims " + std::to_string(size) + " bytes; the stream holds " +
                std::to_string(stream.size() - offset) + " from its start";
        return false;
    }
    if (count > (size - 8) / 8 || count > budget.values) {
        error = "claims " + std::to_string(count) + " properties, more than its size holds";
        return false;
    }
    // Properties are paid for here, all at once; a plain value read later costs nothing more,
    // while list elements and dictionary entries are charged as they are met.
    budget.values -= count;
    // From here on reads are confined to this section, even where the stream goes on after it.
    const std::span<const uint8_t> bytes = stream.subspan(offset, size);
    std::vector<Entry> entries(count);
    for (uint32_t k = 0; k < count; ++k)
        entries[k] = {le(bytes.data() + 8 + 8 * k, 4), le(bytes.data() + 12 + 8 * k, 4)};
    for (const Entry &e : entries) {
        // Leaves room for the 4 bytes each value or dictionary begins with, and gives the reader
        // the valid offset it relies on. Offsets may repeat or come in any order.
        if (e.offset > size - 4) {
            error = "property " + hex(e.id) + ": its offset " + std::to_string(e.offset) + " is past the section's end";
            return false;
        }
    }
    SectionReader reader(bytes, text, budget);
    // The code page first: the strings and names depend on it.
    for (const Entry &e : entries) {
        Value v;
        std::string why;
        // A property 1 that cannot be read is passed over here; the loop below reads it again and
        // reports the reason. If several can be read, the first decides.
        if (e.id == kPidCodePage && reader.value_at(e.offset, v, why)) {
            out.codePage = code_page_of(v);
            break;
        }
    }
    reader.set_code_page(out.codePage);
    for (const Entry &e : entries) {
        std::string why;
        if (e.id == kPidDictionary) {
            // The first dictionary counts; further ones are skipped without being decoded.
            if (out.hasDictionary)
                continue;
            out.hasDictionary = true;
            if (!reader.dictionary_at(e.offset, out.dictionary, why)) {
                error = "dictionary: " + why;
                return false;
            }
            continue;
        }
        Property p{e.id, {}};
        if (!reader.value_at(e.offset, p.value, why)) {
            error = "property " + hex(e.id) + ": " + why;
            return false;
        }
        // Makes the listed property agree with out.codePage, which was converted the same way.
        if (e.id == kPidCodePage)
            unsign_code_page(p.value);
        out.properties.push_back(std::move(p));
    }
    return true;
}

} // namespace

std::string guid_text(const Guid &g) {
    char buf[40];
    // The first three fields are stored little-endian and print reversed, the last eight bytes
    // print in stored order: E0 85 9F F2 at the start gives F29F85E0. The text is 38 characters,
    // which fits the buffer with its NUL.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", le(g.data(), 4),
                  le(g.data() + 4, 2), le(g.data() + 6, 2), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buf;
}

bool decode_property_set(std::span<const uint8_t> bytes, PropertySet &out, std::string &error) {
    // Drops whatever the caller's object held. After a failure it may contain the sections decoded
    // up to that point, so the result counts only when true is returned.
    out = PropertySet{};
    if (bytes.size() < kHeaderSize) {
        error = "too short for a property set (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    if (le(bytes.data(), 2) != kByteOrderMark) {
        error = "not a property set: no byte order mark FE FF";
        return false;
    }
    out.version = uint16_t(le(bytes.data() + 2, 2));
    if (out.version > 1) {
        error = "property-set version " + std::to_string(out.version) + " is not known";
        return false;
    }
    out.systemId = le(bytes.data() + 4, 4);
    std::memcpy(out.classId.data(), bytes.data() + 8, 16);
    const uint32_t count = le(bytes.data() + 24, 4);
    // Dividing avoids an overflow in count * kSectionEntry: a 68-byte stream has room for (68 -
    // 28) / 20 = 2 entries. The limit by kMaxValues keeps the subtraction that sets up the budget
    // from wrapping.
    if (count == 0 || count > (bytes.size() - kHeaderSize) / kSectionEntry || count > kMaxValues) {
        error = "claims " + std::to_string(count) + " sections; the stream has room for " +
                std::to_string((bytes.size() - kHeaderSize) / kSectionEntry);
        return false;
    }
    TextDecoder text;
    // The text allowance is the size of the whole stream, so strings that do not overlap fit
    // within it, and it runs out when the same bytes are read again and again.
    Budget budget{kMaxValues - count, bytes.size()}; // sections count among the values
    out.sections.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *entry = bytes.data() + kHeaderSize + kSectionEntry * k;
        Section &s = out.sections[k];
        std::memcpy(s.formatId.data(), entry, 16);
        std::string why;
        // One bad section fails the whole set. The message numbers sections from 1 and adds the
        // format id, copied beforehand for that reason.
        if (!decode_section(bytes, le(entry + 16, 4), text, budget, s, why)) {
            error = "section " + std::to_string(k + 1) + " " + guid_text(s.formatId) + " " + why;
            return false;
        }
    }
    return true;
}

} // namespace ka::tools::cfb
