// The property-set stream format (the streams \x05SummaryInformation,
// \x05DocumentSummaryInformation and their kin): a decoder from the stream's
// bytes to sections of typed properties, every string in UTF-8.
//
// Stream layout, little-endian throughout:
//
//   offset  size  field
//   0       2     byte order mark 0xFFFE
//   2       2     version, 0 or 1
//   4       4     system identifier (operating system and its version)
//   8       16    class id
//   24      4     number of sections N (1 or 2 in practice)
//   28      20*N  per section: format id (16), offset of the section (4)
//
// Section, at its offset; the offsets inside it count from its start:
//
//   0       4     size of the section in bytes
//   4       4     number of properties P
//   8       8*P   per property: property id (4), offset of its value (4)
//
// A value is a type (2), two bytes of padding, and the value itself, padded
// to a multiple of 4 bytes; property 0 is instead the dictionary of property
// names (count (4), then per entry: id (4), length in characters with the
// terminating NUL (4), name; names in UTF-16 are padded to 4 bytes, others
// not), and property 1 (a 16-bit integer) names the code page of the
// section's 8-bit strings and names.
#ifndef KA_CFB_PROPERTY_SET_H
#define KA_CFB_PROPERTY_SET_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ka::tools::cfb {

// Value types (the variant type numbers); kVtVector or kVtArray combine
// with an element type.
enum : uint16_t {
    kVtEmpty = 0,
    kVtNull = 1,
    kVtI2 = 2,
    kVtI4 = 3,
    kVtR4 = 4,
    kVtR8 = 5,
    kVtCy = 6,
    kVtDate = 7,
    kVtBstr = 8,
    kVtError = 10,
    kVtBool = 11,
    kVtVariant = 12,
    kVtDecimal = 14,
    kVtI1 = 16,
    kVtUi1 = 17,
    kVtUi2 = 18,
    kVtUi4 = 19,
    kVtI8 = 20,
    kVtUi8 = 21,
    kVtInt = 22,
    kVtUint = 23,
    kVtLpstr = 30,
    kVtLpwstr = 31,
    kVtFiletime = 64,
    kVtBlob = 65,
    kVtStream = 66,
    kVtStorage = 67,
    kVtStreamedObject = 68,
    kVtStoredObject = 69,
    kVtBlobObject = 70,
    kVtCf = 71,
    kVtClsid = 72,
    kVtVersionedStream = 73,
    kVtVector = 0x1000,
    kVtArray = 0x2000,
};

// Property ids with a meaning in every section.
constexpr uint32_t kPidDictionary = 0;
constexpr uint32_t kPidCodePage = 1;

// A class or format id as stored: 16 bytes.
using Guid = std::array<uint8_t, 16>;

// Its text form, {F29F85E0-4FF9-1068-AB91-08002B27B3D9}.
std::string guid_text(const Guid &g);

// A FILETIME (100 ns steps since 1601-01-01) in ISO 8601, UTC:
// 2021-03-04T05:06:07.25Z, with as many fraction digits as are not zero.
std::string filetime_text(uint64_t ticks);

// One decoded value.
struct Value {
    enum class Kind : uint8_t {
        kNone,      // VT_EMPTY, VT_NULL
        kSigned,    // signed integers: `i`
        kUnsigned,  // unsigned integers and VT_ERROR's status code: `u`
        kReal,      // VT_R4, VT_R8: `d`
        kBool,      // `u` is 0 or 1
        kText,      // strings, stream and storage names: `text` in UTF-8
        kFiletime,  // `u`: 100-nanosecond units since 1601-01-01 (or a duration)
        kDate,      // VT_DATE: `d` days since 1899-12-30
        kCurrency,  // VT_CY: `i` in units of 1/10000
        kDecimal,   // VT_DECIMAL: `text` holds the number in decimal
        kBytes,     // VT_BLOB, VT_BLOB_OBJECT: `u` is the size in bytes
        kClipboard, // VT_CF: `u` the size of format and data, `i` the format tag
        kGuid,      // VT_CLSID: `text` in guid_text form
        kList,      // vectors and arrays: `items`, arrays flattened in storage order
        kUnknown,   // a type this decoder cannot size: only `type` is known
    };
    Kind kind = Kind::kNone;
    uint16_t type = kVtEmpty; // the stored type, with its vector or array bit
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string text;
    std::vector<Value> items;
};

struct Property {
    uint32_t id;
    Value value;
};

struct DictionaryEntry {
    uint32_t id;
    std::string name; // UTF-8
};

struct Section {
    Guid formatId{};
    // The section's code page (property 1), or 0 when it has none; strings
    // are then read as code page 1252.
    uint32_t codePage = 0;
    bool hasDictionary = false;
    std::vector<DictionaryEntry> dictionary; // in stored order
    // In stored order, property 0 left out; property 1, stored as a signed
    // 16-bit number, is given unsigned (65001, not -535).
    std::vector<Property> properties;
};

struct PropertySet {
    uint16_t version = 0;
    uint32_t systemId = 0;
    Guid classId{};
    std::vector<Section> sections;
};

// Bounds on what one stream may make the decoder build, whatever it claims:
// sections, properties, dictionary entries and the elements of vectors and
// arrays (all of a set's together), and how deeply variants may hold vectors
// of variants.
constexpr size_t kMaxValues = size_t(1) << 18;
constexpr int kMaxVariantNesting = 8;

// Decodes a whole property-set stream. False, with a message naming what is
// wrong and where, when the stream is not a property set or any offset,
// count or size in it reaches past its end or its section's; nothing read
// is trusted before it has been checked against the bytes there are.
// May throw std::bad_alloc.
bool decode_property_set(std::span<const uint8_t> bytes, PropertySet &out, std::string &error);

} // namespace ka::tools::cfb

#endif
