// Text lines: reading lines with every line end, lines longer than the
// buffer, detecting a stream's line format, and writing lines in each format.
#include "stream_fixture.h"

#include <cstring>

using namespace ka_test;

namespace {

struct Line {
    int32_t result;
    std::string text;
};

std::vector<Line> read_lines(const std::string &data, int32_t max, int calls) {
    MemReader in(bytes_of(data));
    std::vector<Line> out;
    for (int i = 0; i < calls; ++i) {
        std::string buf(static_cast<size_t>(std::max(max, 1)) + 1, '#');
        const int32_t r = tavReadLine(in.h, buf.data(), max);
        // Take the text up to a terminator within max bytes.
        const size_t len = strnlen(buf.data(), static_cast<size_t>(std::max(max, 0)));
        out.push_back({r, buf.substr(0, len)});
    }
    return out;
}

void expect_lines(const std::vector<Line> &got, const std::vector<Line> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].result, want[i].result) << "call " << i;
        EXPECT_EQ(got[i].text, want[i].text) << "call " << i;
    }
}

TEST(LinesTest, ReadWithEveryLineEnd) {
    expect_lines(read_lines("ab\r\ncd\n", 80, 3), {{2, "ab"}, {2, "cd"}, {-1, ""}});
    expect_lines(read_lines("ab\rcd", 80, 2), {{2, "ab"}, {-1, "cd"}});
    expect_lines(read_lines("\n", 80, 1), {{0, ""}});
    expect_lines(read_lines("ab\r", 80, 1), {{-1, "ab"}}); // a CR at the very end
    expect_lines(read_lines("x\r\ry\n", 80, 3), {{1, "x"}, {0, ""}, {1, "y"}});
}

TEST(LinesTest, LongerThanTheBuffer) {
    expect_lines(read_lines("abcdef\n", 3, 3), {{3, "abc"}, {3, "def"}, {0, ""}});
    MemReader in(bytes_of("abcdef\n"));
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(tavReadLine(in.h, buf, 3), 3);
    EXPECT_EQ(buf[3], '#') << "no terminator after max characters";
    EXPECT_EQ(tavReadLine(in.h, buf, 0), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(tavSeek(in.h, 0, 1), 3) << "max 0 reads nothing";
}

TEST(LinesTest, CrFollowedByOtherByteStepsBack) {
    MemReader in(bytes_of("ab\rcd"));
    char buf[8];
    EXPECT_EQ(tavReadLine(in.h, buf, 8), 2);
    EXPECT_EQ(tavSeek(in.h, 0, 1), 3);
}

TEST(LinesTest, DetectFormat) {
    const struct {
        const char *data;
        int32_t format;
    } cases[] = {{"a\r\n", 0}, {"a\rx", 1}, {"a\r", 1}, {"a\n", 2}, {"a", -1}, {"xyz\nq\r\n", 2}};
    for (const auto &c : cases) {
        MemReader in(bytes_of(c.data));
        uint8_t b;
        tavRead(in.h, &b, 1);
        EXPECT_EQ(tavGetLineFormat(in.h), c.format) << c.data;
        EXPECT_EQ(tavSeek(in.h, 0, 1), 0) << c.data;
    }
}

class LinesFileTest : public ScratchDir {};

TEST_F(LinesFileTest, DetectFormatOnAFileAcrossWindows) {
    std::string p = path("t.txt");
    write_file(p, bytes_of(std::string(20000, 'x') + "\r\n"));
    HTAV h = tavOpen(p.data(), nullptr, TAV_READ);
    EXPECT_EQ(tavGetLineFormat(h), 0);
    EXPECT_EQ(tavSeek(h, 0, 1), 0);
    EXPECT_EQ(rec(h).lBufStart, 0);
    tavClose(h);
}

TEST(LinesTest, WriteInEachFormat) {
    const struct {
        int16_t format;
        std::string want;
    } cases[] = {{2, "ab\n"}, {0, "ab\r\n"}, {1, "ab\r"}, {7, "ab\r\n"}};
    for (const auto &c : cases) {
        MemWriter out;
        tavSetLineFormat(out.h, c.format);
        EXPECT_EQ(tavWriteLine(out.h, "abXX", 2), 2);
        EXPECT_EQ(out.written(), bytes_of(c.want)) << c.format;
    }
}

TEST(LinesTest, WriteFailuresAreReported) {
    // Room for the text and the CR only: the LF write reports the failure.
    MemBlock m(Bytes{}, 3);
    HTAV h = m.open(TAV_CREATE | TAV_WRITE, 0);
    tavSetLineFormat(h, 0);
    EXPECT_EQ(tavWriteLine(h, "ab", 2), 0);
    GlobalFree(h);

    // The text fails but the line end fits: the text's result comes back.
    MemBlock n(Bytes{}, 1);
    h = n.open(TAV_CREATE | TAV_WRITE, 0);
    tavSetLineFormat(h, 2);
    tavSeek(h, -1, 0); // records a failure: the text needing room is refused
    EXPECT_EQ(tavWriteLine(h, "ab", 2), 0);
    GlobalFree(h);
}

} // namespace
