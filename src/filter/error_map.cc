// Translation of the graphics output library's error numbers into the
// filter's status codes.
//
// The number is compared as an unsigned 32-bit value, so a negative number
// lands in the last range. The qualifier matters only for number 302: the
// session passes the error record's qualifier, 0 after the device-open call
// and 2 after the device-close call.
#include "ka_xbm2/filter.h"

#include <array>

namespace {

struct Range {
    uint32_t last; // ranges are contiguous: each starts after the previous one's last
    uint32_t status;
};

constexpr uint32_t kQualified = 0xFFFFFFFFu; // marks number 302

// Output-library number range | status code
constexpr std::array<Range, 19> kRanges{{
    {0, 0},            // 0: no error
    {19, 26},          // 1 to 19
    {20, 65},          // 20
    {26, 12},          // 21 to 26
    {75, 26},          // 27 to 75
    {76, 0},           // 76: not an error
    {160, 26},         // 77 to 160
    {166, 13},         // 161 to 166
    {167, 26},         // 167
    {168, 25},         // 168
    {299, 26},         // 169 to 299
    {300, 27},         // 300: out of memory
    {301, 23},         // 301
    {302, kQualified}, // 302: 9 with qualifier 269, else 14
    {303, 15},         // 303
    {305, 19},         // 304, 305
    {900, 26},         // 306 to 900
    {901, 61},         // 901: stopped
    {0xFFFFFFFFu, 26}, // 902 and above, and every negative number
}};

} // namespace

extern "C" uint32_t maperror(int32_t number, int32_t qualifier) {
    const uint32_t n = static_cast<uint32_t>(number);
    for (const Range &range : kRanges) {
        if (n > range.last)
            continue;
        if (range.status == kQualified)
            return qualifier == 269 ? 9 : 14;
        return range.status;
    }
    return 26;
}
