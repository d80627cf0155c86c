// The progress percentage: 64-bit product, the cases of a zero, unknown or
// exceeded input length.
#include "filter/report.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, PercentOfPositionAndLength) {
    struct Case {
        int32_t position;
        uint32_t length;
        int32_t percent;
    };
    const Case cases[] = {
        {0, 1000, 0},
        {999, 1000, 99},                // truncated
        {1000, 1000, 100},
        {30000000, 40000000, 75},       // the product exceeds 32 bits
        {INT32_MAX, 0xFFFFFFFEu, 50},   // exactly half
        {12345, 0, 100},                // no length: done
        {12345, 0xFFFFFFFFu, 0},        // unknown length: nothing measured
        {-1, 1000, 0},                  // position unknown
        {2000, 1000, 100},              // past the known length
        {INT32_MAX, 1, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ka::filter::percent_of(c.position, c.length), c.percent) << c.position << "/" << c.length;
}

} // namespace
