// How meta prints a report: values as text lines or as JSON, times in ISO
// 8601 (UTC), FILETIME durations in seconds, sizes in bytes.
#include "codepage.h"
#include "meta.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace ka::tools::cfb {

namespace {

// Ticks are split by this figure: the quotient gives whole seconds, the remainder the seven
// fraction digits of a time.
constexpr uint64_t kTicksPerSecond = 10000000; // FILETIME counts 100 ns
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kDaysFrom1899To1970 = 25569; // VT_DATE counts from 1899-12-30
constexpr double kMaxDateDays = 2958466;       // past 9999-12-31

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(int64_t days, int64_t &y, unsigned &m, unsigned &d) {
    // Moves the origin to 0000-03-01. Years then begin in March, so a leap day is the last day of
    // its year and needs no case of its own. Day 0 becomes 719468: era 4, day 135080 of the era,
    // year 369 of it, day 306 of that year, which comes out as 1970-01-01.
    days += 719468;
    // An era is 400 years, always 146097 days. Division truncates toward zero, so negative days
    // are shifted first to round down; doe then stays within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted as the end of the year before, so they add one.
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

// 2021-03-04T05:06:07Z, with as many fraction digits as are not zero (of
// `digits`).
std::string iso_time(int64_t days, uint64_t secondOfDay, uint64_t fraction, int digits) {
    int64_t y;
    unsigned m, d;
    civil(days, y, m, d);
    char buf[64];
    // Years past 9999, which a large FILETIME reaches, simply take more digits; the buffer has
    // room for them.
    int n = std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u", y, m, d,
                          unsigned(secondOfDay / 3600), unsigned(secondOfDay / 60 % 60), unsigned(secondOfDay % 60));
    if (fraction != 0) {
        char frac[24];
        // Zeros are padded on the left before any are cut on the right: 50 of 3 digits becomes 050
        // and prints as .05. The fraction is not zero here, so the loop below stops at a digit.
        std::snprintf(frac, sizeof frac, "%0*" PRIu64, digits, fraction);
        int len = digits;
        while (frac[len - 1] == '0')
            --len;
        n += std::snprintf(buf + n, sizeof buf - size_t(n), ".%.*s", len, frac);
    }
    std::snprintf(buf + n, sizeof buf - size_t(n), "Z");
    return buf;
}

// A VT_DATE: whole days, and the time of day as the fraction's magnitude
// (so -1.25 is 1899-12-29 06:00). Empty when out of range.
std::string date_text(double days) {
    // NaN and infinities are refused before the conversion to an integer below, which is undefined
    // for values that do not fit.
    if (!std::isfinite(days) || std::fabs(days) >= kMaxDateDays)
        return {};
    const double whole = std::trunc(days);
    int64_t day = int64_t(whole);
    // The sign belongs to the day alone. For -1.25 whole is -1 and the magnitude 0.25 gives
    // 21600000 ms, which is 06:00.
    uint64_t ms = uint64_t(std::llround(std::fabs(days - whole) * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        day += days < 0 ? -1 : 1;
    }
    return iso_time(day - kDaysFrom1899To1970, ms / 1000, ms % 1000, 3);
}

// to_chars without a precision writes the shortest text that reads back as the same double, with a
// point whatever the locale. That takes at most 24 characters, so the result's error code need not
// be looked at.
std::string real_text(double d) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Units are ten-thousandths: -12500 gives 1 and 2500, printed as -1.25. Integer arithmetic keeps
// every digit exact, which a double could not for large amounts.
std::string currency_text(int64_t units) {
    const bool negative = units < 0;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
    // as signed would overflow.
    const uint64_t magnitude = negative ? 0 - uint64_t(units) : uint64_t(units);
    std::string s = std::to_string(magnitude / 10000);
    if (const uint64_t frac = magnitude % 10000) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", unsigned(frac));
        std::string f = buf;
        while (f.back() == '0')
            f.pop_back();
        s += f;
    }
    return negative ? "-" + s : s;
}

void json_string(std::string &out, const std::string &s) {
    out += '"';
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the comparison with 0x20. They are copied as they are, so s must already
        // be UTF-8.
        const auto b = static_cast<unsigned char>(c);
        const char *brief = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (brief) {
            out += brief;
        } else if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Text lines show control characters as \xHH, so that every property stays
// on its line.
void plain_string(std::string &out, const std::string &s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out += c;
        }
    }
}

