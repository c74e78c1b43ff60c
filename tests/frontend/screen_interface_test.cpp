// The full-screen interface drawn on an in-memory screen: both layouts,
// the keys, the channel rows, messages, titles and the lyric line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frontend/screen_interface.h"
#include "platform/screen.h"
#include "player/output/display_trace.h"
#include "player/song/event_list.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "run_program.h"

namespace {
// The time that the interface sees. Tests move it forward by hand, and it keeps its value from one
// test to the next.
double fake_now = 1000;
double fake_clock(void) { return fake_now; }
std::vector<double> slept;
// A message on row 2 is wiped again after the wait, so its text has to be caught while the sleep
// runs.
std::string row2_while_asleep;
void fake_sleep(double s) {
    slept.push_back(s);
    row2_while_asleep = screen_row(2);
}

// The rate of 32000 is what turns sample counts into times here: 32000 * 125 samples show as 2:05.
PlayMode test_mode = {32000, 0, MODE_PCM, -1, {0, 0, 0, 0, 0}, "test", 't', "-", nullptr, nullptr, nullptr, nullptr};

// Swaps the interface, its clock and its sleep into the engine's globals. Each test must call open
// first, because TearDown puts back the saved values even when nothing was saved.
struct ScreenUi : testing::Test {
    PlayMode *saved_mode = nullptr;
    ControlMode *saved_ctl = nullptr;
    ChannelBitMask saved_drums = 0;
    // The order matters: the globals, the trace flag and the in-memory screen have to be in place
    // before the interface opens and draws its first rows.
    void open(int width, int height, bool trace) {
        saved_mode = play_mode;
        saved_ctl = ctl;
        play_mode = &test_mode;
        ctl = &slang_control_mode;
        slang_sleep = fake_sleep;
        slang_clock = fake_clock;
        slept.clear();
        voices = 64;
        saved_drums = drumchannels;
        drumchannels = 1u << 9;
        slang_control_mode.trace_playing = trace;
        slang_control_mode.verbosity = 1;
        screen_use_memory(width, height);
        ASSERT_EQ(slang_control_mode.open(0, 0), 0);
        readmidi_read_init();
    }
    void TearDown() override {
        slang_control_mode.close();
        slang_control_mode.trace_playing = 0;
        screen_use_memory(0, 0);
        play_mode = saved_mode;
        ctl = saved_ctl;
        drumchannels = saved_drums;
    }
    static void event(int type, intptr_t v1, intptr_t v2 = 0, intptr_t v3 = 0, intptr_t v4 = 0) {
        ControlEvent e{type, v1, v2, v3, v4};
        slang_control_mode.event(&e);
    }
    // Texts for lyric events: ids in the order given.
    static std::vector<int32> texts(const std::vector<std::pair<int, std::string>> &list) {
        std::vector<int32> ids;
        for (auto &t : list) {
            MidiEvent ev;
            std::string s = t.second;
            readmidi_make_string_event(t.first, s.data(), &ev, 0);
            // Each id is 16 bits split over two bytes of the event: a = 44 and b = 1 give 44 | 256
            // = 300. The table is made once, after the last string, so a test collects all its
            // texts in a single call.
            ids.push_back(ev.a | ev.b << 8);
        }
        readmidi_make_string_table();
        return ids;
    }
    // Row first, then column, whereas screen_attr takes the column first: at(4, 6, 1) and
    // screen_attr(6, 4) look at the same cell.
    static std::string at(int y, int x, size_t n) { return screen_row(y).substr(static_cast<size_t>(x), n); }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};
}  // namespace

