// The setup record: creation with its defaults, destruction, the escapes on
// own and foreign records, LoadString, and taking over a host's call record.
#include <ka_xbm2/ka_xbm2.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

FilterSetup *record(HGLOBAL h) { return static_cast<FilterSetup *>(GlobalLock(h)); }

// Copies all GlobalSize bytes, so comparing two snapshots detects a change in the block's size as
// well as in its content. A block of size 0 gives an empty vector.
std::vector<unsigned char> snapshot(HGLOBAL h) {
    const auto *p = static_cast<const unsigned char *>(GlobalLock(h));
    return {p, p + GlobalSize(h)};
}

bool all_zero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Gives each test a fresh record and destroys it afterwards, so a test must not destroy h itself.
// If creation fails, GoogleTest skips the test body but still runs TearDown, where the null handle
// makes the second check fail too.
class SetupTest : public testing::Test {
protected:
    void SetUp() override {
        h = xCreateSetup();
        ASSERT_NE(h, nullptr);
        s = record(h);
    }
    void TearDown() override { EXPECT_EQ(xDestroySetup(h), 0); }
    HGLOBAL h = nullptr;
    // Points into the block owned by h and is valid only until TearDown.
    FilterSetup *s = nullptr;
};

TEST_F(SetupTest, NewRecordHoldsTheDefaults) {
    EXPECT_EQ(GlobalSize(h), sizeof(FilterSetup));
    // Pins the layout in numbers: 9456 bytes and the 48 of the options area, the size
    // GetOptionsSize returns. A field added or widened shows up here even though the sizeof check
    // above still passes.
    EXPECT_EQ(GlobalSize(h), 9456u + 48u);
    EXPECT_EQ(static_cast<GlobalBlock *>(h)->dwFlags, 0x42u);
    EXPECT_EQ(s->dwMagic, 0xFFEEDDCCu);
    EXPECT_STREQ(s->szSetupName, "kaxbm.0");
    EXPECT_STREQ(s->szSetupText3, "FILE");
    EXPECT_STREQ(s->szSetupText1, "");
    EXPECT_STREQ(s->szSetupText2, "");
    EXPECT_STREQ(s->szInputFile, "");
    EXPECT_EQ(s->dwSetupOption, 0u);
    EXPECT_EQ(s->lImportReserved, 0);
    EXPECT_EQ(s->lpGdsf, nullptr);
    EXPECT_EQ(s->options.lpfnHostIO, nullptr);
    EXPECT_TRUE(all_zero(&s->options, sizeof s->options));
}

TEST_F(SetupTest, UseDefaultSettingsRewritesOnlyTheDefaultFields) {
    // Filling the arrays to their last byte leaves no terminator, so the string checks below pass
    // only if the defaults write their own.
    std::memset(s->szSetupText1, 'x', sizeof s->szSetupText1);
    std::memset(s->szSetupName, 'x', sizeof s->szSetupName);
    std::memset(s->szSetupText3, 'x', sizeof s->szSetupText3);
    std::strcpy(s->szSetupText2, "kept");
    s->dwSetupOption = 7;
    s->lImportReserved = 7;
    s->options.lEscapeValue = 99;
    EXPECT_EQ(xUseDefaultSettings(s), 1);
    EXPECT_STREQ(s->szSetupText1, "");
    EXPECT_STREQ(s->szSetupName, "kaxbm.0");
    EXPECT_STREQ(s->szSetupText3, "FILE");
    EXPECT_STREQ(s->szSetupText2, "kept");
    EXPECT_EQ(s->dwSetupOption, 0u);
    EXPECT_EQ(s->lImportReserved, 0);
    EXPECT_EQ(s->options.lEscapeValue, 99);
}

