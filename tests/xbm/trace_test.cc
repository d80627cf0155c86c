// A whole import through the entry table of the built library, drawn by the
// real output library: its trace device's record of the call stream, and
// the pixels its PBM device writes.
#include "support/import_host.h"

#include <iterator>
#include <unistd.h>

using namespace ka_test;

namespace {

// Two rows of 16 pixels, two bytes each. XBM puts the leftmost pixel in the lowest bit, so 0x13
// (00010011) must come out as 0xC8 (11001000) and 0x15 as 0xA8 wherever the leftmost pixel is the
// highest bit.
const std::string kSmall = "#define s_width 16\n#define s_height 2\nstatic char s_bits[] = {\n"
                           "0x13, 0x00, 0x15, 0x00};\n";

TEST(TraceTest, CallStreamAndPixels) {
    Library lib(KA_LIB_DIR);
    ASSERT_TRUE(lib.ok());
    const std::string in = write_temp(kSmall);
    // Both runs read the same input and differ only in the output path they are given.
    const std::string trace = in + ".trace", pbm = in + ".pbm";
    {
        // The block destroys this Import before its trace is read and before the second one is
        // made; lib outlives both.
        Import imp(lib);
        ASSERT_EQ(imp.run(in, trace), 0u);
    }
    // The order of calls is part of the expectation, error inquiries included. In the band, each
    // two-byte row is padded to four bytes: c8 00 becomes c8000000, giving data=8 for two rows.
    const std::string want = "gdsfSetHostTexts \"t1\" \"t2\" \"t3\"\n"
                             "gdsfOpenDevice \"" +
                             trace +
                             "\" \"\" 0 0 host=set -> 0\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfBeginOutput \"" +
                             trace +
                             "\"\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfSetVdcType 0\n"
                             "gdsfBeginPicture \"PICTURE 1\"\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfVdcExtent 0,0,16,2\n"
                             "gdsfScalingMode 1 0.2645833333333333\n"
                             "gdsfDeviceViewport 0,0,16,2 -> 0\n"
                             "gdsfBeginPictureBody\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfColorTable 0 2 255,255,255 0,0,0\n"
                             "gdsfBeginCellArray P=0,2 Q=16,0 R=16,2 16x2 65535 0 1 3 0 2 16 0\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfCellArrayBand P=0,2 Q=16,0 R=16,2 16x2 65535 1 data=8:44beb201:c8000000a8000000 0 2\n"
                             "gdsfEndCellArray\n"
                             "gdsfEndPicture\n"
                             "gdsfEndOutput\n"
                             "gdsfInquireError 1 -> 0\n"
                             "gdsfCloseDevice -> 0\n"
                             "gdsfCloseSession -> 0\n";
    EXPECT_EQ(read_text(trace), want);
    {
        Import imp(lib);
        ASSERT_EQ(imp.run(in, pbm), 0u);
    }
    // The explicit length is needed because the pixels contain NUL bytes: 8 header characters plus
    // 2 rows of 2 unpadded bytes make 12.
    EXPECT_EQ(read_text(pbm), std::string("P4\n16 2\n\xc8\x00\xa8\x00", 12));
    for (const std::string &p : {in, trace, pbm})
        unlink(p.c_str());
}

} // namespace