TEST_F(ScreenUi, ShortLayoutHeadFileTimesAndVolume) {
    open(80, 25, false);
    EXPECT_EQ(at(0, 0, 17), "Larkspin++ v2.7.0");
    EXPECT_EQ(at(0, 35, 45), std::string(18, ' ') + "(C) the Larkspin developers");
    EXPECT_EQ(trimmed(screen_row(1)), "Press 'h' for help with keys, or 'q' to quit.");
    EXPECT_EQ(at(3, 0, 5), "File:");
    EXPECT_EQ(at(4, 0, 5), "Time:");
    EXPECT_EQ(at(4, 13, 1), "/");
    EXPECT_EQ(at(4, 60, 14), "Master volume:");
    EXPECT_EQ(screen_row(5), std::string(80, '_'));
    EXPECT_EQ(trimmed(screen_row(6)), "");

    char name[] = "song.mid";
    event(EV_FILE_NAME, reinterpret_cast<intptr_t>(name));
    event(EV_TOTAL_TIME, 32000 * 125);
    event(EV_CURRENT_TIME, 61, 3);
    event(EV_MASTER_VOLUME, 70);
    EXPECT_EQ(trimmed(screen_row(3)), "File: song.mid");
    EXPECT_EQ(screen_attr(6, 3), 0x0F);
    EXPECT_EQ(at(4, 0, 21), "Time:   1:01 /   2:05");
    EXPECT_EQ(screen_attr(6, 4), 0x0F);
    EXPECT_EQ(at(4, 75, 5), "070 %");
    EXPECT_EQ(screen_attr(75, 4), 0x0F);
    EXPECT_EQ(at(4, 40, 8), std::string(8, ' '));  // no voice count here
    // Channel events draw nothing in the short layout.
    event(EV_NOTE, VOICE_ON, 0, 60, 100);
    event(EV_VOLUME, 0, 127);
    EXPECT_EQ(trimmed(screen_row(8)), "");
    EXPECT_EQ(screen_cursor_x(), 0);  // parked after each change
    EXPECT_EQ(screen_cursor_y(), 0);
}

TEST_F(ScreenUi, KeysGiveTheirCommands) {
    open(80, 25, false);
    // Both skip keys give a positive 32000, one second at the test rate; the command carries the
    // direction. Volume steps carry their sign in the value.
    struct {
        char key;
        int cmd;
        int32 value;  // -99: not written
    } table[] = {{'V', CMD_VOLUME, 10},      {'v', CMD_VOLUME, -10},     {'q', CMD_QUIT, -99},
                 {'n', CMD_NEXT, -99},       {'p', CMD_PREV_FILE, -99},  {'r', CMD_RESTART, -99},
                 {'f', CMD_FORWARD, 32000},  {'b', CMD_BACK, 32000},     {'s', CMD_PAUSE_TOGGLE, -99},
                 {'x', CMD_NONE, -99},       {'Q', CMD_NONE, -99}};
    for (auto &t : table) {
        screen_push_keys(std::string(1, t.key));
        // Reset for each key, so a value still at -99 shows that read left it alone.
        int32 value = -99;
        EXPECT_EQ(slang_control_mode.read(&value), t.cmd) << t.key;
        EXPECT_EQ(value, t.value) << t.key;
    }
    int32 value = -99;
    EXPECT_EQ(slang_control_mode.read(&value), CMD_NONE);  // no key waiting
}

TEST_F(ScreenUi, HelpRowsToggle) {
    open(80, 25, false);
    const std::string head = screen_row(0), prompt = screen_row(1);
    for (char key : {'h', '?'}) {
        screen_push_keys(std::string(1, key));
        int32 v;
        EXPECT_EQ(slang_control_mode.read(&v), CMD_NONE);
        EXPECT_EQ(trimmed(screen_row(0)), "V=Louder    b=Skip back      n=Next file      r=Restart file");
        EXPECT_EQ(trimmed(screen_row(1)), "v=Softer    f=Skip forward   p=Previous file  q=Quit program");
        EXPECT_EQ(screen_attr(0, 0), 0x70);
        EXPECT_EQ(screen_attr(0, 1), 0x70);
        screen_push_keys("h");
        EXPECT_EQ(slang_control_mode.read(&v), CMD_NONE);
        EXPECT_EQ(screen_row(0), head);
        EXPECT_EQ(screen_row(1), prompt);
        EXPECT_EQ(screen_attr(0, 0), 7);
    }
}

