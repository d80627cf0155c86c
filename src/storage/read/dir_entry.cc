// One directory entry as the reader reads it: where it lies, how it is read,
// its name as the file holds it (UTF-16 units) and narrowed to 8 bits, and
// the key its name is compared under.
#include "directory.h"
#include "findings.h"

#include "storage/tool_interface.h"

#include "ka_xbm2/io.h"

#include <algorithm>
#include <cstring>

namespace ka::storage {

namespace {

// What a reporting read says of an entry's type and name length: a type the
// format does not have, and a used entry whose name length does not end at
// the name's terminating zero unit (before the name is narrowed).
void report_contents(const DirectorySource &src, uint32_t sid, const DirEntry &e) {
    if (e.type != kTypeEmpty && e.type != kTypeStorage && e.type != kTypeStream && e.type != kTypeRoot)
        damage(src.sink, Part::kEntry, sid, "its type %u is none of 0 (empty), 1 (storage), 2 (stream), 5 (root)",
               e.type);
    const uint16_t n = e.nameLength;
    if (e.type != kTypeEmpty && (n < 2 || n % 2 != 0 || e.name[n - 2] != 0 || e.name[n - 1] != 0))
        damage(src.sink, Part::kEntry, sid, "its name length %u does not end at the name's terminating zero", n);
}

// The units of a name field before it is narrowed, as walk_storage_wide
// gives them (tool_interface.h).
void raw_name_of(const uint8_t (&field)[64], uint16_t nameLength, RawName &name) {
    // nameLength counts the terminating unit; other readers stop where it
    // says, this one also at the first zero unit, as the 8-bit name does.
    uint32_t limit = sizeof name.units / sizeof name.units[0];
    if (nameLength != 0)
        limit = nameLength / 2u > 0 ? std::min<uint32_t>(limit, nameLength / 2u - 1u) : 0;
    name.count = 0;
    for (uint32_t j = 0; j < limit; ++j) {
        const char16_t unit = static_cast<char16_t>(field[2 * j] | field[2 * j + 1] << 8);
        if (unit == 0)
            break;
        name.units[name.count++] = unit;
    }
}

} // namespace

EntryRead read_dir_entry(const DirectorySource &src, uint32_t sector, uint32_t sid, DirEntry &e, RawName &name) {
    std::memset(&e, 0, sizeof e);
    name.count = 0;
    uint32_t pos;
    if (!sector_position(sector, (sid % kDirEntriesPerSector) * kDirEntrySize, pos))
        return EntryRead::kUnreadable;
    if (tavSeek(src.reader, static_cast<int32_t>(pos), 0) != static_cast<int32_t>(pos))
        return EntryRead::kUnreadable;
    if (tavReadStruct(src.reader, kDirEntryReadDesc, &e, 1) != 1)
        return EntryRead::kUnreadable;
    if (e.nameLength > kMaxNameLength) {
        damage(src.sink, Part::kEntry, sid, "its name length %u is over 64: it is left out with what it links to",
               e.nameLength);
        return EntryRead::kHidden;
    }
    if (src.sink)
        report_contents(src, sid, e);
    raw_name_of(e.name, e.nameLength, name);
    // Keep the low byte of every unit, the terminating unit included; the
    // bytes after those keep what was read (a name without a zero unit thus
    // runs on into them, as it does for every reader of such an entry).
    if (e.nameLength != 0) {
        const uint32_t last = (e.nameLength - 1u) / 2u;
        for (uint32_t j = 0; j <= last; ++j)
            e.name[j] = e.name[2 * j];
    }
    return EntryRead::kRead;
}

std::string entry_name(const DirEntry &e) {
    // The name runs to its first zero byte. With nameLength at most 64 the
    // high byte of nameLength (offset 65) is zero, so it ends there at the
    // latest, as a comparison over the entry's bytes would end.
    unsigned char bytes[66];
    std::memcpy(bytes, &e, sizeof bytes);
    size_t n = 0;
    while (n < sizeof bytes && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char *>(bytes), n);
}

std::string fold_name(const char *name) {
    std::string key(name);
    for (char &c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

} // namespace ka::storage