// One value, in JSON or as text; nesting is bounded by the decoder's.
void render(std::string &out, const Value &v, bool json) {
    using K = Value::Kind;
    switch (v.kind) {
    case K::kNone:
        out += json ? "null" : "(empty)";
        return;
    case K::kSigned:
        // The kind decides which member holds the value: i, u, d, text or items. Reading another
        // one would print something unrelated.
        out += std::to_string(v.i);
        return;
    case K::kUnsigned:
        out += std::to_string(v.u);
        return;
    case K::kBool:
        out += v.u ? "true" : "false";
        return;
    case K::kReal:
        // JSON has no form for infinities and NaN, so they become null there; text shows them as
        // to_chars writes them.
        out += std::isfinite(v.d) ? real_text(v.d) : json ? "null" : real_text(v.d);
        return;
    case K::kCurrency:
        out += currency_text(v.i);
        return;
    case K::kDecimal:
        out += v.text;
        return;
    case K::kBytes:
    case K::kClipboard:
        // Only the size is printed, never the contents.
        out += std::to_string(v.u);
        if (!json)
            out += " bytes";
        return;
    case K::kText:
    case K::kGuid:
        if (json)
            json_string(out, v.text);
        else
            plain_string(out, v.text);
        return;
    case K::kFiletime:
    case K::kDate: {
        // A FILETIME of zero counts as not set rather than as 1601-01-01. It shares the empty
        // string with a date that date_text finds out of range.
        const std::string t = v.kind == K::kDate ? date_text(v.d) : v.u ? filetime_text(v.u) : std::string();
        if (t.empty())
            out += json ? "null" : "(not set)";
        else if (json)
            json_string(out, t);
        else
            out += t;
        return;
    }
    case K::kList:
        out += '[';
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k)
                out += ", ";
            render(out, v.items[k], json);
        }
        out += ']';
        return;
    case K::kUnknown: {
        char buf[48];
        // Both formats take the same single argument: type 72 prints as 72 in JSON and as 0x0048
        // in text.
        std::snprintf(buf, sizeof buf, json ? "{\"unknown_type\": %u}" : "(value of unknown type 0x%04X)", v.type);
        out += buf;
        return;
    }
    }
}

// A named field: durations in seconds, sizes in bytes, code pages with
// their name in text; anything of another kind than expected as it is.
void render_field(std::string &out, const NamedField &f, bool json) {
    const Value &v = f.value;
    // A duration shares the FILETIME type with points in time, and render would print it as a date
    // in 1601. 36000000000 ticks become 3600 seconds; a part of a second is dropped.
    if (f.shown == Shown::kDuration && v.kind == Value::Kind::kFiletime) {
        out += std::to_string(v.u / kTicksPerSecond);
        if (!json)
            out += " seconds";
        return;
    }
    render(out, v, json);
    // JSON keeps the bare number, so the name is added in text only.
    if (!json && f.shown == Shown::kCodePage && v.kind == Value::Kind::kUnsigned)
        out += " (" + iconv_name(uint32_t(v.u)) + ")";
}

// Each member brings the line break before it, and the caller closes the object. With no values
// nothing is written, so the caller can close at once with {}. KeyedValues keeps the keys unique,
// as members of one object should be.
void json_members(std::string &out, const KeyedValues &values, const char *indent) {
    const auto &list = values.values();
    for (size_t k = 0; k < list.size(); ++k) {
        out += k ? ",\n" : "\n";
        out += indent;
        json_string(out, list[k].key);
        out += ": ";
        render(out, list[k].value, true);
    }
}

} // namespace

std::string filetime_text(uint64_t ticks) {
    const uint64_t seconds = ticks / kTicksPerSecond;
    // 116444736000000000 ticks are 11644473600 seconds or 134774 days, which lands on day 0,
    // 1970-01-01T00:00:00Z.
    return iso_time(int64_t(seconds / 86400) - kDaysFrom1601To1970, seconds % 86400, ticks % kTicksPerSecond, 7);
}

std::string report_text(const Report &report) {
    std::string out;
    for (const NamedField &f : report.fields) {
        // Missing properties get no line at all, whereas report_json writes them as null.
        if (!f.present)
            continue;
        out += f.name;
        out += ": ";
        render_field(out, f, false);
        out += '\n';
    }
    for (const KeyedValue &kv : report.userDefined.values()) {
        out += "user_defined ";
        // Dictionary names come from the input, so they are escaped like values; a line break in
        // one would otherwise start a false line.
        plain_string(out, kv.key);
        out += ": ";
        render(out, kv.value, false);
        out += '\n';
    }
    for (const OtherSection &o : report.other)
        for (const KeyedValue &kv : o.values.values()) {
            out += "other " + o.formatId + " ";
            plain_string(out, kv.key);
            out += ": ";
            render(out, kv.value, false);
            out += '\n';
        }
    return out;
}

std::string report_json(const Report &report) {
    std::string out = "{";
    for (const NamedField &f : report.fields) {
        // Only the opening brace is there before the first field, so a longer string means a comma
        // is due.
        out += out.size() > 1 ? ",\n  " : "\n  ";
        json_string(out, f.name);
        out += ": ";
        if (f.present)
            render_field(out, f, true);
        else
            out += "null";
    }
    // The leading comma relies on at least one named field before it, which Report's constructor
    // provides from its table.
    out += ",\n  \"user_defined\": {";
    json_members(out, report.userDefined, "    ");
    // An empty object closes on the same line as {}.
    out += report.userDefined.values().empty() ? "}" : "\n  }";
    out += ",\n  \"other\": {";
    for (size_t k = 0; k < report.other.size(); ++k) {
        out += k ? ",\n    " : "\n    ";
        json_string(out, report.other[k].formatId);
        out += ": {";
        json_members(out, report.other[k].values, "      ");
        out += report.other[k].values.values().empty() ? "}" : "\n    }";
    }
    out += report.other.empty() ? "}" : "\n  }";
    out += "\n}\n";
    return out;
}

} // namespace ka::tools::cfb