TEST_F(ScreenUi, ShortLayoutMessagesFillTheAreaThenStartAgain) {
    open(80, 25, false);
    slang_control_mode.cmsg(MSG_INFO, LEVEL_VERBOSE + 1, "too detailed");
    EXPECT_EQ(trimmed(screen_row(6)), "");
    // On 25 rows the message area is rows 6 to 24. These 18 messages fill rows 6 to 23 and leave
    // the bottom row free.
    for (int i = 0; i < 18; i++) slang_control_mode.cmsg(i == 1 ? MSG_WARNING : MSG_INFO, LEVEL_NORMAL, "m%d", i);
    for (int i = 0; i < 18; i++) EXPECT_EQ(trimmed(screen_row(6 + i)), "m" + std::to_string(i));
    EXPECT_EQ(screen_attr(0, 6), 7);
    EXPECT_EQ(screen_attr(0, 7), 0x0F);  // the warning
    // The message that lands on the bottom row clears the rows above it, and the next one starts
    // again at row 6.
    slang_control_mode.cmsg(MSG_ERROR, LEVEL_NORMAL, "last row");
    for (int y = 6; y < 24; y++) EXPECT_EQ(trimmed(screen_row(y)), "") << y;
    EXPECT_EQ(trimmed(screen_row(24)), "last row");
    slang_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "%s", std::string(200, 'x').c_str());
    EXPECT_EQ(screen_row(6), std::string(80, 'x'));  // clipped, not wrapped
    EXPECT_EQ(trimmed(screen_row(7)), "");
    EXPECT_TRUE(slept.empty());
    slang_control_mode.cmsg(MSG_FATAL, LEVEL_NORMAL, "fatal");
    EXPECT_EQ(trimmed(screen_row(7)), "fatal");
    EXPECT_EQ(slept, std::vector<double>{2});
}

TEST_F(ScreenUi, ShortLayoutTitleAndKaraokeRows) {
    open(80, 25, false);
    auto id = texts({{ME_KARAOKE_LYRIC, "@THello"},
                     {ME_KARAOKE_LYRIC, "one "},
                     {ME_KARAOKE_LYRIC, "two"},
                     {ME_KARAOKE_LYRIC, "/three"},
                     {ME_KARAOKE_LYRIC, "\\four"},
                     {ME_LYRIC, "la  "},
                     {ME_LYRIC, "di"},
                     {ME_KARAOKE_LYRIC, "@Lenglish"}});
    event(EV_LYRIC, id[0]);
    EXPECT_EQ(trimmed(screen_row(6)), "Title: Hello");
    EXPECT_EQ(screen_attr(7, 6), 0x0F);
    event(EV_LYRIC, id[1]);
    event(EV_LYRIC, id[2]);
    EXPECT_EQ(trimmed(screen_row(8)), "one two");
    event(EV_LYRIC, id[3]);
    EXPECT_EQ(trimmed(screen_row(9)), "three");
    EXPECT_EQ(trimmed(screen_row(8)), "one two");
    event(EV_LYRIC, id[4]);  // a new paragraph: the lyric rows go
    EXPECT_EQ(trimmed(screen_row(7)), "");
    EXPECT_EQ(trimmed(screen_row(8)), "four");
    EXPECT_EQ(trimmed(screen_row(9)), "");
    event(EV_LYRIC, id[5]);
    event(EV_LYRIC, id[6]);
    // Plain lyric events are set apart by a single space, whatever blanks they end with: "la  "
    // and "di" follow "four" here.
    EXPECT_EQ(trimmed(screen_row(8)), "four la di");
    event(EV_LYRIC, id[7]);
    for (int y = 6; y < 25; y++) EXPECT_EQ(trimmed(screen_row(y)), "") << y;
}

TEST_F(ScreenUi, ShortLayoutLyricRowsAndTitlesPastTheBottomStartAgain) {
    open(80, 10, false);
    std::vector<std::pair<int, std::string>> list;
    for (int i = 0; i < 12; i++) list.push_back({ME_KARAOKE_LYRIC, "/line" + std::to_string(i)});
    for (int i = 0; i < 6; i++) list.push_back({ME_KARAOKE_LYRIC, "@Tsong" + std::to_string(i)});
    auto id = texts(list);
    const std::string head = screen_row(0);
    for (int i = 0; i < 12; i++) {
        event(EV_LYRIC, id[i]);
        EXPECT_EQ(screen_row(0), head) << i;
    }
    // Rows 7 to 9 take lines 0 to 2; line 3 starts the rows below the title area again.
    EXPECT_EQ(trimmed(screen_row(7)), "line9");
    EXPECT_EQ(trimmed(screen_row(9)), "line11");
    for (int i = 12; i < 18; i++) {
        event(EV_LYRIC, id[i]);
        EXPECT_EQ(screen_row(0), head) << i;
    }
    // Titles start at row 6 and take rows 6 to 9 for songs 0 to 3, so songs 4 and 5 land on rows 6
    // and 7 again.
    EXPECT_EQ(trimmed(screen_row(6)), "Title: song4");
    EXPECT_EQ(trimmed(screen_row(7)), "Title: song5");
}

