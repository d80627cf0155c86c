// The property-set decoder and meta's printing: every value type as JSON,
// strings in several code pages, dictionaries in 8 and 16 bits, and hostile
// streams that must fail with a message (never read out of bounds, never
// build more than the stream can back).
#include "codepage.h"
#include "meta.h"
#include "property_set.h"
#include "property_set_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace ka::tools::cfb;
using namespace ka_test;

namespace {

// A failed decode is reported without ending the helper, since ASSERT cannot be used in a function
// that returns a value. The report is then built from whatever the set holds.
std::string json_of_set(const Bytes &stream) {
    PropertySet set;
    std::string error;
    EXPECT_TRUE(decode_property_set(stream, set, error)) << error;
    Report report;
    add_to_report(report, set);
    return report_json(report);
}

// The JSON that meta prints for property 2 of a section of no known set,
// whose value is `value` (and whose code page property, if not 0, `codePage`).
std::string json_value(const Bytes &value, uint16_t codePage = 0) {
    Props props;
    // The property is a signed 16-bit value, so 65001 goes in as -535 (65001 - 65536) and has to
    // be read back as unsigned. With 0 the property is left out, which is how the default code
    // page gets tested.
    if (codePage)
        props.push_back({kPidCodePage, i2(int16_t(codePage))});
    props.push_back({2, value});
    props.push_back({3, i4(77)}); // after the value: shows that its size and padding were right
    const std::string json = json_of_set(property_set({{test_format(), section(props)}}));
    // The search leans on the report's layout of one member to a line: the value is what follows
    // the five characters of the key, up to the line's end. Arrays are expected on one line and a
    // newline inside a string is escaped, so neither cuts the value short.
    const size_t at = json.find("\"2\": ");
    const size_t end = json.find('\n', at);
    // The following line has to be the one for id 3, so a value broken over several lines, or a
    // member printed between the two, fails here.
    const std::string next = json.substr(end + 1, json.find('\n', end + 1) - end - 1);
    EXPECT_NE(next.find("\"3\": 77"), std::string::npos) << json;
    std::string v = json.substr(at + 5, end - at - 5);
    // The comma that parts this member from the next is not part of the value. Just one is taken
    // off the end.
    if (!v.empty() && v.back() == ',')
        v.pop_back();
    return v;
}

// The bits are copied because a cast would convert the number: 2.5 has to reach the stream as its
// floating-point pattern, not as the integer 2.
Bytes f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return le(bits, 8);
}

// A FILETIME counts steps of 100 nanoseconds from 1601-01-01, so this is 145731 days of
// 864000000000 steps. The 5 steps added in the filetime case give the .0000005 seconds it expects.
constexpr uint64_t kTicks2000 = 125911584000000000; // 2000-01-01T00:00:00Z as a FILETIME

