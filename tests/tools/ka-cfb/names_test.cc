// ka-cfb's name escaping: every byte visible, paths unambiguous, and no
// entry name can make extract write outside its folder.
#include "names.h"

#include <gtest/gtest.h>

using namespace ka::tools::cfb;

TEST(KaCfbNames, Escaping) {
    EXPECT_EQ(escape_name("\x05SummaryInformation"), "\\x05SummaryInformation");
    EXPECT_EQ(escape_name("a/b\\c\x7F\xE9"), "a\\x2Fb\\x5Cc\\x7F\\xE9");
    EXPECT_EQ(escape_name("Plain Name 1"), "Plain Name 1");
}

TEST(KaCfbNames, FileNamesStayInsideTheFolder) {
    EXPECT_EQ(file_name_for(".."), "\\x2E\\x2E");
    EXPECT_EQ(file_name_for("."), "\\x2E");
    EXPECT_EQ(file_name_for(""), "\\x00");
    EXPECT_EQ(file_name_for("../../etc/passwd"), "..\\x2F..\\x2Fetc\\x2Fpasswd");
}

TEST(KaCfbNames, PathsParseBackToNames) {
    std::vector<std::string> parts;
    ASSERT_TRUE(parse_path("Storage/\\x05Summary\\x2Fx", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"Storage", "\x05Summary/x"}));
    for (const char *bad : {"", "a//b", "/a", "a/", "\\x", "\\x4", "\\xZZ"})
        EXPECT_FALSE(parse_path(bad, parts)) << bad;
    ASSERT_TRUE(parse_path("\\x5C", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"\\"}));
}

TEST(KaCfbNames, FileNamesOfExtractReadBackAsEntryNames) {
    // Every name extract can write comes back as the entry name it stood for.
    for (const std::string &name : {std::string("\x05SummaryInformation"), std::string(".."), std::string("."),
                                    std::string(""), std::string("a/b\\c\x7F\xE9"), std::string("Plain")}) {
        std::string back;
        ASSERT_TRUE(entry_name_for(file_name_for(name), back)) << name;
        EXPECT_EQ(back, name);
    }
    std::string back;
    EXPECT_TRUE(entry_name_for("a\\b\\xZZ\\x4", back)); // backslashes that start no escape stay
    EXPECT_EQ(back, "a\\b\\xZZ\\x4");
    EXPECT_FALSE(entry_name_for("a\\x00b", back)); // a NUL inside a name cannot be an entry name
}