TEST_F(ScreenUi, TraceLayoutRowsAndChannelDisplay) {
    open(80, 25, true);
    EXPECT_EQ(at(4, 40, 15), "Voices:    / 64");
    EXPECT_EQ(at(6, 0, 2), "Ch");
    EXPECT_EQ(at(6, 60, 19), "Prg Vol Exp Pan S B");
    EXPECT_EQ(screen_row(7), std::string(80, '-'));
    // Channel index ch sits on row 8 + ch, so the 16 rows end at row 23 and row 24 stays free.
    for (int ch = 0; ch < 16; ch++) {
        char num[3];
        snprintf(num, sizeof num, "%02d", ch + 1);
        EXPECT_EQ(at(8 + ch, 0, 2), num);
    }
    EXPECT_EQ(trimmed(screen_row(24)), "");

    // The channel states are global, so each starts from known values: a panning of -1 shows as
    // blank, and 0x2000 is the centre of the 14-bit pitch bend.
    for (int ch = 0; ch < 16; ch++) {
        channel[ch] = ChannelState{};
        channel[ch].volume = 100;
        channel[ch].expression = 127;
        channel[ch].panning = -1;
        channel[ch].pitchbend = 0x2000;
    }
    channel[0].program = 5;
    channel[0].volume = 127;
    channel[0].expression = 64;
    channel[0].panning = 64;
    channel[0].sustain = 1;
    channel[0].modulation_wheel = 10;
    channel[1].pitchbend = 0x3000;
    channel[9].bank = 3;  // the drum set
    event(EV_RESET, 0);
    EXPECT_EQ(at(8, 3, 56), std::string(56, '.'));
    // Volume and expression are shown as percentages of 127, rounded down: 127 gives 100, 64 gives
    // 50 and, on the next row, 100 gives 78. The = marks modulation and the + a bend above the
    // centre.
    EXPECT_EQ(at(8, 59, 21), " 005 100  50  C  S = ");
    EXPECT_EQ(screen_row(9).substr(60), "000  78 100       + ");
    // The drum channel shows its bank, not its program, and in the bright attribute.
    EXPECT_EQ(at(17, 60, 3), "003");
    EXPECT_EQ(screen_attr(60, 17), 0x0F);
    EXPECT_EQ(screen_attr(60, 8), 7);

    // Notes 4, 60 and 116 share column 7 on an 80-column screen.
    struct {
        int status, note, vel;
        char shown;
        int attr;
    } notes[] = {{VOICE_ON, 4, 100, '7', 0x0F},       {VOICE_SUSTAINED, 60, 127, '9', 7},
                 {VOICE_OFF, 116, 0, '0', 7},         {VOICE_DIE, 60, 50, ',', 7},
                 {VOICE_FREE, 60, 50, '.', 7},        {VOICE_ON, 60, 64, '5', 0x0F}};
    // The note area is 56 columns wide from column 3, so the column is 3 + note % 56: 3 + 4 = 7
    // for notes 4, 60 and 116. A digit is the velocity in tenths of 128: 100 * 10 / 128 gives 7
    // and 64 gives 5.
    for (auto &n : notes) {
        event(EV_NOTE, n.status, 2, n.note, n.vel);
        EXPECT_EQ(screen_row(10)[7], n.shown) << n.status;
        EXPECT_EQ(screen_attr(7, 10), n.attr) << n.status;
    }
    event(EV_NOTE, 0, 2, 61, 100);  // no such state: nothing drawn
    EXPECT_EQ(screen_row(10)[8], '.');

    // The cases sit on the edges of the ranges: 4 is still L while 5 is a number, and 61 and 67
    // are still C. A number is the distance from 64 in percent, cut towards zero: (5 - 64) * 100 /
    // 64 gives -92.
    struct {
        int pan;
        const char *shown;
    } pans[] = {{-1, "   "}, {0, " L "}, {4, " L "}, {127, " R "}, {124, " R "}, {64, " C "},
                {61, " C "}, {67, " C "}, {32, "-50"}, {96, "+50"}, {5, "-92"}, {100, "+56"}};
    for (auto &p : pans) {
        event(EV_PANNING, 3, p.pan);
        EXPECT_EQ(at(11, 72, 3), p.shown) << p.pan;
    }
    // Pitch bend and modulation share column 78, and the order of the cases matters: each blank
    // follows a mark that it has to erase.
    struct {
        int type, value;
        int column;
        const char *shown;
    } controls[] = {{EV_VOLUME, 127, 64, "100"},        {EV_VOLUME, 64, 64, " 50"},
                    {EV_EXPRESSION, 0, 68, "  0"},      {EV_SUSTAIN, 1, 76, "S"},
                    {EV_SUSTAIN, 0, 76, " "},           {EV_PITCH_BEND, 0x2001, 78, "+"},
                    {EV_PITCH_BEND, 0x1fff, 78, "-"},   {EV_PITCH_BEND, 0x2000, 78, " "},
                    {EV_PITCH_BEND, -1, 78, "="},       {EV_MODULATION, 0, 78, " "},
                    {EV_MODULATION, 12, 78, "="},       {EV_PROGRAM, 41, 60, "041"}};
    for (auto &c : controls) {
        event(c.type, 4, c.value);
        EXPECT_EQ(at(12, c.column, strlen(c.shown)), c.shown) << c.type << " " << c.value;
    }
    // Channels above 16 have no row.
    const std::string bottom = screen_row(24);
    // Channel index 16 would fall on row 24, the last on the screen, which is why that row is
    // compared.
    event(EV_NOTE, VOICE_ON, 16, 60, 100);
    event(EV_VOLUME, 20, 127);
    EXPECT_EQ(screen_row(24), bottom);
    EXPECT_EQ(screen_row(8), screen_row(8));
}

