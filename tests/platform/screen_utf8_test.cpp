// The screen as a UTF-8 terminal shows it: characters by display width,
// nothing cut in half, and every byte that is no printable character drawn
// as '?' so that song text cannot reach the terminal as escapes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/screen.h"

namespace {
struct Utf8Case {
    const char *name;
    bool utf8;
    int width;
    int x;           // where the text is written on row 0
    const char *before;  // written first at column 0 (may be empty)
    const char *text;
    const char *row;     // row 0 afterwards
    int cursor;          // column after the write
};
// A failure names the case, not its bytes.
void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

const Utf8Case cases[] = {
    {"WideCharactersTakeTwoCells", true, 10, 0, "", "日本a", "日本a     ", 5},
    {"WideCharacterAtTheLastColumnIsNotDrawn", true, 6, 3, "", "a日本", "   a日", 6},
    {"NothingFollowsAClippedWideCharacter", true, 6, 4, "", "日本a", "    日", 6},
    {"NarrowCharactersTakeOneCell", true, 6, 0, "", "é-ü", "é-ü   ", 3},
    {"InvalidBytesAreMarks", true, 6, 0, "", "a\xc3(\xff", "a?(?  ", 4},
    {"CutSequenceIsAMark", true, 6, 0, "", "\xe6\x97", "??    ", 2},
    {"OverlongFormIsNoCharacter", true, 6, 0, "", "\xc0\xaf", "??    ", 2},
    {"SurrogateIsNoCharacter", true, 6, 0, "", "\xed\xa0\x80", "???   ", 3},
    {"C1ControlIsAMarkNotAnEscape", true, 6, 0, "", "a\xc2\x9b" "1m", "a?1m  ", 4},
    {"ControlBytesAreBlanks", true, 6, 0, "", "a\033[2J", "a [2J ", 5},
    {"OverwritingTheRightHalfBlanksTheLeft", true, 6, 1, "日本", "x", " x本  ", 2},
    {"OverwritingTheLeftHalfBlanksTheRight", true, 6, 2, "日本", "x", "日x   ", 3},
    {"OtherScreensShowHighBytesAsMarks", false, 8, 0, "", "日a", "???a    ", 4},
};

class Utf8Screen : public testing::TestWithParam<Utf8Case> {
  protected:
    void TearDown() override {
        v_close();
        screen_use_memory(0, 0);
    }
};

TEST_P(Utf8Screen, RowAndCursor) {
    const Utf8Case &c = GetParam();
    screen_use_memory(c.width, 3, c.utf8);
    ASSERT_EQ(v_init(), 0);
    EXPECT_EQ(v_utf8(), c.utf8);
    v_gotoxy(0, 0);
    v_puts(c.before);
    v_gotoxy(c.x, 0);
    v_puts(c.text);
    EXPECT_EQ(screen_row(0), c.row);
    EXPECT_EQ(screen_cursor_x(), c.cursor);
    // Nothing spills onto the next row.
    EXPECT_EQ(screen_row(1), std::string(static_cast<size_t>(c.width), ' '));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Screen, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Utf8Case> &info) { return std::string(info.param.name); });

TEST(Utf8ScreenClear, ClearingFromTheRightHalfTakesTheWholeCharacter) {
    screen_use_memory(6, 2, true);
    ASSERT_EQ(v_init(), 0);
    v_puts("日本");
    v_gotoxy(1, 0);
    v_clreol();
    EXPECT_EQ(screen_row(0), "      ");
    v_close();
    screen_use_memory(0, 0);
}
}  // namespace
