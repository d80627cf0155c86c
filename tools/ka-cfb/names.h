// How ka-cfb shows entry names and reads them back from the command line
// and from file names.
//
// An entry name is a string of UTF-16 code units. The tool shows it as
// UTF-8, escaping only what is not printable or would make a path
// ambiguous:
//   \xHH    the units 0x00-0x1F, 0x7F and 0x80-0x9F (control characters),
//           and / and \ themselves (\x2F, \x5C)
//   \uXXXX  units that are not valid UTF-16 (a surrogate without its
//           partner), and the invisible formatting and separator
//           characters U+200B-U+200F, U+2028-U+202E, U+2060-U+206F,
//           U+FEFF, U+FFF9-U+FFFB, U+FFFE and U+FFFF
// Reading a name back turns each escape into the unit it stands for (any
// \xHH or \uXXXX, escaped or not when shown) and UTF-8 into units (outside
// the basic plane as surrogate pairs); a byte that does not begin valid
// UTF-8 stands for the unit of the same value (U+0080-U+00FF), as every
// byte did before names were read as UTF-8.
#ifndef KA_CFB_NAMES_H
#define KA_CFB_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace ka::tools::cfb {

// An entry name holds at most this many UTF-16 units.
constexpr size_t kMaxNameUnits = 31;

// The name shown as UTF-8 with the escapes above.
std::string show_name(std::u16string_view name);

// The name as a path component of ls and cat: as shown, the empty name
// written "\x00" so that a path can name it.
std::string path_name_for(std::u16string_view name);

// A name made safe as a file name inside the extraction folder: as a path
// component, and "." and ".." spelt out so that nothing lands outside it.
std::string file_name_for(std::u16string_view name);

// The entry name a file name of the extraction folder stands for: escapes
// and UTF-8 read back as above (a backslash that starts no escape stays as
// it is), and "\x00" alone is the empty name. False when the name would
// hold a zero unit, which an entry name cannot.
bool entry_name_for(std::string_view file_name, std::u16string &name);

// Splits a PATH argument at its slashes and reads every component back as
// entry_name_for does. False when a component is empty, holds a zero unit,
// or a backslash begins \x or \u without the hex digits that must follow.
bool parse_path(std::string_view path, std::vector<std::u16string> &parts);

// The value of a hex digit (either case), or -1.
int hex_value(char c);

// The character of the valid UTF-8 sequence at text[i] (i < text.size()),
// its length in `len`; false when no valid sequence begins there (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, a
// value above U+10FFFF).
bool decode_utf8(std::string_view text, size_t i, char32_t &c, size_t &len);

// Whether two names are the same to the library: ASCII letters without
// case, every other unit exactly.
bool same_name(std::u16string_view a, std::u16string_view b);

// The key under which names that are the same (same_name) are equal: the
// name with its ASCII letters upper-cased.
std::u16string name_key(std::u16string_view name);

// Order of names under one storage as the writer keeps them: by length,
// then unit by unit with ASCII letters folded. Names that are the same
// (same_name) are neither before nor after each other.
bool name_before(std::u16string_view a, std::u16string_view b);

} // namespace ka::tools::cfb

#endif
