// The manifest of extract and pack (manifest.h): class ids and times as
// text and back, one line per entry.
#include "manifest.h"
#include "names.h"
#include "property_set.h"

#include <algorithm>
#include <cstdio>

namespace ka::tools::cfb {

namespace {

// Times count 100 ns steps from 1601-01-01T00:00:00Z.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 back to 1601-01-01.
constexpr int64_t kDaysBefore1970 = -134774;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (the usual era arithmetic: 400-year cycles of 146097 days).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1601-01-01 becomes y = 1600, era 4, yoe 0, doy 306: 4 * 146097 + 306 -
    // 719468 = -134774, the value of kDaysBefore1970.
    y -= m <= 2;
    // Division truncates toward zero, so the 399 makes it round down for negative years and keeps
    // yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * k + 2) / 5 is the number of days before the k-th month after March: 31 for April (k =
    // 1), 306 for January (k = 10).
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, as it indexes the table unchecked; parse_time tests the month first.
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` decimal digits at text[at]; false when they are not.
bool digits(std::string_view text, size_t at, size_t n, unsigned &v) {
    if (at + n > text.size())
        return false;
    // On failure v may be left holding the digits read so far.
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// Reads `n` hex digits at text[at] into v.
bool hex(std::string_view text, size_t at, size_t n, uint64_t &v) {
    if (at + n > text.size())
        return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int h = hex_value(text[at + i]);
        if (h < 0)
            return false;
        // Sixteen digits fill v exactly; with more, the leading ones would be shifted out.
        v = v << 4 | static_cast<uint64_t>(h);
    }
    return true;
}

// The next field of a line (up to a space) and the position after its space.
bool field(std::string_view line, size_t &at, std::string_view &out) {
    // An empty field fails, so two spaces in a row are an error. The path can't be read with this:
    // it has no space after it and may contain some.
    const size_t space = line.find(' ', at);
    if (space == std::string_view::npos || space == at)
        return false;
    out = line.substr(at, space - at);
    at = space + 1;
    return true;
}

} // namespace

std::string format_clsid(const uint8_t (&c)[16]) {
    Guid g;
    std::copy(c, c + 16, g.begin());
    return guid_text(g);
}

bool parse_clsid(std::string_view text, uint8_t (&clsid)[16]) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the groups' digits and where
    // their bytes go (the first three groups are little-endian in the file).
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    // Entry i is where byte i's two digits start. In {00020906-... byte 0 is the "06" at 7 and
    // byte 3 the "00" at 1; the last eight bytes follow in text order.
    static const int kAt[16] = {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};
    // Filled first and copied at the end, so clsid stays untouched when a digit is bad.
    uint8_t out[16];
    for (int i = 0; i < 16; ++i) {
        uint64_t v;
        if (!hex(text, static_cast<size_t>(kAt[i]), 2, v))
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    std::copy(out, out + 16, clsid);
    return true;
}

std::string format_time(uint64_t time) {
    if (time == 0)
        return "";
    // From the year 10000 on, ISO 8601's four-digit years end: the ticks in hex.
    static const uint64_t kYear10000 =
        static_cast<uint64_t>(days_from_civil(10000, 1, 1) - kDaysBefore1970) * kSecondsPerDay * kTicksPerSecond;
    if (time >= kYear10000) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(time));
        return buf;
    }
    return filetime_text(time);
}

bool parse_time(std::string_view text, uint64_t &time) {
    if (text == "-") {
        time = 0;
        return true;
    }
    // No clash with a date, which takes at least 20 characters. Values before the year 10000 are
    // accepted in this form too.
    if (text.size() == 18 && text.substr(0, 2) == "0x")
        return hex(text, 2, 16, time);
    // YYYY-MM-DDTHH:MM:SS[.F{1,7}]Z
    unsigned y, mo, d, h, mi, s;
    // digits checks its own bounds, but text[4] and the later indexes rely on the size test before
    // them, as does text[19] below.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return false;
    uint64_t fraction = 0;
    size_t at = 19;
    if (text[at] == '.') {
        size_t n = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n)
            fraction = fraction * 10 + static_cast<uint64_t>(text[at] - '0');
        // A long run of digits may wrap fraction, but it is refused here before the value is used.
        if (n == 0 || n > 7)
            return false;
        // Scales to 100 ns steps: ".5" gives 5, then 5000000 after six rounds.
        for (; n < 7; ++n)
            fraction *= 10;
    }
    // Comparing the size first also covers a text that ends within its fraction, where text[at]
    // would be past the end.
    if (at + 1 != text.size() || text[at] != 'Z')
        return false;
    // The month is tested before days_in_month uses it, and the year 1601 keeps days from going
    // negative before the unsigned cast. A leap second (60) is refused.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 59)
        return false;
    const int64_t days = days_from_civil(y, mo, d) - kDaysBefore1970;
    const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + h * 3600u + mi * 60u + s;
    time = seconds * kTicksPerSecond + fraction;
    return true;
}

std::string long_columns(const EntryFields &f) {
    // The columns take 38 + 8 + 28 + 28 characters and six spaces, 108 in all; 28 is a time with
    // seven digits of fraction.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s  %08X  %-28s  %-28s", format_clsid(f.clsid).c_str(),
                  static_cast<unsigned>(f.stateBits), format_time(f.creationTime).c_str(),
                  format_time(f.modifiedTime).c_str());
    return buf;
}

std::string manifest_line(const EntryFields &f, const std::string &path) {
    char bits[12];
    std::snprintf(bits, sizeof bits, "%08X", static_cast<unsigned>(f.stateBits));
    // "-" stands in for format_time's empty string, which would leave two spaces in a row that
    // field() refuses on reading.
    const auto time = [](uint64_t t) { return t == 0 ? std::string("-") : format_time(t); };
    return format_clsid(f.clsid) + " " + bits + " " + time(f.creationTime) + " " + time(f.modifiedTime) + " " + path;
}

bool Manifest::parse(std::string_view text, std::string &error) {
    // Entries read before a bad line stay in the map, so the contents count only after a true
    // return.
    entries_.clear();
    size_t number = 0;
    bool headed = false;
    for (size_t at = 0; at < text.size();) {
        const size_t eol = text.find('\n', at);
        std::string_view line = text.substr(at, eol == std::string_view::npos ? text.npos : eol - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1); // a line end of another system: no path ends in a raw CR
        // Moved on before any continue below, so skipped lines can't stall the loop; a last line
        // without a line end is still read.
        at = eol == std::string_view::npos ? text.size() : eol + 1;
        ++number;
        const auto bad = [&](const char *why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // The header has to be the very first line: a blank or # line above it is refused.
        if (!headed) {
            if (line != kManifestHeader)
                return bad("not a ka-cfb manifest (its first line is \"ka-cfb manifest 1\")");
            headed = true;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        size_t pos = 0;
        std::string_view clsid, bits, created, modified;
        EntryFields f{};
        uint64_t stateBits;
        // After four fields pos is at the path, which must not be empty.
        if (!field(line, pos, clsid) || !field(line, pos, bits) || !field(line, pos, created) ||
            !field(line, pos, modified) || pos >= line.size())
            return bad("expected a class id, state bits, two times and a path");
        if (!parse_clsid(clsid, f.clsid))
            return bad("the class id is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        // Exactly eight digits, so the cast to 32 bits loses nothing.
        if (bits.size() != 8 || !hex(bits, 0, 8, stateBits))
            return bad("the state bits are not 8 hex digits");
        f.stateBits = static_cast<uint32_t>(stateBits);
        if (!parse_time(created, f.creationTime) || !parse_time(modified, f.modifiedTime))
            return bad("a time is neither -, nor YYYY-MM-DDTHH:MM:SS[.fffffff]Z, nor 0x and 16 hex digits");
        if (!entries_.emplace(std::string(line.substr(pos)), f).second)
            return bad("the path is named twice");
    }
    // Reached only for an empty text, since any first line either sets headed or returns.
    if (!headed) {
        error = "the manifest is empty";
        return false;
    }
    return true;
}

const EntryFields *Manifest::find(const std::string &path) const {
    // The path must match exactly, a storage's closing "/" included. The pointer is into the map
    // and holds until the next parse or the end of the Manifest.
    const auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace ka::tools::cfb
