// libquen.so's global option store: set, read back, overwrite, clear, and
// the limits on value and buffer sizes. Option 67 is the one the stream
// layer asks for: the address of an I/O provider's open function.
#include "quen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

int32_t provider_open(void **, char *, uint32_t) { return 0; }

class QuenTest : public testing::Test {
protected:
    void TearDown() override {
        for (int32_t option : {67, 68, 1000, -5})
            UTSetGlobalOption(option, nullptr, 0);
    }
};

TEST_F(QuenTest, UnsetOptionIsNotFound) {
    uint32_t length = 1234;
    char value[8] = "kept";
    EXPECT_NE(UTGetGlobalOption(67, value, &length, sizeof value), 0);
    EXPECT_STREQ(value, "kept");
}

TEST_F(QuenTest, ProviderAddressRoundTripsUnderOption67) {
    void *open = reinterpret_cast<void *>(&provider_open);
    ASSERT_EQ(UTSetGlobalOption(67, &open, sizeof open), 0);
    void *got = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(UTGetGlobalOption(67, &got, &length, sizeof got), 0);
    EXPECT_EQ(length, sizeof got);
    EXPECT_EQ(got, open);
    // Other options are independent.
    EXPECT_NE(UTGetGlobalOption(68, &got, &length, sizeof got), 0);
}

TEST_F(QuenTest, OverwriteAndClear) {
    const int32_t first = 1, second = 2;
    ASSERT_EQ(UTSetGlobalOption(-5, &first, sizeof first), 0);
    ASSERT_EQ(UTSetGlobalOption(-5, &second, sizeof second), 0);
    int32_t got = 0;
    uint32_t length = 0;
    ASSERT_EQ(UTGetGlobalOption(-5, &got, &length, sizeof got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(UTSetGlobalOption(-5, nullptr, 0), 0);
    EXPECT_NE(UTGetGlobalOption(-5, &got, &length, sizeof got), 0);
    // Clearing an option that is not set is fine too.
    EXPECT_EQ(UTSetGlobalOption(-5, nullptr, 4), 0);
}

TEST_F(QuenTest, ValueSizeLimits) {
    std::vector<unsigned char> value(65);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<unsigned char>(i + 1);
    // 64 bytes fit; 65 do not, and the old value stays.
    ASSERT_EQ(UTSetGlobalOption(1000, value.data(), 64), 0);
    EXPECT_NE(UTSetGlobalOption(1000, value.data(), 65), 0);
    unsigned char got[80] = {};
    uint32_t length = 0;
    ASSERT_EQ(UTGetGlobalOption(1000, got, &length, sizeof got), 0);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(std::memcmp(got, value.data(), 64), 0);
    EXPECT_EQ(got[64], 0);

    // A smaller buffer gets the first bytes only, and the length says so.
    unsigned char small[8] = {};
    ASSERT_EQ(UTGetGlobalOption(1000, small, &length, 5), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(small, value.data(), 5), 0);
    EXPECT_EQ(small[5], 0);

    // A zero-length value is set, and reads back empty.
    ASSERT_EQ(UTSetGlobalOption(68, value.data(), 0), 0);
    ASSERT_EQ(UTGetGlobalOption(68, got, &length, sizeof got), 0);
    EXPECT_EQ(length, 0u);
    // No length variable: the value is still copied.
    std::memset(small, 0, sizeof small);
    ASSERT_EQ(UTGetGlobalOption(1000, small, nullptr, 3), 0);
    EXPECT_EQ(small[2], 3);
}

} // namespace
