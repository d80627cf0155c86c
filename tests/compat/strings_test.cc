// String and number helpers: ASCII-only case folding, the folded comparisons
// with their exact differences, reversal, and dabs.
#include <ka_xbm2/compat.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct CompareCase {
    const char *a, *b;
    int32_t expected;
};

void PrintTo(const CompareCase &c, std::ostream *os) {
    *os << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b) << " gives " << c.expected;
}

class Stricmp : public testing::TestWithParam<CompareCase> {};

TEST_P(Stricmp, GivesTheFoldedDifferenceAtTheFirstMismatch) {
    const auto [a, b, expected] = GetParam();
    EXPECT_EQ(stricmp(a, b), expected) << '"' << a << "\" vs \"" << b << '"';
}

INSTANTIATE_TEST_SUITE_P(Cases, Stricmp,
                         testing::Values(CompareCase{"abc", "ABC", 0}, CompareCase{"abc", "abd", -1},
                                         CompareCase{"ab", "abc", -67}, CompareCase{"abc", "ab", 67},
                                         CompareCase{"", "", 0}, CompareCase{"Zebra", "zEBRA", 0},
                                         // folding goes to upper case: '_' (95) against 'A' (65)
                                         CompareCase{"_", "a", 30}, CompareCase{"a", "_", -30},
                                         CompareCase{"[", "z", 1}, CompareCase{"`", "Z", 6},
                                         // bytes 128 to 255 compare unsigned and never fold
                                         CompareCase{"\xe9", "\xc9", 32}, CompareCase{"\xff", "a", 255 - 'A'},
                                         CompareCase{"a\xe9", "A\xe9", 0}),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

struct CountedCase {
    const char *a, *b;
    uint32_t n;
    int32_t expected;
};

void PrintTo(const CountedCase &c, std::ostream *os) {
    *os << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b) << " over " << c.n << " gives "
        << c.expected;
}

class Strnicmp : public testing::TestWithParam<CountedCase> {};

TEST_P(Strnicmp, ComparesAtMostCountPositions) {
    const auto [a, b, n, expected] = GetParam();
    EXPECT_EQ(strnicmp(a, b, n), expected) << '"' << a << "\" vs \"" << b << "\" n=" << n;
}

INSTANTIATE_TEST_SUITE_P(Cases, Strnicmp,
                         testing::Values(CountedCase{"abcx", "ABCy", 3, 0}, CountedCase{"abcx", "ABCy", 4, -1},
                                         CountedCase{"ab", "ab", 10, 0}, CountedCase{"a", "b", 0, 0},
                                         CountedCase{"ab", "abc", 3, -67}, CountedCase{"ab", "abc", 2, 0},
                                         CountedCase{"_x", "ax", 1, 30}, CountedCase{"same", "SAME", 0xFFFFFFFFu, 0}),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// Two strings that end right before an unreadable page: the comparisons must
// stop at the terminators whatever the count.
TEST(StringsTest, ComparisonsReadNothingBeyondTheTerminators) {
    const long page = sysconf(_SC_PAGESIZE);
    void *map =
        mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *base = static_cast<char *>(map);
    ASSERT_EQ(mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
    char *a = base + page - 3; // "ab\0" at the very end of the readable page
    std::memcpy(a, "ab", 3);
    char *b = base + page - 6; // "AB\0" followed by "ab\0"
    std::memcpy(b, "AB", 3);
    EXPECT_EQ(strnicmp(a, b, 10), 0);
    EXPECT_EQ(strnicmp(b, a, 0xFFFFFFFFu), 0);
    EXPECT_EQ(stricmp(a, b), 0);
    munmap(map, static_cast<size_t>(page) * 2);
}

// Every byte value 1 to 255 through each folding function: only the 26 ASCII
// letters of the other case may change.
TEST(StringsTest, FoldingTouchesOnlyAsciiLetters) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    struct Fold {
        const char *name;
        char *(*fn)(char *);
        char from, to;
    };
    for (const Fold &f :
         {Fold{"strupr", strupr, 'a', 'A'}, Fold{"strlwr", strlwr, 'A', 'a'}, Fold{"strlower", strlower, 'A', 'a'}}) {
        std::string s = all;
        EXPECT_EQ(f.fn(s.data()), s.data()) << f.name;
        for (int c = 1; c < 256; ++c) {
            const bool letter = c >= f.from && c < f.from + 26;
            const int want = letter ? c - f.from + f.to : c;
            ASSERT_EQ(static_cast<unsigned char>(s[static_cast<size_t>(c - 1)]), want) << f.name << " byte " << c;
        }
    }
}

TEST(StringsTest, StrrevReversesInPlace) {
    const struct {
        const char *in, *out;
    } cases[] = {{"abcde", "edcba"}, {"abcd", "dcba"}, {"ab", "ba"}, {"a", "a"}, {"", ""}, {"\xff\x01", "\x01\xff"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strrev(s.data()), s.data());
        EXPECT_EQ(s, c.out) << "from \"" << c.in << '"';
    }
}

// dabs negates everything that is not greater than 0.0: negative zero comes
// out positive, and positive zero, being negated too, comes out negative.
TEST(StringsTest, DabsNegatesAllButPositiveValues) {
    const struct {
        double in, out;
    } cases[] = {{2.5, 2.5},       {-2.5, 2.5},           {-0.0, 0.0},         {0.0, -0.0},
                 {1e-310, 1e-310}, {-INFINITY, INFINITY}, {INFINITY, INFINITY}};
    for (const auto &c : cases) {
        const double r = dabs(c.in);
        EXPECT_EQ(r, c.out) << c.in;
        EXPECT_EQ(std::signbit(r), std::signbit(c.out)) << c.in;
    }
}

} // namespace
