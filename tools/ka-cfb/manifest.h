// The manifest that `extract` writes at the top of its folder and `pack`
// reads back: what a compound file says of each entry besides its name and
// data (class id, state bits, creation and modification times), so that a
// packed folder carries them again.
//
// A text file of lines, the first one the format's name and version:
//
//   ka-cfb manifest 1
//   CLSID STATE CREATED MODIFIED PATH
//
// one line per entry: the class id in its usual text form
// ({00020906-0000-0000-C000-000000000046}, the first three groups read
// little-endian from the file's 16 bytes), the state bits as 8 hex digits,
// each time as ISO 8601 in UTC (2024-05-01T12:30:00Z, with up to 7 digits of
// fraction for the file's 100 ns steps) or "-" for none (0), or a raw value
// 0x followed by 16 hex digits for a time past the year 9999, then the
// entry's path relative to the folder as the files are named ("/" for the
// root, storages ending in "/"), which runs to the end of the line. Lines
// that are empty or begin with # are passed over.
//
// Its name begins with a backslash that starts no escape, which no file
// that extract writes for an entry does, so it cannot meet a stream's file.
#ifndef KA_CFB_MANIFEST_H
#define KA_CFB_MANIFEST_H

#include "storage/tool_interface.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ka::tools::cfb {

using ka::storage::EntryFields;

// The manifest's file name at the top of the folder.
constexpr const char *kManifestName = "\\ka-cfb-manifest";
// Its first line.
constexpr const char *kManifestHeader = "ka-cfb manifest 1";

// A class id in its text form, and back (false when the text is not one).
std::string format_clsid(const uint8_t (&clsid)[16]);
bool parse_clsid(std::string_view text, uint8_t (&clsid)[16]);

// A time of an entry as ISO 8601 in UTC ("" for 0; 0x and 16 hex digits
// past the year 9999), and back ("-" is 0; false when the text is neither).
std::string format_time(uint64_t time);
bool parse_time(std::string_view text, uint64_t &time);

// The columns of `ls -l` for an entry: class id, state bits, creation and
// modification times (blank when 0), padded so that the columns line up.
std::string long_columns(const EntryFields &fields);

// The manifest's line for an entry, without its line end.
std::string manifest_line(const EntryFields &fields, const std::string &path);

// The entries of a manifest by path.
class Manifest {
public:
    // Reads the text of a manifest; false with a message naming the line
    // when a line is not of the format or names a path twice.
    bool parse(std::string_view text, std::string &error);
    // The fields given for a path, or null.
    const EntryFields *find(const std::string &path) const;

private:
    std::map<std::string, EntryFields, std::less<>> entries_;
};

} // namespace ka::tools::cfb

#endif
