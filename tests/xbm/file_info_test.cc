// The file-information query: GetFileInfo on each kind of input, the
// record-size rules of the self-sized FileInfo, and InfoPut's checks.
#include "info_record.h"
#include "ka_xbm2/ka_xbm2.h"
#include "support/files.h"
#include "support/text_hook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Each query test gives GetFileInfo a short XBM text and checks the result code, the stored fields
// and the bytes around them. The fixture writes that text to a temporary file and passes its name;
// other tests supply a memory block or a host routine instead. Records come filled with 0xAA, so a
// byte that was cleared, written or left alone can be told apart. InfoPut, which stores one item
// at a time, is tested directly at the end.
const std::string kText = "#define f_width 16\n#define f_height 7\nstatic char f_bits[] = {0x00};\n";

using Record = ka_test::InfoRecord;

// gtest builds a new fixture for each test, so a test may rewrite the file behind path_ without
// affecting the others. A fatal failure in SetUp keeps the test body from running.
class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(file_.ok());
        path_ = file_.path();
    }
    uint32_t query(Record &r) { return GetFileInfo(path_.data(), r.info(), nullptr, nullptr); }
    ka_test::TempFile file_{kText, "", "ka_xbm_info"};
    std::string path_;
};

TEST_F(FileInfoTest, FullRecord) {
    Record r(64);
    EXPECT_EQ(query(r), 0u);
    EXPECT_EQ(r.i32(0), 64);
    EXPECT_EQ(r.i32(16), 16);
    EXPECT_EQ(r.i32(32), 7);
    // Item n sets bit n - 1 of the mask: width is item 3 (0x4) and height is item 4 (0x8),
    // together 0xC.
    EXPECT_EQ(r.i32(56), 0xC);
    // Leaves out the width, height and mask fields; a zero everywhere else shows that the 0xAA
    // fill was cleared up to the declared size.
    for (size_t off = 4; off < 64; ++off)
        if ((off < 16 || off >= 20) && (off < 32 || off >= 36) && (off < 56 || off >= 60)) {
            EXPECT_EQ(r.bytes[off], 0) << off;
        }
    for (size_t off = 64; off < 80; ++off)
        EXPECT_EQ(r.bytes[off], 0xAA) << "beyond the record: " << off;
}

TEST_F(FileInfoTest, RecordSizes) {
    // A field is stored only if it ends within the declared size: width needs 16 + 4 = 20 bytes,
    // height 32 + 4 = 36 and the mask 56 + 4 = 60. Hence 19 refuses the width, while 36 succeeds
    // without a mask. A -1 means the field is not checked.
    const struct {
        int32_t size;
        uint32_t result;
        int32_t width, height;
        int32_t valid; // -1: no dwValid field
    } cases[] = {
        {36, 0, 16, 7, -1},
        {60, 0, 16, 7, 0xC},
        {20, INFO_BAD_VALUE, 16, -1, -1}, // width stored, height refused
        {19, INFO_BAD_VALUE, -1, -1, -1},
        {1, INFO_BAD_VALUE, -1, -1, -1},
    };
    for (const auto &c : cases) {
        Record r(c.size);
        EXPECT_EQ(query(r), c.result) << c.size;
        if (c.width >= 0) {
            EXPECT_EQ(r.i32(16), c.width) << c.size;
        }
        if (c.height >= 0) {
            EXPECT_EQ(r.i32(32), c.height) << c.size;
        }
        if (c.valid >= 0) {
            EXPECT_EQ(r.i32(56), c.valid) << c.size;
        }
        // Nothing beyond the declared size is touched.
        for (size_t off = static_cast<size_t>(std::max(c.size, 4)); off < 80; ++off)
            ASSERT_EQ(r.bytes[off], 0xAA) << c.size << " at " << off;
    }
}

TEST_F(FileInfoTest, BadSizes) {
    Record zero(0);
    EXPECT_EQ(query(zero), static_cast<uint32_t>(INFO_BAD_SIZE));
    // One byte more than the full record is refused too, but only after the declared bytes past
    // the size field have been zeroed.
    Record big(65);
    EXPECT_EQ(query(big), static_cast<uint32_t>(INFO_BAD_SIZE));
    for (size_t off = 4; off < 65; ++off)
        EXPECT_EQ(big.bytes[off], 0) << "cleared first: " << off;
    EXPECT_EQ(big.bytes[65], 0xAA);
}

