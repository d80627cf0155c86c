// The filter's string table and LoadString, the resource-style lookup that
// fills a caller's buffer with the text of a string id.
//
// The table is exported as gStringTable and searched row by row in its own
// order; the last row, id -1 (65535 as an unsigned 16-bit id), carries the
// text given for ids that are not in the table.
#include "ka_xbm2/filter.h"

#include <cstring>
#include <iterator>

extern "C" {

StringTableRow gStringTable[12] = {
    {0, "~Defaults"},        {1, "~Mode"},           {2, "~Header"}, {3, "~Default Mode"}, {4, "Driver"},
    {5, "ColorTableSource"}, {6, "DefaultFileSpec"}, {7, "Font"},    {8, "Color"},         {9, "FILE"},
    {10, "PROFILE"},         {-1, "Not Defined"},
};

} // extern "C"

namespace {

constexpr const char kNotDefined[] = "Not Defined";

// Copies the text and its terminator when they fit in size bytes; otherwise
// exactly size bytes, leaving the buffer without a terminator. A size of 0
// or less, or no buffer, copies nothing.
void copy_resource_text(char *buffer, int32_t size, const char *text, size_t length) {
    if (!buffer || size <= 0)
        return;
    const size_t room = static_cast<size_t>(size);
    std::memcpy(buffer, text, length < room ? length + 1 : room);
}

} // namespace

extern "C" int32_t LoadString(intptr_t, int16_t id, char *buffer, int32_t size) {
    for (const StringTableRow &row : gStringTable) {
        if (row.nId != id)
            continue;
        const size_t length = std::strlen(row.lpszText);
        copy_resource_text(buffer, size, row.lpszText, length);
        return static_cast<int32_t>(length);
    }
    // An unknown id still fills the buffer, but reports no text.
    copy_resource_text(buffer, size, kNotDefined, std::size(kNotDefined) - 1);
    return 0;
}