TEST_F(ScreenUi, TraceLayoutVoiceCountOnlyWhenItChanges) {
    open(80, 25, true);
    event(EV_CURRENT_TIME, 5, 7);
    EXPECT_EQ(at(4, 40, 15), "Voices:  7 / 64");
    // Overwrites the count on the screen, so the marks vanish only if the interface draws it
    // again.
    v_gotoxy(48, 4);
    v_puts("xx");
    event(EV_CURRENT_TIME, 6, 7);
    EXPECT_EQ(at(4, 48, 2), "xx");
    EXPECT_EQ(at(4, 6, 6), "  0:06");
    // While this flag is set the new count of 9 isn't drawn, though it differs from 7.
    trace_flush_flag = 1;
    event(EV_CURRENT_TIME, 6, 9);
    trace_flush_flag = 0;
    EXPECT_EQ(at(4, 48, 2), "xx");
    event(EV_CURRENT_TIME, 6, 12);
    EXPECT_EQ(at(4, 48, 2), "12");
}

TEST_F(ScreenUi, TraceLayoutMessagesShowOnRowTwoForAWhile) {
    open(80, 25, true);
    slang_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "not shown");
    slang_control_mode.cmsg(MSG_TEXT, LEVEL_NORMAL, "not shown");
    EXPECT_TRUE(slept.empty());
    for (int y = 0; y < 25; y++) EXPECT_EQ(screen_row(y).find("not shown"), std::string::npos);
    slang_control_mode.cmsg(MSG_WARNING, LEVEL_NORMAL, "careful");
    slang_control_mode.cmsg(MSG_ERROR, LEVEL_NORMAL, "broken");
    // A warning holds the display for one second and an error for two; information and text cause
    // no wait.
    EXPECT_EQ(slept, (std::vector<double>{1, 2}));
    EXPECT_EQ(trimmed(row2_while_asleep), "broken");
    EXPECT_EQ(trimmed(screen_row(2)), "");
}

TEST_F(ScreenUi, TraceLayoutLyricLineKeepsTheNewestWords) {
    open(80, 25, true);
    std::vector<std::pair<int, std::string>> list = {{ME_KARAOKE_LYRIC, "one"}, {ME_KARAOKE_LYRIC, "/two"}};
    for (int i = 0; i < 40; i++) list.push_back({ME_LYRIC, "w" + std::to_string(i)});
    auto id = texts(list);
    event(EV_LYRIC, id[0]);
    event(EV_LYRIC, id[1]);
    EXPECT_EQ(trimmed(screen_row(2)), "one / two");
    for (size_t i = 2; i < id.size(); i++) event(EV_LYRIC, id[i]);
    // W = 78: the full line is 77 characters, right-aligned, whole words.
    std::string row = screen_row(2);
    EXPECT_EQ(row.substr(77), "   ");
    EXPECT_EQ(row.substr(0, 77).substr(77 - 3), "w39");
    size_t first = row.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(row[first], 'w');
    std::string words = trimmed(row.substr(first));
    // The first word still shown gives the number to count from: a row starting "w21 w22" gives
    // 21. The words from there to w39 are then joined and compared with the row, so a word cut in
    // half or missing would show.
    int expect = std::stoi(words.substr(1, words.find(' ') - 1));
    std::string rebuilt;
    for (int i = expect; i < 40; i++) rebuilt += (rebuilt.empty() ? "" : " ") + ("w" + std::to_string(i));
    EXPECT_EQ(words, rebuilt);  // only whole words were dropped
}

