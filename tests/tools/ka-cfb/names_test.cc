// ka-cfb's entry names: UTF-16 units shown as UTF-8 with escapes for what
// is not printable, read back from paths and file names to the same units,
// and no entry name can make extract write outside its folder.
#include "names.h"

#include <gtest/gtest.h>

using namespace ka::tools::cfb;

namespace {

struct Shown {
    std::u16string units;
    std::string text;
};

// Names as the file holds them and as the tool shows them.
const Shown kShown[] = {
    {u"Plain Name 1", "Plain Name 1"},
    {u"\x05SummaryInformation", "\\x05SummaryInformation"},
    {u"a/b\\c", "a\\x2Fb\\x5Cc"},
    {u"\x7F\x80\x9F\xA0", "\\x7F\\x80\\x9F\u00A0"}, // DEL and C1 controls escaped, no-break space shown
    {u"caf\u00E9", "caf\u00E9"},
    {u"\u4840\u3F3F\u4577\u446C", "\u4840\u3F3F\u4577\u446C"}, // an installer database's stream name
    {u"\U0001F600x", "\U0001F600x"},                           // a surrogate pair: one character
    {u"\xD800x", "\\uD800x"},                                  // high surrogate without its partner
    {u"x\xDC00", "x\\uDC00"},                                  // low surrogate alone
    {u"\xDC00\xD800", "\\uDC00\\uD800"},                       // the pair the wrong way round
    {u"a\u202Eb\u200Bc\uFEFF", "a\\u202Eb\\u200Bc\\uFEFF"},    // invisible and reordering characters
    {u"\uFFFF", "\\uFFFF"},
    {u"", ""},
};

} // namespace

TEST(KaCfbNames, ShownAsUtf8WithEscapesAndReadBack) {
    for (const Shown &c : kShown) {
        EXPECT_EQ(show_name(c.units), c.text) << c.text;
        if (c.units.empty())
            continue;
        std::vector<std::u16string> parts;
        ASSERT_TRUE(parse_path(c.text, parts)) << c.text;
        ASSERT_EQ(parts.size(), 1u) << c.text;
        EXPECT_EQ(parts[0], c.units) << c.text;
        std::u16string back;
        ASSERT_TRUE(entry_name_for(file_name_for(c.units), back)) << c.text;
        EXPECT_EQ(back, c.units) << c.text;
    }
}

TEST(KaCfbNames, FileNamesStayInsideTheFolder) {
    EXPECT_EQ(file_name_for(u".."), "\\x2E\\x2E");
    EXPECT_EQ(file_name_for(u"."), "\\x2E");
    EXPECT_EQ(file_name_for(u""), "\\x00");
    EXPECT_EQ(file_name_for(u"../../etc/passwd"), "..\\x2F..\\x2Fetc\\x2Fpasswd");
    for (const char16_t *name : {u"", u".", u".."}) {
        std::u16string back;
        ASSERT_TRUE(entry_name_for(file_name_for(name), back));
        EXPECT_EQ(back, name);
    }
}

TEST(KaCfbNames, TextReadsBackAsUnits) {
    struct Case {
        std::string text;
        std::u16string file; // entry_name_for
        bool fileOk;
        std::u16string path; // parse_path, one component
        bool pathOk;
    };
    const Case cases[] = {
        {"\\x41\\u4840", u"A\u4840", true, u"A\u4840", true},
        {"\\uD83D\\uDE00", u"\U0001F600", true, u"\U0001F600", true}, // escaped halves make a pair
        {"\xF0\x9F\x98\x80", u"\U0001F600", true, u"\U0001F600", true},
        // Bytes that are not UTF-8 stand for themselves: Latin-1, a lone
        // continuation byte, an overlong '/', an encoded surrogate.
        {"caf\xE9", u"caf\u00E9", true, u"caf\u00E9", true},
        {"\x80z", u"\u0080z", true, u"\u0080z", true},
        {"\xC0\xAF", u"\u00C0\u00AF", true, u"\u00C0\u00AF", true},
        {"\xED\xA0\x80", u"\u00ED\u00A0\u0080", true, u"\u00ED\u00A0\u0080", true},
        {"\xE2\x82", u"\u00E2\u0082", true, u"\u00E2\u0082", true}, // cut short
        // A backslash that starts no escape stays; in a path \x and \u
        // must carry their digits.
        {"a\\b", u"a\\b", true, u"a\\b", true},
        {"a\\xZZ\\x4", u"a\\xZZ\\x4", true, u"", false},
        {"\\u12", u"\\u12", true, u"", false},
        // No zero unit in a name; "\x00" alone is the empty name.
        {"a\\x00b", u"", false, u"", false},
        {"\\u0000", u"", false, u"", false},
        {"\\x00", u"", true, u"", true},
    };
    for (const Case &c : cases) {
        std::u16string name;
        EXPECT_EQ(entry_name_for(c.text, name), c.fileOk) << c.text;
        if (c.fileOk) {
            EXPECT_EQ(name, c.file) << c.text;
        }
        std::vector<std::u16string> parts;
        EXPECT_EQ(parse_path(c.text, parts), c.pathOk) << c.text;
        if (c.pathOk) {
            EXPECT_EQ(parts, std::vector<std::u16string>{c.path}) << c.text;
        }
    }
}

TEST(KaCfbNames, PathsSplitAtSlashes) {
    std::vector<std::u16string> parts;
    ASSERT_TRUE(parse_path("Storage/\\x05Summary\\x2Fx/\\x00", parts));
    EXPECT_EQ(parts, (std::vector<std::u16string>{u"Storage", u"\x05Summary/x", u""}));
    for (const char *bad : {"", "a//b", "/a", "a/"})
        EXPECT_FALSE(parse_path(bad, parts)) << bad;
}

TEST(KaCfbNames, NamesCompareAsTheLibraryComparesThem) {
    EXPECT_TRUE(same_name(u"Summary", u"sUMMARY"));
    EXPECT_FALSE(same_name(u"caf\u00E9", u"CAF\u00C9")); // only ASCII letters fold
    EXPECT_FALSE(same_name(u"a", u"ab"));
    EXPECT_TRUE(name_before(u"zz", u"aaa")); // shorter first
    EXPECT_TRUE(name_before(u"B", u"c"));    // then folded units
    EXPECT_TRUE(name_before(u"a", u"B"));
    EXPECT_TRUE(name_before(u"Z", u"\u00E9"));
    EXPECT_FALSE(name_before(u"abc", u"ABC"));
    EXPECT_FALSE(name_before(u"ABC", u"abc"));
}
