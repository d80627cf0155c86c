// Entry names for ka-cfb's output and from the paths and file names users
// give: UTF-16 units to UTF-8 with escapes, and back (names.h).
#include "names.h"

#include <cstdio>

namespace ka::tools::cfb {

// Takes digits of either case; -1 lets callers tell a bad digit from the value 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Units shown as \xHH: control characters and the two separators of paths.
bool shown_as_byte(char16_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == u'/' || u == u'\\'; }

// Characters of the basic plane that print nothing or reorder or break
// what follows them: shown as \uXXXX.
bool invisible(char16_t u) {
    return (u >= 0x200B && u <= 0x200F) || (u >= 0x2028 && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F) ||
           u == 0xFEFF || (u >= 0xFFF9 && u <= 0xFFFB) || u == 0xFFFE || u == 0xFFFF;
}

// c must be a code point up to 0x10FFFF and no surrogate, which show_name sees to. U+00E9 takes
// the second branch and becomes the bytes C3 A9.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_units(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    // What remains is 20 bits, ten for each half of the pair: U+1F600 leaves 0xF600, which gives
    // D83D and DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | c >> 10);
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
}

// Reads the escape at text[i] (which is a backslash): \xHH or \uXXXX. The
// unit in `unit`, the escape's length in `len`; 0 when no escape begins
// there, -1 when \x or \u lacks its digits.
int read_escape(std::string_view text, size_t i, char16_t &unit, size_t &len) {
    if (i + 1 >= text.size() || (text[i + 1] != 'x' && text[i + 1] != 'u'))
        return 0;
    const size_t digits = text[i + 1] == 'x' ? 2 : 4;
    // Compared by adding to i, since subtracting from the size could wrap around on a short text.
    if (i + 2 + digits > text.size())
        return -1;
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const int h = hex_value(text[i + 2 + k]);
        if (h < 0)
            return -1;
        v = v << 4 | static_cast<uint32_t>(h);
    }
    // Four digits at most, so the value fits one unit. It may be half of a surrogate pair, as
    // escapes stand for units and not for characters.
    unit = static_cast<char16_t>(v);
    len = 2 + digits;
    return 1;
}

// Reads a name's text into units. strict: a backslash that begins \x or \u
// must carry its digits. False on a zero unit, or on a bad escape when
// strict.
bool read_name(std::string_view text, bool strict, std::u16string &name) {
    name.clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            char16_t unit = 0;
            size_t len = 0;
            // When not strict, a bad escape falls through and its backslash is read as an ordinary
            // character, as one before any letter but x or u is in both modes.
            const int e = read_escape(text, i, unit, len);
            if (e < 0 && strict)
                return false;
            if (e > 0) {
                // A zero unit is refused because \x00 alone stands for the empty name, which the
                // callers handle before they come here.
                if (unit == 0)
                    return false;
                name += unit;
                i += len;
                continue;
            }
        }
        char32_t c;
        size_t len;
        if (!decode_utf8(text, i, c, len)) {
            // Both are set again because decode_utf8 may have changed them before it failed. Byte
            // E9 on its own becomes U+00E9.
            c = static_cast<unsigned char>(text[i]); // a byte that is not UTF-8 stands for itself
            len = 1;
        }
        if (c == 0)
            return false;
        append_units(name, c);
        i += len;
    }
    return true;
}

// Only a to z are folded; all other units compare exactly.
char16_t fold(char16_t u) { return u >= u'a' && u <= u'z' ? static_cast<char16_t>(u - u'a' + u'A') : u; }

} // namespace

// i must be inside the text. On false, c and len may hold partial results and must not be used.
bool decode_utf8(std::string_view text, size_t i, char32_t &c, size_t &len) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    char32_t min;
    if (b < 0x80) {
        c = b;
        len = 1;
        return true;
    } else if (b >= 0xC2 && b <= 0xDF) {
        c = b & 0x1F;
        len = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        c = b & 0x0F;
        len = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        c = b & 0x07;
        len = 4;
        min = 0x10000;
    } else {
        // Left over are continuation bytes, C0 and C1, which could only begin overlong forms, and
        // F5 and up, which lie past U+10FFFF.
        return false;
    }
    if (i + len > text.size())
        return false;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the last code point (F4
    // 90 80 80 gives 0x110000) and surrogates.
    return c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

std::string show_name(std::u16string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t u = name[i];
        char buf[8];
        // A backslash in the name becomes \x5C, so each backslash in the result begins an escape
        // and read_name can turn it back into the same units.
        if (shown_as_byte(u)) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(u));
            out += buf;
        } else if (is_high_surrogate(u) && i + 1 < name.size() && is_low_surrogate(name[i + 1])) {
            append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{name[i + 1]} - 0xDC00));
            // The low half was used up with the high one.
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u) || invisible(u)) {
            // Half a pair has no valid UTF-8 form, so it is shown by number.
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
            out += buf;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// An empty name would leave an empty part, which parse_path refuses; both it and entry_name_for
// read \x00 back as the empty name.
std::string path_name_for(std::u16string_view name) { return name.empty() ? "\\x00" : show_name(name); }

// A directory takes . and .. for itself and its parent, so a file cannot bear these names. The
// escapes read back as dots; names that merely contain dots stay as they are.
std::string file_name_for(std::u16string_view name) {
    if (name == u".")
        return "\\x2E";
    if (name == u"..")
        return "\\x2E\\x2E";
    return path_name_for(name);
}

bool entry_name_for(std::string_view file_name, std::u16string &name) {
    if (file_name == "\\x00") {
        name.clear();
        return true;
    }
    // Not strict, so a file name such as a\xZZ is accepted and keeps its backslash.
    return read_name(file_name, false, name);
}

bool parse_path(std::string_view path, std::vector<std::u16string> &parts) {
    parts.clear();
    size_t start = 0;
    for (;;) {
        // Split before escapes are read, so \x2F stays within its part: a\x2Fb/c gives the names
        // a/b and c.
        const size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        std::u16string name;
        // \x00 must be tested ahead of read_name, which would refuse it; name then stays empty.
        // Empty parts fail, so /a, a//b and a/ are all bad paths. After a failure parts still
        // holds the names before it.
        if (part.empty() || (part != "\\x00" && !read_name(part, true, name)))
            return false;
        parts.push_back(std::move(name));
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Two names have equal keys exactly when same_name holds, so the key can stand for the name in a
// container.
std::u16string name_key(std::u16string_view name) {
    std::u16string key(name);
    for (char16_t &u : key)
        u = fold(u);
    return key;
}

// Length decides first, so b comes before aa; among equal lengths the first unit that differs
// after folding does. Names that same_name calls equal are neither before the other, as a sort
// needs.
bool name_before(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return fold(a[i]) < fold(b[i]);
    return false;
}

} // namespace ka::tools::cfb