TEST_F(ScreenUi, TraceLayoutInstrumentLineScrollsAfterLyricsRest) {
    open(80, 25, true);
    for (int ch = 0; ch < MAX_CHANNELS; ch++) channel[ch] = ChannelState{};
    char piano[] = "Piano";
    event(EV_PROGRAM, 0, 0, reinterpret_cast<intptr_t>(piano));
    auto id = texts({{ME_LYRIC, "hello"}});
    event(EV_LYRIC, id[0]);
    EXPECT_EQ(trimmed(screen_row(2)), "hello");
    // The clock goes to 9 seconds after the lyric, then to 10.5, on either side of the ten-second
    // rest.
    fake_now += 9;
    trace_loop();  // the lyric stays for ten seconds
    EXPECT_EQ(trimmed(screen_row(2)), "hello");
    fake_now += 1.5;
    // The bank is swapped for one with a single name, and put back at the end, since tonebank is
    // shared with other tests.
    ToneBank *saved_bank = tonebank[0];
    // The names come from the channels again when the line resets.
    static ToneBank bank;
    bank.tone[0].comment = piano;
    tonebank[0] = &bank;
    trace_loop();
    // The line enters from the right: only the first character of 000:Piano is in view, at column
    // 76.
    EXPECT_EQ(screen_row(2).substr(76, 1), "0");
    EXPECT_EQ(trimmed(screen_row(2).substr(0, 76)), "");
    trace_loop();  // within 0.2 seconds: no step
    EXPECT_EQ(screen_row(2).substr(75, 2), " 0");
    for (int i = 0; i < 8; i++) {
        fake_now += 0.25;
        trace_loop();
    }
    EXPECT_EQ(screen_row(2).substr(68, 9), "000:Piano");
    tonebank[0] = saved_bank;
}

TEST_F(ScreenUi, NarrowScreenUsesTheShortLayout) {
    // Asks for the trace layout on 24 columns, which are too few for it, so the short one is used.
    // The message on row 6 at the end shows it: the trace layout doesn't display information
    // messages.
    open(24, 25, true);
    EXPECT_EQ(trimmed(screen_row(6)), "");
    event(EV_RESET, 0);
    event(EV_NOTE, VOICE_ON, 0, 60, 100);
    EXPECT_EQ(trimmed(screen_row(8)), "");
    slang_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "info");
    EXPECT_EQ(trimmed(screen_row(6)), "info");
}

TEST_F(ScreenUi, CloseLeavesAClearScreenAndMessagesGoToStandardError) {
    open(80, 25, false);
    slang_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "on screen");
    // TearDown closes the interface once more, so close has to accept a second call.
    slang_control_mode.close();
    EXPECT_EQ(slang_control_mode.opened, 0);
    for (int y = 0; y < 25; y++) EXPECT_EQ(trimmed(screen_row(y)), "");
    EXPECT_EQ(screen_cursor_y(), 24);
    testing::internal::CaptureStderr();
    slang_control_mode.cmsg(MSG_ERROR, LEVEL_NORMAL, "to stderr %d", 5);
    event(EV_MASTER_VOLUME, 70);  // closed: nothing drawn, no crash
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr 5\n");
}

TEST(ScreenUiProgram, NoTerminalGivesStatusThree) {
    std::string dir = make_temp_dir("screen_noterm");
    write_file(dir + "/x.cfg", "\n");
    std::string err = dir + "/err.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // no controlling terminal
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        std::string prog = larkspin_path();
        std::string cfg = dir + "/x.cfg";
        // -is picks the slang interface, the s that the message below names.
        execl(prog.c_str(), prog.c_str(), "-is", "-Od", "-o", "null", "-c", cfg.c_str(), "song.mid",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << read_file(err);
    EXPECT_NE(read_file(err).find("Couldn't open slang interface (`s')"), std::string::npos) << read_file(err);
}