// Each value is built as bytes, decoded, put into a report and printed, so a loss at any of these
// steps shows. Small integers take 4 bytes in the stream and the type decides the sign: the same
// 0xFF is -1 as i1 and 255 as ui1. Not-a-number and a date out of range have no JSON form and are
// expected as null.
TEST(PropertySetValues, EveryTypeAsJson) {
    // Currency counts ten-thousandths, so 123456 is 12.3456. A date counts days from 1899-12-30,
    // and its fraction runs forward even when the number is negative: -1.25 is one day back, then
    // a quarter of a day on, 06:00 on the 29th. The decimal's fields are reserved, scale, sign,
    // high part and low part, so scale 2, sign 0x80 and 12345 give -123.45.
    const struct {
        const char *what;
        // The section builder sets values end to end without aligning them, so a case brings its
        // own padding. The packed i2 vector has 4 bytes of count and 6 of elements, padded once to
        // 12, while strings in a vector are padded one by one. The lpwstr count is in characters
        // (2 for a letter and its NUL); sized counts bytes.
        Bytes value;
        // Blobs and clipboard values print as their size alone: the clipboard case gives 12, its
        // 4-byte tag included. An array prints as one flat list, so the 2 by 2 case shows four
        // numbers and neither of its lower bounds, 0 and 1.
        const char *json;
    } cases[] = {
        {"empty", typed(kVtEmpty, {}), "null"},
        {"i1", typed(kVtI1, le(0xFF, 4)), "-1"},
        {"ui1", typed(kVtUi1, le(0xFF, 4)), "255"},
        {"i2", i2(-2), "-2"},
        {"ui2", typed(kVtUi2, le(0xFFFF, 4)), "65535"},
        {"i4", i4(-100000), "-100000"},
        {"ui4", typed(kVtUi4, le(4000000000u, 4)), "4000000000"},
        {"int", typed(kVtInt, le(0xFFFFFFFE, 4)), "-2"},
        {"error", typed(kVtError, le(0x80070005, 4)), "2147942405"},
        {"i8", typed(kVtI8, le(uint64_t(-9000000000000000000LL), 8)), "-9000000000000000000"},
        {"ui8", typed(kVtUi8, le(~0ull, 8)), "18446744073709551615"},
        {"bool true", typed(kVtBool, le(0xFFFF, 4)), "true"},
        {"bool false", typed(kVtBool, le(0, 4)), "false"},
        {"r4", typed(kVtR4, le(0x3FC00000, 4)), "1.5"},
        {"r8", typed(kVtR8, f64(0.1)), "0.1"},
        {"r8 nan", typed(kVtR8, f64(std::nan(""))), "null"},
        {"currency", typed(kVtCy, le(123456, 8)), "12.3456"},
        {"negative currency", typed(kVtCy, le(uint64_t(-50000), 8)), "-5"},
        {"date", typed(kVtDate, f64(2.5)), "\"1900-01-01T12:00:00Z\""},
        {"date before 1899-12-30", typed(kVtDate, f64(-1.25)), "\"1899-12-29T06:00:00Z\""},
        {"date out of range", typed(kVtDate, f64(1e12)), "null"},
        {"decimal", typed(kVtDecimal, cat({le(0, 2), le(2, 1), le(0x80, 1), le(0, 4), le(12345, 8)})), "-123.45"},
        {"small decimal", typed(kVtDecimal, cat({le(0, 2), le(3, 1), le(0, 1), le(0, 4), le(5, 8)})), "0.005"},
        {"filetime zero", typed(kVtFiletime, le(0, 8)), "null"},
        {"filetime", typed(kVtFiletime, le(kTicks2000 + 5, 8)), "\"2000-01-01T00:00:00.0000005Z\""},
        {"lpstr", lpstr("caf\xE9"), "\"café\""},
        {"lpstr without its NUL", typed(kVtLpstr, sized(raw("abcd"))), "\"abcd\""},
        {"bstr", typed(kVtBstr, sized(raw("b\0"))), "\"b\""},
        {"lpwstr", typed(kVtLpwstr, pad4(cat({le(2, 4), le(0x03A9, 2), le(0, 2)}))), "\"Ω\""},
        {"control characters", lpstr("a\"\\\n\x01"), "\"a\\\"\\\\\\n\\u0001\""},
        {"blob", typed(kVtBlob, sized(Bytes(5, 9))), "5"},
        {"clipboard", typed(kVtCf, sized(cat({le(0xFFFFFFFF, 4), le(8, 4), Bytes(4, 1)}))), "12"},
        {"clsid",
         typed(kVtClsid,
               cat({le(0x01020304, 4), le(0x0506, 2), le(0x0708, 2), raw("\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10")})),
         "\"{01020304-0506-0708-090A-0B0C0D0E0F10}\""},
        {"stream name", typed(kVtStream, sized(raw("Stm\0"))), "\"Stm\""},
        {"vector of i2, packed", typed(kVtVector | kVtI2, pad4(cat({le(3, 4), le(1, 2), le(0xFFFF, 2), le(3, 2)}))),
         "[1, -1, 3]"},
        {"vector of strings, each padded",
         typed(kVtVector | kVtLpstr,
               cat({le(2, 4), sized(raw(std::string("a\0", 2))), sized(raw(std::string("bcd\0", 4)))})),
         "[\"a\", \"bcd\"]"},
        {"heading pairs: a vector of variants",
         typed(kVtVector | kVtVariant, cat({le(4, 4), lpstr("Title"), i4(1), i2(7), lpstr("Sheets")})),
         "[\"Title\", 1, 7, \"Sheets\"]"},
        {"a vector inside a variant",
         typed(kVtVector | kVtVariant, cat({le(1, 4), typed(kVtVector | kVtI4, cat({le(1, 4), le(5, 4)}))})), "[[5]]"},
        {"array 2x2",
         typed(kVtArray | kVtI4, cat({le(kVtI4, 4), le(2, 4), le(2, 4), le(0, 4), le(2, 4), le(1, 4), le(1, 4),
                                      le(2, 4), le(3, 4), le(4, 4)})),
         "[1, 2, 3, 4]"},
        {"unknown type", typed(0x0050, {}), "{\"unknown_type\": 80}"},
        {"by reference", typed(0x4003, {}), "{\"unknown_type\": 16387}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_value(c.value), c.json) << c.what;
}

TEST(PropertySetValues, StringsFollowTheSetsCodePage) {
    // One U+FFFD for each bad byte, so the count shows that decoding resumes a single byte further
    // on: the surrogate ED A0 80 must give three marks, not one.
    const auto replaced = [](int n) {
        std::string out;
        while (n-- > 0)
            out += "\xEF\xBF\xBD"; // U+FFFD
        return out;
    };
    const struct {
        uint16_t codePage;
        Bytes value;
        // Unlike the table of value types, this one owns its strings: some are joined at run time
        // with replaced(), and a pointer into such a temporary would dangle.
        std::string json;
    } cases[] = {
        {0, lpstr("\x80 caf\xE9"), "\"€ café\""}, // no code page: 1252
        {1252, lpstr("\x80"), "\"€\""},
        {65001, lpstr("\xC3\xA9 \xFF!"), "\"é \xEF\xBF\xBD!\""},
        // What RFC 3629 leaves out of UTF-8, each byte U+FFFD: a 6-byte form
        // of the old definition, an overlong form, a surrogate, a value past
        // U+10FFFF.
        {65001,
         lpstr("a\xFC\xA2\xA2\xA2\xA2\xA2"
               "b"),
         "\"a" + replaced(6) + "b\""},
        {65001, lpstr("\xC0\xAF"), "\"" + replaced(2) + "\""},
        {65001, lpstr("\xED\xA0\x80"), "\"" + replaced(3) + "\""},
        {65001, lpstr("\xF4\x90\x80\x80"), "\"" + replaced(4) + "\""},
        {1251, lpstr("\xCF\xF0\xE8"), "\"При\""},
        {932, lpstr("\x93\xFA\x96\x7B"), "\"日本\""},
        {28595, lpstr("\xBF"), "\"П\""},
        // UTF-16: the size counts bytes; a lone surrogate becomes U+FFFD.
        {1200, typed(kVtLpstr, sized(cat({le(0x0444, 2), le(0xD800, 2), le(0x41, 2), le(0, 2)}))),
         "\"ф\xEF\xBF\xBD"
         "A\""},
        // A code page iconv does not know keeps ASCII.
        {4242, lpstr("a\xE9"), "\"a\xEF\xBF\xBD\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_value(c.value, c.codePage), c.json) << c.codePage;
    EXPECT_EQ(iconv_name(65001), "UTF-8");
    EXPECT_EQ(iconv_name(1250), "CP1250");
    // The decoder has to admit that it does not know 4242, the same code page for which the table
    // expects ASCII to stay and E9 to be replaced.
    TextDecoder text;
    EXPECT_FALSE(text.known(4242));
}

TEST(PropertySetDictionary, NamesUserDefinedPropertiesIn8And16Bits) {
    // 8-bit names are not padded; UTF-16 ones are, each to 4 bytes. A name
    // met twice is told apart; a property without a name keeps its id.
    const Bytes narrow = cat({le(3, 4), le(2, 4), le(4, 4), raw(std::string("Abc\0", 4)), le(3, 4), le(2, 4),
                              raw(std::string("\xE9\0", 2)), le(4, 4), le(4, 4), raw(std::string("Abc\0", 4))});
    // The length counts characters with the NUL: the first name has 3, thus 6 bytes and 2 of
    // padding, and the second has 2, thus 4 bytes and no padding.
    const Bytes wide = cat({le(2, 4), le(2, 4), le(3, 4), le(0x0416, 2), le('x', 2), le(0, 2), le(0, 2) /* padding */,
                            le(3, 4), le(2, 4), le(0x042F, 2), le(0, 2)});
    // Both tuples need exactly the same type to form one list, hence the explicit uint16_t and
    // std::string.
    for (const auto &[codePage, dictionary, names] :
         {std::tuple{uint16_t(1252), narrow, std::string(R"("Abc": 1, "é": 2, "Abc~2": 3)")},
          std::tuple{uint16_t(1200), wide, std::string(R"("Жx": 1, "Я": 2)")}}) {
        // The dictionary has no type field, unlike the other values, and comes ahead of the code
        // page. The width and padding of its names depend on that code page, so the decoder cannot
        // simply take the properties in order.
        const Props props = {{kPidDictionary, dictionary},
                             {kPidCodePage, i2(int16_t(codePage))},
                             {2, i4(1)},
                             {3, i4(2)},
                             {4, i4(3)},
                             {5, i4(4)}};
        std::string json = json_of_set(property_set({{kUserDefined, section(props)}}));
        const size_t at = json.find("\"user_defined\": {");
        // Cutting at the first closing brace is enough because no name or value used here contains
        // one.
        std::string user = json.substr(at, json.find('}', at) - at);
        std::string flat;
        for (const char c : user.substr(user.find('{') + 1))
            if (c != '\n')
                flat += c;
        // With the newlines gone, runs of indentation shrink to one space, which leaves the
        // members on one line with a space at each end. The comparison therefore checks names,
        // values and order, but not the indentation.
        while (flat.find("  ") != std::string::npos)
            flat.erase(flat.find("  "), 1);
        EXPECT_EQ(flat, " " + names + " ") << codePage;
        // Id 5 has no name in either dictionary. The exact match above shows that it is not among
        // the user-defined members, so it must be found elsewhere in the report.
        EXPECT_NE(json.find("\"5\": 4"), std::string::npos) << "a property without a name keeps its id";
    }
}

TEST(PropertySetReport, NamesFollowTheirSetAndTheFirstValueWins) {
    // Id 2 is the title in the summary set and the category in the document
    // set; edit time is a duration, the thumbnail its size, 65001 stored as -535.
    const Bytes summary = property_set({{kSummary, section({{kPidCodePage, i2(-535)},
                                                            {2, lpstr("T")},
                                                            {10, typed(kVtFiletime, le(36000000000, 8))},
                                                            {17, typed(kVtCf, sized(Bytes(40, 0)))}})}});
    // The second section belongs to the summary set, so its title competes with the one from the
    // first stream. Id 2 of the document section is a different property and must not.
    const Bytes document = property_set(
        {{kDocument, section({{2, lpstr("C")}, {99, i4(5)}})}, {kSummary, section({{2, lpstr("second title")}})}});
    PropertySet a, b;
    std::string error;
    ASSERT_TRUE(decode_property_set(summary, a, error)) << error;
    ASSERT_TRUE(decode_property_set(document, b, error)) << error;
    Report report;
    // The order of these two calls matters: the first stream's title is kept because it is added
    // first.
    add_to_report(report, a);
    add_to_report(report, b);
    // The edit time is 36000000000 steps of 100 nanoseconds, which makes 3600 seconds. Id 99 has
    // no name in its set, so it is listed under the set's format id, whose first three fields are
    // byte-swapped from the stored form: 02 D5 CD D5 prints as D5CDD502.
    EXPECT_EQ(report_text(report), "title: T\n"
                                   "total_edit_time: 3600 seconds\n"
                                   "thumbnail: 40 bytes\n"
                                   "codepage: 65001 (UTF-8)\n"
                                   "category: C\n"
                                   "other {D5CDD502-2E9C-101B-9397-08002B2CF9AE} 99: 5\n");
    // The JSON form differs from the text: sizes and durations are bare numbers without units, and
    // a known property that neither stream has, such as the author, appears as null instead of
    // being left out.
    const std::string json = report_json(report);
    for (const char *member : {"\"title\": \"T\",", "\"total_edit_time\": 3600,", "\"thumbnail\": 40,",
                               "\"codepage\": 65001,", "\"category\": \"C\",", "\"author\": null,"})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
}

// A sound set whose every field the hostile cases below break in turn:
// header 0-27, section table 28-47, section at 48 (size 48-51, count 52-55,
// table 56-79: ids 1, 2, 3 at offsets 32, 40, 48), code page at +32, a
// string at +40 (size at +44), a vector of strings at +52 (count at +56).
Bytes sound_set() {
    // The offsets follow from the value sizes: the code page takes 8 bytes from 32, the string 12
    // from 40, and the vector 16 from 52, so the section is 68 bytes and the stream 116. Changing
    // a value here moves the positions that the broken cases use.
    return property_set(
        {{test_format(), section({{kPidCodePage, i2(1252)},
                                  {2, lpstr("abc")},
                                  {3, typed(kVtVector | kVtLpstr, cat({le(1, 4), sized(raw("xy\0"))}))}})}});
}

// Overwrites four bytes, low byte first, in its own copy, so the caller's stream stays sound for
// the next case. The position is not checked: at + 4 must not pass the end.
Bytes with(Bytes b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (8 * k));
    return b;
}

TEST(PropertySetHostile, BrokenFieldsFailWithAMessage) {
    const Bytes good = sound_set();
    const size_t s = 48; // the section's start
    // Each case breaks one field and expects the message of the check meant for it, so a failure
    // for another reason does not pass. Writing 0x0002FFFE at 0 keeps the byte order mark and
    // changes only the version after it. In the last case the vector becomes an array, and its old
    // count of 1 is read as the element type.
    const struct {
        const char *what;
        Bytes stream;
        const char *message;
    } cases[] = {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 27), "too short"},
        {"no byte order mark", with(good, 0, 0x0000FFFF), "no byte order mark"},
        {"version 2", with(good, 0, 0x0002FFFE), "version 2"},
        {"no sections", with(good, 24, 0), "claims 0 sections"},
        {"more sections than fit", with(good, 24, 0x10000000), "claims 268435456 sections"},
        {"section past the end", with(good, 44, 0xFFFFFFF0), "starts past the end"},
        {"section larger than the stream", with(good, s, 0x7FFFFFFF), "claims 2147483647 bytes"},
        {"section smaller than its head", with(good, s, 4), "claims 4 bytes"},
        {"more properties than fit", with(good, s + 4, 0x20000000), "properties, more than"},
        {"property offset past the section", with(good, s + 20, 0xFFFFFFFC), "property 0x2: its offset"},
        {"string larger than the section", with(good, s + 44, 0xFFFFFFFF), "property 0x2: a string runs past"},
        {"vector count past the section", with(good, s + 56, 0x40000000), "more elements than"},
        {"vector of empties", with(good, s + 52, kVtVector | kVtEmpty), "a type that cannot be one"},
        {"variant alone", with(good, s + 40, kVtVariant), "a variant outside"},
        {"array without dimensions", with(good, s + 52, kVtArray | kVtI4), "element type differs"},
    };
    for (const auto &c : cases) {
        PropertySet set;
        std::string error;
        EXPECT_FALSE(decode_property_set(c.stream, set, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// In the first array, 0x10000 times 0x10000 is 2 to the power 32, which wraps to 0 in 32 bits; a
// product kept that narrow would look like an empty array and pass.
TEST(PropertySetHostile, ValuesThatWouldBuildMoreThanTheStreamHolds) {
    const auto fails = [](const Bytes &value, const char *message) {
        PropertySet set;
        std::string error;
        EXPECT_FALSE(decode_property_set(property_set({{test_format(), section({{2, value}})}}), set, error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    };
    // Arrays whose dimensions multiply past what the bytes hold, or that have
    // none, or too many.
    fails(typed(kVtArray | kVtI4, cat({le(kVtI4, 4), le(2, 4), le(0x10000, 4), le(0, 4), le(0x10000, 4), le(0, 4)})),
          "more elements than");
    fails(typed(kVtArray | kVtI4, cat({le(kVtI4, 4), le(0, 4)})), "no dimensions");
    fails(typed(kVtArray | kVtI4, cat({le(kVtI4, 4), le(32, 4)})), "no dimensions or more than 31");
    // Two bytes of data cannot hold the 4-byte tag that a clipboard value begins with.
    fails(typed(kVtCf, sized(Bytes(2, 0))), "too short for its format tag");
    // Variants nest at most kMaxVariantNesting deep.
    Bytes nested = i4(1);
    // The loop includes its limit, so it wraps the number in kMaxVariantNesting + 1 vectors of one
    // element, one level more than allowed.
    for (int k = 0; k <= kMaxVariantNesting; ++k)
        nested = typed(kVtVector | kVtVariant, cat({le(1, 4), nested}));
    fails(nested, "nested too deeply");
    // Many properties that all point at one long string.
    Bytes stream = property_set({{test_format(), section({{2, lpstr(std::string(4000, 'x'))}})}});
    // The 600 properties share one 4000-character string, so about 8.8 KB of section would decode
    // to 2.4 million characters. Each offset is valid by itself; only a limit on the total can
    // stop this.
    const uint32_t count = 600;
    Bytes head = cat({le(0, 4), le(count, 4)});
    // Ids start at 2 to stay clear of the dictionary and the code page. The shared offset is where
    // the table ends: 8 + 8 * 600 = 4808.
    for (uint32_t k = 0; k < count; ++k)
        head = cat({head, le(k + 2, 4), le(8 + 8 * count, 4)});
    // Skips the 48 bytes of header and section table and the 16 of the one-property section's
    // head, which leaves the string value alone.
    const Bytes body(stream.begin() + 48 + 16, stream.end());
    Bytes sec = cat({head, body});
    // The size was written as 0 because it is known only once the section is put together.
    sec = with(sec, 0, uint32_t(sec.size()));
    PropertySet set;
    std::string error;
    EXPECT_FALSE(decode_property_set(property_set({{test_format(), sec}}), set, error));
    EXPECT_NE(error.find("strings add up to more than"), std::string::npos) << error;
}

TEST(PropertySetHostile, EveryPrefixAndEveryByteChangeIsSafe) {
    // Under the sanitizers this shows that no cut or change reads out of
    // bounds; each result is either a decoded set or a message.
    const Bytes good = sound_set();
    for (size_t n = 0; n <= good.size(); ++n) {
        PropertySet set;
        std::string error;
        // The prefix is copied into a vector of its own, so a read past the cut leaves the
        // allocation and a sanitizer can see it. Only the full length may decode.
        const bool ok = decode_property_set(Bytes(good.begin(), good.begin() + long(n)), set, error);
        EXPECT_EQ(ok, n == good.size()) << n << ": " << error;
        EXPECT_EQ(ok, error.empty()) << n;
    }
    for (size_t at = 0; at < good.size(); ++at)
        for (const uint8_t b : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF)}) {
            Bytes changed = good;
            changed[at] = b;
            PropertySet set;
            std::string error;
            const bool ok = decode_property_set(changed, set, error);
            // A changed byte can still give a sound set, for instance inside a string's text, so
            // the outcome is left open. What must hold is that success and an error message
            // exclude each other.
            EXPECT_EQ(ok, error.empty()) << at << ": " << error;
            // A set that was accepted despite the change is also printed, so that odd values reach
            // the report code too; the text itself is not checked.
            if (ok) {
                Report report;
                add_to_report(report, set);
                report_json(report);
            }
        }
}

} // namespace