// The host may rewrite szTA_Filter; the setup name follows it, and a name
// filling all seven bytes without a terminator is still read only inside
// its buffer.
TEST_F(SetupTest, SetupNameFollowsTheFilterName) {
    // szTA_Filter is shared by the whole program, and other tests expect the name "kaxbm.0", so it
    // is saved here and put back at the end. The checks in the loop are EXPECTs, which do not
    // return early and skip that.
    char saved[sizeof szTA_Filter];
    std::memcpy(saved, szTA_Filter, sizeof saved);
    const struct {
        const char bytes[7];
        const char *name;
    } cases[] = {
        {"ab", "ab.0"}, {"", ".0"}, {"abcdef", "abcdef.0"}, {{'a', 'b', 'c', 'd', 'e', 'f', 'g'}, "abcdefg.0"}};
    for (const auto &c : cases) {
        // Copied as seven raw bytes because the last case has no terminator; a string copy would
        // read past it. Shorter names are padded with zeros by their array.
        std::memcpy(szTA_Filter, c.bytes, sizeof szTA_Filter);
        xUseDefaultSettings(s);
        EXPECT_STREQ(s->szSetupName, c.name);
    }
    std::memcpy(szTA_Filter, saved, sizeof saved);
}

TEST(SetupLifeTest, DestroyNullAndSmallEntries) {
    // Destroying a null handle is an error, -7, whereas xEscapeSetup below answers a null handle
    // with a plain 0.
    EXPECT_EQ(xDestroySetup(nullptr), -7);
    EXPECT_EQ(xEditSetup(), 0);
    EXPECT_EQ(GetOptionsSize(), 48);
    EXPECT_EQ(tavSetOptions(nullptr), 1);
    int dummy = 0;
    EXPECT_EQ(EscapeSetup(&dummy, 81, 8, &dummy, &dummy, 1), 0);
    EXPECT_EQ(xEscapeSetup(nullptr, 81, 8, &dummy, nullptr, 0), 0);
}

// Only the address of this routine matters here; the tests compare it and do not call it.
intptr_t host_io(void *, int32_t, void *, int32_t) { return 0; }

TEST_F(SetupTest, Escape81TakesThePointerItself) {
    EXPECT_EQ(xEscapeSetup(h, 81, 8, reinterpret_cast<void *>(&host_io), nullptr, 0), 0);
    EXPECT_EQ(s->options.lpfnHostIO, &host_io);
    // Size other than 8: result 0, nothing changes.
    const auto before = snapshot(h);
    // The null pointer is chosen on purpose: if the size were ignored, this call would clear the
    // routine just set and the snapshots would differ.
    EXPECT_EQ(xEscapeSetup(h, 81, 4, nullptr, nullptr, 0), 0);
    EXPECT_EQ(snapshot(h), before);
    // A null pointer with size 8 removes the routine again.
    EXPECT_EQ(xEscapeSetup(h, 81, 8, nullptr, nullptr, 0), 0);
    EXPECT_EQ(s->options.lpfnHostIO, nullptr);
}

TEST_F(SetupTest, Escape82StoresTheValuePointedTo) {
    int64_t value = 0x0123456789ABCDEF;
    EXPECT_EQ(xEscapeSetup(h, 82, 8, &value, nullptr, 0), 0);
    EXPECT_EQ(s->options.lEscapeValue, value);
    EXPECT_EQ(s->options.lpfnHostIO, nullptr);
    const auto before = snapshot(h);
    int64_t other = 5;
    // Every size but 8 is refused, larger ones included. The value 5 differs from the one stored,
    // so a wrong store would show in the snapshot.
    for (uint32_t size : {0u, 4u, 7u, 9u, 16u})
        EXPECT_EQ(xEscapeSetup(h, 82, size, &other, nullptr, 0), 0) << size;
    // Size 8 without a value to read has nothing to store.
    EXPECT_EQ(xEscapeSetup(h, 82, 8, nullptr, nullptr, 0), 0);
    EXPECT_EQ(snapshot(h), before);
}

TEST_F(SetupTest, OtherCodesReturnZeroAndChangeNothing) {
    const auto before = snapshot(h);
    int64_t in = 1, out = 2;
    // The arguments are ones that code 82 would accept, a size of 8 and a readable value, so the
    // code alone decides that nothing happens.
    for (uint32_t code : {0u, 1u, 42u, 43u, 80u, 83u, 1005u, 0xFFFFFFFFu}) {
        EXPECT_EQ(xEscapeSetup(h, code, 8, &in, &out, 3), 0) << code;
        EXPECT_EQ(out, 2) << code;
    }
    EXPECT_EQ(snapshot(h), before);
}

