// Input length and progress percentage from the input stream's position.
//
// The length found when the output device opens becomes the denominator of
// the percentage reported after every row.
#include "ka_xbm2/filter.h"
#include "ka_xbm2/io.h"

#include "report.h"

#include <cstdint>

namespace ka::filter {

// See report.h. The product is formed in 64 bits: 30,000,000 x 100 does not
// fit 32. A length of 0xFFFFFFFF is what a failed length query leaves
// behind; with the length unknown no progress can be measured, so 0 is
// reported rather than a figure computed from a bogus denominator. A
// position past a (host-given) length is reported as it is, above 100; only
// a quotient too large for nPercent is held at INT32_MAX.
int32_t percent_of(int32_t position, uint32_t length) {
    if (length == 0)
        return 100;
    if (length == UINT32_MAX || position < 0)
        return 0;
    const uint64_t percent = static_cast<uint64_t>(position) * 100u / length;
    return percent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(percent);
}

} // namespace ka::filter

// The stream's length in bytes, the position left as it was; -1 when the
// stream cannot tell its position.
extern "C" int32_t FileLengthTavio(HTAV h) {
    const int32_t position = tavSeek(h, 0, 1);
    if (position == -1)
        return -1;
    const int32_t length = tavSeek(h, 0, 2);
    tavSeek(h, position, 0);
    return length;
}

extern "C" uint32_t Get_File_Size_Tavio(HTAV h, FilterSetup *setup) {
    const uint32_t length = static_cast<uint32_t>(FileLengthTavio(h));
    if (setup)
        setup->dwFileSize = length;
    return length;
}

// Stores the progress of the stream's position against dwFileSize in
// nPercent and returns the position.
extern "C" int32_t Get_Percent_Tavio(HTAV h, FilterSetup *setup) {
    const int32_t position = tavSeek(h, 0, 1);
    if (setup)
        setup->nPercent = ka::filter::percent_of(position, setup->dwFileSize);
    return position;
}
