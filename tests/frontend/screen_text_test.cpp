// Japanese song text on the full-screen interface: converted from the code
// that -t chose to UTF-8 for a UTF-8 screen, clipped by display width,
// never cut in half; other screens keep '?'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "frontend/screen_interface.h"
#include "frontend/screen_text.h"
#include "platform/screen.h"
#include "player/song/event_list.h"
#include "support/shared_tables.h"
#include "support/text_code.h"

namespace {
struct ConvertCase {
    const char *name;
    const char *charset;
    const char *in;
    const char *out;
};
// A failure names the case, not its bytes.
void PrintTo(const ConvertCase &c, std::ostream *os) { *os << c.name; }

// 日本語 in each code; a byte the code does not know, and a character cut
// at the end.
const ConvertCase converts[] = {
    {"Euc", "EUC-JP", "\xc6\xfc\xcb\xdc\xb8\xec", "日本語"},
    {"EucHalfWidthKana", "EUC-JP", "\x8e\xb6\x8e\xc5", "ｶﾅ"},
    {"ShiftJis", "CP932", "\x93\xfa\x96\x7b", "日本"},
    {"Jis", "ISO-2022-JP", "\x1b$BF|K\\\x1b(B!", "日本!"},
    {"EucUnknownByteIsAMark", "EUC-JP", "a\xff" "b", "a?b"},
    {"EucCutCharacterIsLeftOut", "EUC-JP", "\xc6\xfc\xcb", "日"},
    {"AsciiStaysAscii", "EUC-JP", "Hello", "Hello"},
};

class ScreenTextConvert : public testing::TestWithParam<ConvertCase> {};

TEST_P(ScreenTextConvert, GivesUtf8) {
    const ConvertCase &c = GetParam();
    EXPECT_EQ(screen_text_from(c.in, c.charset), c.out);
}

INSTANTIATE_TEST_SUITE_P(Codes, ScreenTextConvert, testing::ValuesIn(converts),
                         [](const testing::TestParamInfo<ConvertCase> &info) { return std::string(info.param.name); });

// The interface drawing an EUC title (read with -t euc) on a memory screen.
struct JapaneseTitle : testing::Test {
    const char *saved_code = nullptr;
    ControlMode *saved_ctl = nullptr;
    void SetUp() override {
        saved_code = output_text_code;
        saved_ctl = ctl;
        output_text_code = "euc";
        reset_text_codes();
        ctl = &slang_control_mode;
    }
    void TearDown() override {
        slang_control_mode.close();
        screen_use_memory(0, 0);
        output_text_code = saved_code;
        reset_text_codes();
        ctl = saved_ctl;
    }
    void show_title(int width, bool utf8, const std::string &euc) {
        screen_use_memory(width, 25, utf8);
        ASSERT_EQ(slang_control_mode.open(0, 0), 0);
        readmidi_read_init();
        MidiEvent ev;
        std::string text = "@T" + euc;
        readmidi_make_string_event(ME_KARAOKE_LYRIC, text.data(), &ev, 1);
        readmidi_make_string_table();
        ControlEvent e{EV_LYRIC, ev.a | ev.b << 8, 0, 0, 0};
        slang_control_mode.event(&e);
    }
};

const std::string song_title = "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xb2\xce";  // 日本語の歌

TEST_F(JapaneseTitle, ShowsAsUtf8OnAUtf8Screen) {
    show_title(40, true, song_title);
    EXPECT_EQ(screen_row(6), "Title: 日本語の歌" + std::string(40 - 17, ' '));
}

TEST_F(JapaneseTitle, IsClippedByDisplayWidthWithoutCuttingACharacter) {
    // Seven columns of head and five left: two characters and a blank cell
    // where the third would have stood in half.
    show_title(12, true, song_title);
    EXPECT_EQ(screen_row(6), "Title: 日本 ");
}

TEST_F(JapaneseTitle, OtherScreensKeepMarks) {
    show_title(40, false, song_title);
    EXPECT_EQ(screen_row(6), "Title: " + std::string(10, '?') + std::string(23, ' '));
}
}  // namespace