// A block the filter did not make: escapes run on a scratch copy of the
// options, so the block stays byte for byte as it was, however small.
TEST(ForeignSetupTest, EscapesLeaveTheBlockUnchanged) {
    for (uint32_t size : {0u, 4u, 64u, static_cast<uint32_t>(sizeof(FilterSetup))}) {
        HGLOBAL h = GlobalAlloc(0x42, size);
        ASSERT_NE(h, nullptr);
        auto *data = static_cast<unsigned char *>(GlobalLock(h));
        // The pattern starts with the bytes 1, 8, 15 and 22, which are not the magic word, so even
        // the block of full record size counts as foreign.
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 1);
        const auto before = snapshot(h);
        int64_t value = 77;
        EXPECT_EQ(xEscapeSetup(h, 81, 8, reinterpret_cast<void *>(&host_io), nullptr, 0), 0);
        EXPECT_EQ(xEscapeSetup(h, 82, 8, &value, nullptr, 0), 0);
        EXPECT_EQ(xEscapeSetup(h, 43, 8, &value, &value, 0), 0);
        EXPECT_EQ(snapshot(h), before) << "size " << size;
        GlobalFree(h);
    }
}

// The magic word alone does not make a record: a block too short for the
// options area is treated as foreign, so nothing is written past its end.
TEST(ForeignSetupTest, ShortBlockWithTheMagicWordIsForeign) {
    // From a block holding nothing but the magic word up to one a single byte short of a full
    // record.
    for (uint32_t size : {4u, 16u, static_cast<uint32_t>(sizeof(FilterSetup) - 1)}) {
        HGLOBAL h = GlobalAlloc(0x42, size);
        ASSERT_NE(h, nullptr);
        const uint32_t magic = FILTER_SETUP_MAGIC;
        std::memcpy(GlobalLock(h), &magic, sizeof magic);
        const auto before = snapshot(h);
        int64_t value = 77;
        EXPECT_EQ(xEscapeSetup(h, 81, 8, reinterpret_cast<void *>(&host_io), nullptr, 0), 0);
        EXPECT_EQ(xEscapeSetup(h, 82, 8, &value, nullptr, 0), 0);
        EXPECT_EQ(snapshot(h), before) << "size " << size;
        // Whatever lies beyond the requested size stays untouched too.
        const auto *data = static_cast<const unsigned char *>(GlobalLock(h));
        // The snapshot ends at the requested size, so this loop looks at the padding after it. For
        // size 4 the bound is (50 & ~7) - 32 = 16, which checks bytes 4 to 15; for size 16 it is
        // 24, which checks bytes 16 to 23.
        for (uint32_t i = size; i < ((size + 46) & ~7u) - 32; ++i)
            EXPECT_EQ(data[i], 0) << "slack byte " << i;
        GlobalFree(h);
    }
}

struct LoadCase {
    int16_t id;
    int32_t size;
    int32_t result;
    const char *copied; // the bytes written, terminator included when it fits
    size_t copiedLength;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase.
void PrintTo(const LoadCase &c, std::ostream *os) {
    *os << "id " << c.id << " into " << c.size << " bytes gives " << c.result;
}

class LoadStringTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadStringTest, CopiesTheTextCutToTheBuffer) {
    const LoadCase &c = GetParam();
    char buffer[64];
    // The filler makes an untouched byte recognisable. It needs copiedLength below 64, since the
    // byte just after the copy is read as well.
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(LoadString(12345, c.id, buffer, c.size), c.result);
    // Built with explicit lengths, so a terminator inside the copy is compared too and a copy
    // without one is not read past its end.
    EXPECT_EQ(std::string(buffer, c.copiedLength), std::string(c.copied, c.copiedLength));
    EXPECT_EQ(buffer[c.copiedLength], 0x7F) << "wrote past the copy";
}

