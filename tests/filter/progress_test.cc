// The progress percentage: 64-bit product, the cases of a zero, unknown or
// exceeded input length.
#include "filter/report.h"
#include "filter_fixture.h"
#include "ka_xbm2/io.h"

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
        {999, 1000, 99}, // truncated
        {1000, 1000, 100},
        {30000000, 40000000, 75},     // the product exceeds 32 bits
        {INT32_MAX, 0xFFFFFFFEu, 50}, // exactly half
        {12345, 0, 100},              // no length: done
        {12345, 0xFFFFFFFFu, 0},      // unknown length: nothing measured
        {-1, 1000, 0},                // position unknown
        {2000, 1000, 200},            // past a length the host gave: not cut
        {1999, 1000, 199},
        {21474836, 1, INT32_MAX - 47}, // the largest quotient that fits
        {21474837, 1, INT32_MAX},      // too large for nPercent: held
        {INT32_MAX, 1, INT32_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ka::filter::percent_of(c.position, c.length), c.percent) << c.position << "/" << c.length;
}

// A 40,000,000-byte file (sparse) read from position 30,000,000.
TEST(Progress, LengthAndPercentOfAFileStream) {
    ka_test::TempDir dir;
    std::string name = dir.file("input.bin");
    std::ofstream(name) << "x";
    std::filesystem::resize_file(name, 40000000);
    HTAV h = tavOpen(name.data(), nullptr, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(tavSeek(h, 30000000, 0), 30000000);
    FilterSetup setup{};
    EXPECT_EQ(FileLengthTavio(h), 40000000);
    EXPECT_EQ(Get_File_Size_Tavio(h, &setup), 40000000u);
    EXPECT_EQ(setup.dwFileSize, 40000000u);
    EXPECT_EQ(tavSeek(h, 0, 1), 30000000); // the position is kept
    EXPECT_EQ(Get_Percent_Tavio(h, &setup), 30000000);
    EXPECT_EQ(setup.nPercent, 75);
    setup.dwFileSize = 20000000; // a host that said too little
    Get_Percent_Tavio(h, &setup);
    EXPECT_EQ(setup.nPercent, 150);
    setup.dwFileSize = 0;
    Get_Percent_Tavio(h, &setup);
    EXPECT_EQ(setup.nPercent, 100);
    tavClose(h);
}

// A host stream that cannot seek: the length is unknown (0xFFFFFFFF) and
// the percentage 0.
TEST(Progress, UnknownLengthOfAStreamThatCannotSeek) {
    auto hook = [](void *cookie, int32_t op, void *, int32_t) -> intptr_t {
        switch (op) {
        case TAV_HOOK_OPEN:
            return reinterpret_cast<intptr_t>(cookie);
        case TAV_HOOK_SEEK:
            return -1;
        default:
            return 0;
        }
    };
    int cookie = 0;
    TavSource src{};
    src.lpSource = &cookie;
    src.lpfnHook = hook;
    char name[] = "";
    HTAV h = tavOpen(name, &src, 0);
    ASSERT_NE(h, nullptr);
    FilterSetup setup{};
    setup.nPercent = 55;
    EXPECT_EQ(FileLengthTavio(h), -1);
    EXPECT_EQ(Get_File_Size_Tavio(h, &setup), 0xFFFFFFFFu);
    EXPECT_EQ(Get_Percent_Tavio(h, &setup), -1);
    EXPECT_EQ(setup.nPercent, 0);
    tavClose(h);
}

} // namespace
