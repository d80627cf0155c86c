// The texts of ka-cfb's manifest and ls -l: entry times as ISO 8601 in UTC
// and back without losing a 100 ns step, class ids in their usual form.
#include "manifest.h"

#include "ka_xbm2/storage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ka::tools::cfb;

namespace {

// The value is 134774 days (369 years of 365 days plus 89 leap days) times 86400 seconds times
// 10000000 steps.
constexpr uint64_t kUnixEpoch = 116444736000000000ull; // 1970-01-01 in 100 ns steps from 1601

} // namespace

TEST(KaCfbManifest, TimesAsIsoAndBack) {
    const struct {
        uint64_t time;
        // The exact text format_time must give, so a fraction ends at its last nonzero digit:
        // 5000000 steps read ".5", a single step ".0000001".
        const char *text;
    } cases[] = {
        {1, "1601-01-01T00:00:00.0000001Z"},
        {kUnixEpoch, "1970-01-01T00:00:00Z"},
        {kUnixEpoch + 5000000, "1970-01-01T00:00:00.5Z"},
        {kUnixEpoch - 1, "1969-12-31T23:59:59.9999999Z"},
        {kUnixEpoch + 1709251199ull * 10000000, "2024-02-29T23:59:59Z"}, // a leap day
        {kUnixEpoch + 951782400ull * 10000000, "2000-02-29T00:00:00Z"},  // 2000 is a leap year
        {kUnixEpoch + 4107542400ull * 10000000, "2100-03-01T00:00:00Z"}, // 2100 is not
        {2650467743999999999ull, "9999-12-31T23:59:59.9999999Z"},
        {2650467744000000000ull, "0x24C85A5ED1C04000"}, // the year 10000: the raw value
        {0xFFFFFFFFFFFFFFFFull, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format_time(c.time), c.text);
        // No row holds time 0, so a parse that succeeds without storing its result fails the
        // comparison below.
        uint64_t back = 0;
        ASSERT_TRUE(parse_time(c.text, back)) << c.text;
        EXPECT_EQ(back, c.time) << c.text;
    }
    // Zero stays out of the table because it does not round-trip: it formats as empty text, which
    // parse_time refuses, and is read from "-" instead.
    EXPECT_EQ(format_time(0), "");
    uint64_t t = 1;
    ASSERT_TRUE(parse_time("-", t));
    EXPECT_EQ(t, 0u);
    // Among the refusals are a day the month lacks, a year before 1601, eight fraction digits
    // where a 100 ns step needs seven, and hex without exactly 16 digits.
    for (const char *bad :
         {"", "2023-02-29T00:00:00Z", "1600-12-31T23:59:59Z", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z",
          "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z",
          "2024-01-01T00:00:00", "2024-01-01T00:00:00z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00.Z",
          "2024-01-01T00:00:00.12345678Z", "2024-1-01T00:00:00Z", "0x123", "0xGGGGGGGGGGGGGGGG",
          "+10000-01-01T00:00:00Z"})
        EXPECT_FALSE(parse_time(bad, t)) << bad;
}

TEST(KaCfbManifest, ClassIdsInTheirUsualForm) {
    uint8_t root[16];
    std::memcpy(root, ROOT_CLASSID, sizeof root);
    EXPECT_EQ(format_clsid(root), "{EA7BAE70-FB3B-11CD-A903-00AA00510EA3}");
    uint8_t back[16] = {};
    // Lower-case digits are accepted, though format_clsid writes upper case.
    ASSERT_TRUE(parse_clsid("{ea7bae70-fb3b-11cd-a903-00aa00510ea3}", back));
    EXPECT_EQ(std::memcmp(back, root, sizeof root), 0);
    // The first three groups are stored little-endian, so 84 10 0C 00 prints as 000C1084; the last
    // eight bytes print in order.
    const uint8_t msi[16] = {0x84, 0x10, 0x0C, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(format_clsid(msi), "{000C1084-0000-0000-C000-000000000046}");
    for (const char *bad : {"", "EA7BAE70-FB3B-11CD-A903-00AA00510EA3", "{EA7BAE70-FB3B-11CD-A903-00AA00510EA}",
                            "{EA7BAE70FB3B-11CD-A903-00AA00510EA3-}", "{EA7BAE70-FB3B-11CD-A903-00AA00510EG3}"}) {
        // Starts as an id unlike the one in the bad texts, so a partial write shows, even when
        // only the last byte is malformed.
        uint8_t kept[16];
        std::memcpy(kept, msi, sizeof kept);
        EXPECT_FALSE(parse_clsid(bad, kept)) << bad;
        EXPECT_EQ(std::memcmp(kept, msi, sizeof kept), 0) << bad; // nothing written on a refusal
    }
}