// The result is the length of the whole text, not of what was copied: id 9 gives 4 even for sizes
// 0 and -5, where nothing is written. Text that fills the buffer gets no terminator, as with
// "FILE" in 4 bytes. An unknown id such as 42 copies "Not Defined" but returns 0, while -1 has
// that text as its own and returns 11.
INSTANTIATE_TEST_SUITE_P(Cases, LoadStringTest,
                         testing::Values(LoadCase{9, 64, 4, "FILE", 5}, LoadCase{-1, 64, 11, "Not Defined", 12},
                                         LoadCase{42, 64, 0, "Not Defined", 12}, LoadCase{9, 4, 4, "FILE", 4},
                                         LoadCase{9, 5, 4, "FILE", 5}, LoadCase{5, 16, 16, "ColorTableSource", 16},
                                         LoadCase{0, 1, 9, "~", 1}, LoadCase{10, 8, 7, "PROFILE", 8},
                                         LoadCase{42, 3, 0, "Not", 3}, LoadCase{9, 0, 4, "", 0},
                                         LoadCase{9, -5, 4, "", 0}, LoadCase{11, 64, 0, "Not Defined", 12},
                                         LoadCase{-2, 64, 0, "Not Defined", 12}),
                         [](const auto &info) {
                             // Test names may not contain a minus sign, so id -1 with size 64
                             // becomes "idminus1_size64". The names must also be unique, so no two
                             // cases may share both id and size.
                             const auto num = [](int v) {
                                 return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v);
                             };
                             return "id" + num(info.param.id) + "_size" + num(info.param.size);
                         });

// Looks up each row by its own id, so two rows with the same id but different texts would fail.
// Texts must stay shorter than 64 bytes, or the copy would have no terminator for the comparison.
TEST(LoadStringTableTest, EveryRowByItsId) {
    for (const StringTableRow &row : gStringTable) {
        char buffer[64];
        const int32_t n = LoadString(0, row.nId, buffer, sizeof buffer);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(row.lpszText)));
        EXPECT_STREQ(buffer, row.lpszText);
    }
}

TEST_F(SetupTest, SetInterpretStructureTakesOverTheCallRecord) {
    HostBlock host{};
    // Far longer than its field, to show the cut: 143 characters are kept and the result is still
    // terminated.
    const std::string longText(500, 'L');
    InterpretStructure call{};
    call.hSetup = h;
    call.lDeviceParam = -123456789012345;
    call.lpszHostText1 = "one";
    call.lpszHostText2 = nullptr;
    call.lpszHostText3 = longText.c_str();
    call.lpHost = &host;
    // Above INT32_MAX, so a signed 32-bit step on the way would spoil it.
    call.dwFileSize = 4000000000u;

    std::strcpy(s->szHostText2, "left alone");
    // Stale values from an earlier call. The session pointer is not a real session and serves only
    // to show that the field is cleared.
    s->lpGdsf = reinterpret_cast<GdsfSession *>(&host);
    s->nPercent = 55;
    s->lInterpretReserved = 9;
    s->nProgressLow = 3;
    std::strcpy(s->szDeviceArg1, "device");
    SetInterpretStructure(s, &call);

    EXPECT_EQ(s->lpGdsf, nullptr);
    EXPECT_EQ(s->nPercent, 0);
    EXPECT_EQ(s->lpHost, &host);
    EXPECT_EQ(s->lInterpretReserved, 0);
    EXPECT_EQ(s->lDeviceParam, -123456789012345);
    // The record keeps the address of the call structure, not a copy. Both call and host are gone
    // when TearDown destroys the record, so destruction must not follow these pointers.
    EXPECT_EQ(s->lpInterpret, &call);
    EXPECT_STREQ(s->szHostText1, "one");
    // A null text in the call record leaves the old text in place instead of emptying it.
    EXPECT_STREQ(s->szHostText2, "left alone");
    EXPECT_EQ(std::string(s->szHostText3), std::string(143, 'L'));
    EXPECT_EQ(s->dwFileSize, 4000000000u);
    // Not part of the call record.
    EXPECT_EQ(s->nProgressLow, 3u);
    EXPECT_STREQ(s->szDeviceArg1, "device");
    EXPECT_EQ(s->dwMagic, FILTER_SETUP_MAGIC);
    EXPECT_STREQ(s->szSetupText3, "FILE");
}

} // namespace
