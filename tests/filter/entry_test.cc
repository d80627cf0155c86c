// The entry table and the exported data items that describe the filter, as
// a host linked against the library sees them.
#include <ka_xbm2/ka_xbm2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Row {
    const char *name;
    int32_t id;
    void *entry;
};

// A function pointer does not convert to void * implicitly, so the cast is gathered here. Fn is
// deduced from the argument, which lets entries of different signatures share one Row type.
template <typename Fn> void *address(Fn *fn) { return reinterpret_cast<void *>(fn); }

TEST(EntryTableTest, FltLoadPointersHandsOutTheEightRows) {
    const Row expected[] = {
        {"ImportFile", 1001, address(&ImportFile)},
        {"CreateSetup", 1002, address(&xCreateSetup)},
        {"DestroySetup", 1003, address(&xDestroySetup)},
        {"EditSetup", 1004, address(&xEditSetup)},
        {"EscapeSetup", 1005, address(&xEscapeSetup)}, // the outer handler
        {"TAVGetFilterVersion", 1006, address(&TAVGetFilterVersion)},
        {"GetFileInfo", 1007, address(&GetFileInfo)},
        {"szDLLName", 1008, static_cast<void *>(import_szDLLName)},
    };
    // The record starts with values that a correct call must either keep or replace. The sentinel
    // address must survive in hLib, while -3 and the null row pointer must both be overwritten.
    int sentinel = 0;
    SharedLib lib{&sentinel, -3, nullptr};
    fltLoadPointers(&lib);
    EXPECT_EQ(lib.hLib, &sentinel) << "hLib belongs to the loader";
    ASSERT_EQ(lib.nEntries, 8);
    ASSERT_NE(lib.lpEntries, nullptr);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(lib.lpEntries[i].lpszName, expected[i].name);
        EXPECT_EQ(lib.lpEntries[i].nId, expected[i].id);
        EXPECT_EQ(lib.lpEntries[i].lpEntry, expected[i].entry);
    }
    // The library exports both EscapeSetup and xEscapeSetup, and the row must lead to the second
    // one.
    EXPECT_NE(lib.lpEntries[4].lpEntry, address(&EscapeSetup));

    // The same static table every time.
    SharedLib again{};
    fltLoadPointers(&again);
    EXPECT_EQ(again.lpEntries, lib.lpEntries);
}

TEST(EntryTableTest, NullRecordAndDummyFunctionDoNothing) {
    // Success here means returning without a crash. The load that follows shows that neither call
    // disturbed the table.
    fltLoadPointers(nullptr);
    dummy_function();
    SharedLib lib{};
    fltLoadPointers(&lib);
    EXPECT_EQ(lib.nEntries, 8);
}

TEST(EntryTableTest, EntriesAnswerThroughTheTable) {
    SharedLib lib{};
    fltLoadPointers(&lib);
    // Rows are addressed by position here: index 5 is TAVGetFilterVersion and index 3 is
    // EditSetup. Reordering the table would call a function through the wrong signature.
    auto version = reinterpret_cast<uint32_t (*)(void)>(lib.lpEntries[5].lpEntry);
    EXPECT_EQ(version(), 0x08000004u);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(void)>(lib.lpEntries[3].lpEntry)(), 0);
    EXPECT_EQ(TAVGetFilterVersion(), 0x08000004u);
}

TEST(FilterDataTest, DescriptionItemsHoldTheirValues) {
    EXPECT_STREQ(szTA_Filter, "kaxbm");
    // sizeof sees the declared array, not the text: "kaxbm" and its terminator need 6 bytes, and
    // the array has 7. In the same way kaxbm_str keeps 32 bytes for a text that needs 6.
    EXPECT_EQ(sizeof szTA_Filter, 7u);
    EXPECT_STREQ(kaxbm_str, "8.4.0");
    EXPECT_EQ(sizeof kaxbm_str, 32u);
    EXPECT_EQ(TA_FilterVersion, 1);
    EXPECT_EQ(nTitle, 5111);
    EXPECT_EQ(FileType, 1);
    EXPECT_EQ(sizeof import_szDLLName, 260u);
    EXPECT_EQ(hInst, nullptr);
    EXPECT_EQ(hDLLModule, nullptr);
    EXPECT_EQ(hAppAnchorBlock, nullptr);
    EXPECT_EQ(lpCommon, nullptr);
    EXPECT_EQ(SmpConstData, 0);
}

TEST(FilterDataTest, ReverseMirrorsEachNibble) {
    for (unsigned v = 0; v < 16; ++v) {
        // Bit 0 trades places with bit 3, and bit 1 with bit 2. For v = 11 (binary 1011) the terms
        // are 8, 4, 0 and 1, which gives 13 (binary 1101).
        const unsigned mirrored = ((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3);
        EXPECT_EQ(REVERSE[v], mirrored) << "value " << v;
    }
}

TEST(FilterDataTest, StringTableRowsInSearchOrder) {
    const char *texts[] = {"~Defaults",       "~Mode", "~Header", "~Default Mode", "Driver", "ColorTableSource",
                           "DefaultFileSpec", "Font",  "Color",   "FILE",          "PROFILE"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(gStringTable[i].nId, i);
        EXPECT_STREQ(gStringTable[i].lpszText, texts[i]);
    }
    // The closing row breaks the pattern of id equal to index. The cast makes the check hold
    // whether nId stores the value as 65535 or as -1.
    EXPECT_EQ(static_cast<uint16_t>(gStringTable[11].nId), 65535);
    EXPECT_STREQ(gStringTable[11].lpszText, "Not Defined");
}

// Whether address lies in a mapping of this process without write access.
bool in_read_only_mapping(const void *p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    FILE *maps = std::fopen("/proc/self/maps", "r");
    // If the map cannot be opened the answer is false, so the test fails instead of passing
    // unchecked.
    if (!maps)
        return false;
    char line[512];
    bool found = false, read_only = false;
    while (!found && std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        // Each line starts with a range whose upper end is exclusive, followed by four permission
        // characters. "r--p" and "r-xp" count as read-only, and "rw-p" does not.
        if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
            found = true;
            read_only = perms[0] == 'r' && perms[1] == '-';
        }
    }
    std::fclose(maps);
    return read_only;
}

TEST(FilterDataTest, VersionIsEmptyAndTheMarkerFollowsInReadOnlyData) {
    ASSERT_NE(version, nullptr);
    // A reader that takes version as a C string stops at once. The marker starts one byte later
    // and can only be reached by stepping over that terminator.
    EXPECT_EQ(version[0], '\0');
    EXPECT_STREQ(version + 1, "ZEB_VER=8.5.8.210.2512230113");
    EXPECT_TRUE(in_read_only_mapping(version));
}

} // namespace