TEST_F(FileInfoTest, InputKinds) {
    // A memory block with an empty name.
    HGLOBAL block = GlobalAlloc(0x42, static_cast<uint32_t>(kText.size() + 1));
    char *d = static_cast<char *>(GlobalLock(block));
    std::memcpy(d, kText.data(), kText.size());
    // The 0xFF byte ends the text in the block, which is why one byte more than the text was
    // allocated.
    d[kText.size()] = '\xff';
    char empty[] = "";
    Record mem(64);
    EXPECT_EQ(GetFileInfo(empty, mem.info(), block, nullptr), 0u);
    EXPECT_EQ(mem.i32(16), 16);

    // A name wins over the block.
    HGLOBAL other = GlobalAlloc(0x42, 64);
    // The block declares 3 x 3, so a width of 16 below can only have come from the named file.
    std::strcpy(static_cast<char *>(GlobalLock(other)), "#define o_width 3\n#define o_height 3\n\xff");
    Record named(64);
    EXPECT_EQ(GetFileInfo(path_.data(), named.info(), other, nullptr), 0u);
    EXPECT_EQ(named.i32(16), 16);

    // A missing file: cleared, and no width to store.
    Record missing(64);
    char nowhere[] = "/nonexistent/x.xbm";
    EXPECT_EQ(GetFileInfo(nowhere, missing.info(), nullptr, nullptr), static_cast<uint32_t>(INFO_BAD_VALUE));
    for (size_t off = 4; off < 64; ++off)
        EXPECT_EQ(missing.bytes[off], 0);

    // The host's I/O routine, with data as its cookie. It is opened with the
    // name and flags 0, asked for the header one byte per read, never
    // sought, and closed.
    ka_test::TextHook cookie{kText};
    Record hooked(64);
    EXPECT_EQ(GetFileInfo(empty, hooked.info(), &cookie, &ka_test::TextHook::hook), 0u);
    EXPECT_EQ(hooked.i32(32), 7);
    std::string want = "1:0 ";
    // The bound includes the bracket itself: it stands at index 56 of kText, which makes 57
    // one-byte reads.
    for (size_t i = 0; i <= kText.find('['); ++i)
        want += "2:1 ";
    EXPECT_EQ(cookie.calls, want + "5:0 ");

    GlobalFree(block);
    GlobalFree(other);
}

// Sizes whose written number no 16-bit field holds are refused as those
// of 32768 and more are: a refused height keeps the width stored.
TEST_F(FileInfoTest, WrittenSizesAboveTheLimit) {
    // 65537 would pass as 1 if cut to 16 bits, so it must be judged by its full number. A refused
    // width ends the query before the height: the valid 7 is not stored and the mask stays 0.
    const struct {
        const char *width, *height;
        uint32_t result;
        int32_t stored_width, stored_height, valid;
    } cases[] = {
        {"70000", "7", INFO_BAD_VALUE, 0, 0, 0},
        {"65537", "7", INFO_BAD_VALUE, 0, 0, 0},
        {"16", "70000", INFO_BAD_VALUE, 16, 0, 0x4},
        {"16", "65537", INFO_BAD_VALUE, 16, 0, 0x4},
        {"99999999999999999999", "7", INFO_BAD_VALUE, 0, 0, 0},
        {"32767", "32767", 0, 32767, 32767, 0xC},
        {"16", "-3", INFO_BAD_VALUE, 16, 0, 0x4},
    };
    for (const auto &c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the query opens the file.
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            << "#define f_width " << c.width << "\n#define f_height " << c.height << "\nstatic char f[] = {0};\n";
        Record r(64);
        EXPECT_EQ(query(r), c.result) << c.width << " x " << c.height;
        EXPECT_EQ(r.i32(16), c.stored_width) << c.width << " x " << c.height;
        EXPECT_EQ(r.i32(32), c.stored_height) << c.width << " x " << c.height;
        EXPECT_EQ(r.i32(56), c.valid) << c.width << " x " << c.height;
    }
}

TEST(InfoPut, ChecksValueThenSize) {
    const double zero = 0.0, half = 0.5, nan = std::nan("");
    const int32_t one = 1, none = 0;
    const uint32_t two = 2, flag = 1;
    // The two rows of size 4 show the order of the checks: item 3 has no room there, yet a value
    // of 0 gives INFO_BAD_VALUE, and only the acceptable 1 gets as far as INFO_NOT_STORED.
    const struct {
        int32_t size, item;
        const void *value;
        uint32_t result;
    } cases[] = {
        {64, 1, &half, 0},
        {64, 1, &zero, INFO_BAD_VALUE},
        {64, 2, &nan, INFO_BAD_VALUE},
        {64, 8, &two, INFO_BAD_VALUE},
        {64, 8, &flag, 0},
        {64, 3, &none, INFO_BAD_VALUE},
        {64, 10, &one, INFO_NOT_STORED},
        {64, 0, &one, INFO_NOT_STORED},
        {52, 9, &one, INFO_NOT_STORED},
        {56, 9, &one, 0},
        {4, 3, &none, INFO_BAD_VALUE},
        {4, 3, &one, INFO_NOT_STORED},
    };
    for (const auto &c : cases) {
        Record r(c.size);
        // Clears everything after the size field, so that the mask starts at zero and can be
        // compared exactly.
        std::memset(r.bytes + 4, 0, 76);
        EXPECT_EQ(InfoPut(r.info(), c.item, c.value), c.result) << c.size << " item " << c.item;
        // A record of 56 bytes can take item 9 but ends where the mask begins, so there is no mask
        // to check.
        if (c.result == 0 && c.size >= 60) {
            EXPECT_EQ(r.i32(56), 1 << (c.item - 1));
        }
    }
    Record r(64);
    std::memset(r.bytes + 4, 0, 76);
    ASSERT_EQ(InfoPut(r.info(), 2, &half), 0u);
    double got;
    // Item 2 is an eight-byte double at offset 24; copying its bytes avoids reading the buffer
    // through a double pointer.
    std::memcpy(&got, r.bytes + 24, 8);
    EXPECT_EQ(got, 0.5);
    EXPECT_EQ(r.i32(56), 0x2);
}

} // namespace
