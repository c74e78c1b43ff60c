// The two text WRD tracers: the plain tracer's line for every command and
// the terminal tracer's bytes, each compared with the literal text a user
// sees; where they write while the audio goes to standard output; and that
// no text of a script reaches the terminal as an escape sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/message_log.h"
#include "frontend/dumb_wrd_tracer.h"
#include "frontend/tty_wrd_tracer.h"
#include "frontend/wrd_trace_text.h"
#include "player/song/event_list.h"
#include "player/wrd/wrd_codes.h"

namespace {

// String ids of the texts the cases use.
enum { S_PIC = 1, S_HELLO, S_ESCAPED, S_CLEAR, S_BAD_ESC, S_SGR };

// Must exist while a tracer runs, since the commands carry string ids and not text. The destructor
// releases the strings and the event list, so the next test numbers its strings from 1 again.
struct Strings {
    Strings() {
        readmidi_read_init();
        MidiEvent ev;
        // The order must match the enum above: "pic" gets id 1 and "1;31m" gets id 6. A string
        // added in one place needs its id at the same position in the other.
        for (const char *s : {"pic", "hello", "a\033[2Jb\x07", "2J", "2J\033[31m", "1;31m"})
            readmidi_make_string_event(ME_WRD, const_cast<char *>(s), &ev, 0);
        readmidi_make_string_table();
    }
    ~Strings() {
        readmidi_free_strings();
        free_midi_list();
    }
};

// What a tracer writes to its stream during one call: with the audio going
// to standard output the tracers write to standard error, which the test
// captures (the test's own reports go to standard output).
struct Output {
    PlayMode *saved = play_mode;
    PlayMode to_stdout{};
    Output() {
        // The name "-" is what makes wrd_tracer_stream() choose standard error.
        to_stdout.name = "-";
        // play_mode points into this object until the destructor puts the saved one back, so an
        // Output must not be copied or moved while in use.
        play_mode = &to_stdout;
        testing::internal::CaptureStderr();
    }
    // Returns the bytes written since the last take() or since construction. The capture has to be
    // ended to be read, and googletest allows one at a time, so a new one starts only after that.
    std::string take() {
        fflush(stderr);
        std::string s = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return s;
    }
    ~Output() {
        fflush(stderr);
        // Ends the capture and drops what the test did not take; a capture left open would make
        // the next Output's start fail.
        testing::internal::GetCapturedStderr();
        play_mode = saved;
    }
};

// One command with its values and both places where its effect can show: the message log and the
// stream. The name becomes part of the test's name, so it must be unique within a suite and hold
// no spaces or punctuation.
struct TraceCase {
    const char *name;
    int cmd;
    std::vector<int32> args;
    std::string line;  // the message shown ("" none)
    std::string out;   // the bytes written to the stream
};

// Applies one command, checks the log and returns the stream's bytes for the caller to compare.
// The log is not cleared first, so a message still in it from an earlier step counts as this
// command's and fails the row.
std::string run(WrdtMode &m, const TraceCase &c, MessageCapture &mc, Output &o, int level) {
    m.apply(c.cmd, static_cast<int>(c.args.size()), const_cast<int32 *>(c.args.data()));
    std::vector<std::string> lines;
    for (const LoggedMessage &msg : message_log()) {
        EXPECT_EQ(msg.level, level) << c.name;
        lines.push_back(msg.text);
    }
    // Comparing whole lists also catches a second message, or one where the row expects none.
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.name;
    message_log().clear();
    (void)mc;
    return o.take();
}

// Seventeen values, 3 and then 0x11 to 0x110 in steps of 0x11. The tracer shows them as three hex
// digits, so the tenth step, 0xaa, reads 0aa and the last reads 110.
std::vector<int32> pal_values() {
    std::vector<int32> v{3};
    for (int i = 1; i <= 16; i++) v.push_back(i * 0x11);
    return v;
}

const std::string pal_line = "@PAL(003,011,022,033,044,055,066,077,088,099,0aa,0bb,0cc,0dd,0ee,0ff,110)";

// Commands both tracers only report.
#define REPORTED(N)                                                                             \
    TraceCase{N "Exec", WCMD_EXEC, {S_HELLO}, "@EXEC(hello)", ""},                              \
    TraceCase{N "Fade", WCMD_FADE, {1, 2, 3}, "@FADE(1,2,3)", ""},                              \
    TraceCase{N "FadeStep", WCMD_FADESTEP, {4, 12}, "@FADESTEP(4/12)", ""},                     \
    TraceCase{N "Gcircle", WCMD_GCIRCLE, {1, 2, 3, 4, 5, 6}, "@GCIRCLE(1,2,3,4,5,6)", ""},      \
    TraceCase{N "Gcls", WCMD_GCLS, {7}, "@GCLS(7)", ""},                                        \
    TraceCase{N "Ginit", WCMD_GINIT, {0}, "@GINIT()", ""},                                      \
    TraceCase{N "Gline", WCMD_GLINE, {1, 2, 3, 4, 5, 6, 7}, "@GLINE(1,2,3,4,5,6,7)", ""},       \
    TraceCase{N "Gmode", WCMD_GMODE, {2}, "@GMODE(2)", ""},                                     \
    TraceCase{N "Gmove", WCMD_GMOVE, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "@GMOVE(1,2,3,4,5,6,7,8,9)", ""}, \
    TraceCase{N "Gon", WCMD_GON, {1}, "@GON(1)", ""},                                           \
    TraceCase{N "Gscreen", WCMD_GSCREEN, {1, 2}, "@GSCREEN(1,2)", ""},                          \
    TraceCase{N "Mag", WCMD_MAG, {S_PIC, 32767, 32767, 1, 0}, "@MAG(pic,*,*,1,0)", ""},        \
    TraceCase{N "MagAt", WCMD_MAG, {S_PIC, 5, 6, 2, 1}, "@MAG(pic,5,6,2,1)", ""},              \
    TraceCase{N "Pal", WCMD_PAL, pal_values(), pal_line, ""},                                   \
    TraceCase{N "Palchg", WCMD_PALCHG, {S_PIC}, "@PALCHG(pic)", ""},                            \
    TraceCase{N "Palrev", WCMD_PALREV, {1}, "@PALREV(1)", ""},                                  \
    TraceCase{N "Path", WCMD_PATH, {S_PIC}, "@PATH(pic)", ""},                                  \
    TraceCase{N "Pload", WCMD_PLOAD, {S_PIC}, "@PLOAD(pic)", ""},                               \
    TraceCase{N "Rem", WCMD_REM, {S_HELLO}, "@REM hello", ""},                                  \
    TraceCase{N "RemEscapeIsBlanked", WCMD_REM, {S_ESCAPED}, "@REM a [2Jb ", ""},               \
    TraceCase{N "Remark", WCMD_REMARK, {S_HELLO}, "@REMARK(hello)", ""},                        \
    TraceCase{N "Scroll", WCMD_SCROLL, {1, 1, 80, 25, 0, 0, 32}, "@SCROLL(1,1,80,25,0,0,32)", ""}, \
    TraceCase{N "Ton", WCMD_TON, {1}, "@TON(1)", ""},                                           \
    TraceCase{N "ValuesPastTheCountAreStars", WCMD_FADE, {1}, "@FADE(1,*,*)", ""},              \
    TraceCase{N "InkeyBegin", WCMD_INKEY, {32767}, "@INKEY - begin", ""},                       \
    TraceCase{N "InkeyEnd", WCMD_INKEY_END, {32767}, "@INKEY - end", ""},                       \
    TraceCase{N "MidiShowsNothing", WCMD_MIDI, {0x90, 0}, "", ""},                              \
    TraceCase{N "SkipShowsNothing", WCMD_SKIP_BEGIN, {32767}, "", ""},                          \
    TraceCase{N "PreloadShowsNothing", WCMD_MAG_PRELOAD, {S_PIC, 1, 2, 3, 4}, "", ""}

class DumbTracer : public ::testing::TestWithParam<TraceCase> {};

// The objects are destroyed in reverse order: standard error and play_mode come back first, and
// the strings go last, after the tracer has finished with their ids.
TEST_P(DumbTracer, ShowsTheLine) {
    Strings strings;
    MessageCapture mc;
    Output o;
    dumb_wrdt_mode.open(nullptr);
    EXPECT_EQ(run(dumb_wrdt_mode, GetParam(), mc, o, LEVEL_VERBOSE), GetParam().out);
    dumb_wrdt_mode.close();
}

// For the commands that show seventeen values. With 32767, which the tracer shows as a star, the
// line is seventeen stars.
std::vector<int32> seventeen(int32 v) { return std::vector<int32>(17, v); }

// The plain tracer answers through the log alone here: the last field is empty in each row. The
// prefix given to REPORTED keeps the shared rows' names apart from the ones listed below it.
INSTANTIATE_TEST_SUITE_P(
    Commands, DumbTracer,
    ::testing::Values(
        REPORTED("Both"),
        TraceCase{"Text", WCMD_TEXT, {S_HELLO}, "hello", ""},
        TraceCase{"TextEscapeIsBlanked", WCMD_TEXT, {S_ESCAPED}, "a [2Jb ", ""},
        TraceCase{"Color", WCMD_COLOR, {65535}, "@COLOR(65535)", ""},
        TraceCase{"Esc", WCMD_ESC, {S_CLEAR}, "@ESC(2J)", ""},
        TraceCase{"Locate", WCMD_LOCATE, {10, 3}, "@LOCATE(10,3)", ""},
        TraceCase{"Startup", WCMD_STARTUP, {400}, "@STARTUP(400)", ""},
        TraceCase{"Tcls", WCMD_TCLS, {1, 1, 80, 25, 0, 32}, "@TCLS(1,1,80,25,0,32)", ""},
        TraceCase{"NewlineShowsNothing", WCMD_NEWLINE, {32767}, "", ""},
        TraceCase{"Fontm", WCMD_X_FONTM, {1}, "^FONTM(1)", ""},
        TraceCase{"Fontp", WCMD_X_FONTP, {1, 2, 3, 32767}, "^FONTP(1,2,3,*)", ""},
        TraceCase{"Fontr", WCMD_X_FONTR, seventeen(2), "^FONTR(2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2)", ""},
        TraceCase{"Gsc", WCMD_X_GSC, {4}, "^GSC(4)", ""},
        TraceCase{"Line", WCMD_X_LINE, {5}, "^LINE(5)", ""},
        TraceCase{"XPal", WCMD_X_PAL, {1, 2}, "^PAL(1,2)", ""},
        TraceCase{"Regsave", WCMD_X_REGSAVE, seventeen(32767), "^REGSAVE(*,*,*,*,*,*,*,*,*,*,*,*,*,*,*,*,*)", ""},
        TraceCase{"XScroll", WCMD_X_SCROLL, {3, 4}, "^SCROLL(3,4)", ""},
        TraceCase{"Textdot", WCMD_X_TEXTDOT, {1}, "^TEXTDOT(1)", ""},
        TraceCase{"Tmode", WCMD_X_TMODE, {2}, "^TMODE(2)", ""},
        TraceCase{"TscrlShowsOneValue", WCMD_X_TSCRL, {9}, "^TSCRL(9)", ""},
        TraceCase{"Vcopy", WCMD_X_VCOPY, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "^VCOPY(1,2,3,4,5,6,7,8,9)", ""},
        TraceCase{"Vsge", WCMD_X_VSGE, {1, 32767, 32767, 32767}, "^VSGE(1,*,*,*)", ""},
        TraceCase{"VsresShowsAStar", WCMD_X_VSRES, {32767}, "^VSRES(*)", ""},
        TraceCase{"Xcopy", WCMD_X_XCOPY, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                  "^XCOPY(1,2,3,4,5,6,7,8,9,10,11,12,13,14)", ""}),
    [](const ::testing::TestParamInfo<TraceCase> &i) { return std::string(i.param.name); });

// The wait is state kept in the global tracer between calls, so the test steps through one
// sequence instead of using separate rows.
TEST(DumbTracerKeyWait, EveryCommandDuringAKeyWaitIsMarked) {
    Strings strings;
    MessageCapture mc;
    Output o;
    dumb_wrdt_mode.open(nullptr);
    int32 v[] = {32767};
    dumb_wrdt_mode.apply(WCMD_INKEY, 1, v);
    // The command that begins the wait is not marked itself.
    EXPECT_EQ(o.take(), "");
    dumb_wrdt_mode.apply(WCMD_NEWLINE, 1, v);  // shows nothing, still marked
    dumb_wrdt_mode.apply(WCMD_INKEY_END, 1, v);
    // One mark is for the newline and one for the command that ends the wait, which still counts
    // as part of it.
    EXPECT_EQ(o.take(), "* * ");
    dumb_wrdt_mode.apply(WCMD_NEWLINE, 1, v);
    EXPECT_EQ(o.take(), "");
    dumb_wrdt_mode.apply(WCMD_INKEY, 1, v);
    // Without this the wait would carry over into the next song and mark its commands too.
    dumb_wrdt_mode.end();  // the end of the song ends the wait
    dumb_wrdt_mode.apply(WCMD_NEWLINE, 1, v);
    EXPECT_EQ(o.take(), "");
    dumb_wrdt_mode.close();
}

class TtyTracer : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TtyTracer, WritesTheBytes) {
    Strings strings;
    MessageCapture mc;
    Output o;
    tty_wrdt_mode.open(nullptr);
    int32 reset[] = {0};
    // The tracer is global and remembers the colour of an earlier row. Setting 0 makes each clear
    // end in the same "\033[0m", and the take() after it drops the bytes this call wrote.
    tty_wrdt_mode.apply(WCMD_COLOR, 1, reset);  // a known colour to restore
    o.take();
    // A refused escape sequence is logged at LEVEL_VERBOSE, the other messages at LEVEL_DETAIL.
    // The level matters just in rows that expect a line, since it is checked for each message
    // found.
    EXPECT_EQ(run(tty_wrdt_mode, GetParam(), mc, o, GetParam().cmd == WCMD_ESC ? LEVEL_VERBOSE : LEVEL_DETAIL),
              GetParam().out);
    tty_wrdt_mode.close();
}

// The bytes for clearing the whole screen with colour 0: save the cursor, set the colour, write 80
// spaces at the start of each of 25 rows, restore the cursor, restore the colour. An octal escape
// ends after three digits, so "\0337" is ESC followed by the character 7.
std::string tcls_default() {
    std::string s = "\0337\033[30m";
    for (int y = 1; y <= 25; y++) s += "\033[" + std::to_string(y) + ";1H" + std::string(80, ' ');
    return s + "\0338\033[0m";
}

// The values of TCLS are left, top, right, bottom, colour and fill character. {2, 4, 4, 5, 9, 27}
// covers columns 2 to 4 of rows 4 and 5, so three characters go to each row; colour 9 selects
// background 41, and 27, a control character, is written as a space. With left 5 and right 4 the
// cursor still moves to the row, but nothing is filled. LOCATE takes the column first, while the
// terminal sequence has the row first: {10, 3} gives "3;10H".
INSTANTIATE_TEST_SUITE_P(
    Commands, TtyTracer,
    ::testing::Values(
        REPORTED("Reported"),
        TraceCase{"Text", WCMD_TEXT, {S_HELLO}, "", "hello"},
        TraceCase{"TextEscapeIsBlanked", WCMD_TEXT, {S_ESCAPED}, "", "a [2Jb "},
        TraceCase{"Newline", WCMD_NEWLINE, {32767}, "", "\n"},
        TraceCase{"ColorRemapped17", WCMD_COLOR, {17}, "", "\033[31m"},
        TraceCase{"ColorRemapped18", WCMD_COLOR, {18}, "", "\033[34m"},
        TraceCase{"ColorAsIs", WCMD_COLOR, {5}, "", "\033[5m"},
        TraceCase{"EscOneSequence", WCMD_ESC, {S_CLEAR}, "", "\033[2J"},
        TraceCase{"EscColourSequence", WCMD_ESC, {S_SGR}, "", "\033[1;31m"},
        TraceCase{"EscOfTwoSequencesIsNotSent", WCMD_ESC, {S_BAD_ESC},
                  "WRD: @ESC(2J [31m) not sent: not one control sequence", ""},
        TraceCase{"Locate", WCMD_LOCATE, {10, 3}, "", "\033[3;10H"},
        TraceCase{"TclsDefaults", WCMD_TCLS, {1, 1, 80, 25, 0, 32}, "", tcls_default()},
        TraceCase{"TclsBackgroundColourAndControlFill", WCMD_TCLS, {2, 4, 4, 5, 9, 27}, "",
                  "\0337\033[41m\033[4;2H   \033[5;2H   \0338\033[0m"},
        // The screen is 80 x 25: what lies outside is not drawn.
        TraceCase{"TclsClampedToTheScreen", WCMD_TCLS, {-3, 0, 30000, 30000, 0, 32}, "", tcls_default()},
        TraceCase{"TclsCornerPastTheScreen", WCMD_TCLS, {79, 24, 200, 90, 1, 66}, "",
                  "\0337\033[31m\033[24;79HBB\033[25;79HBB\0338\033[0m"},
        TraceCase{"TclsEmptyRow", WCMD_TCLS, {5, 1, 4, 1, 3, 65}, "", "\0337\033[33m\033[1;5H\0338\033[0m"},
        TraceCase{"Startup", WCMD_STARTUP, {400}, "@STARTUP(400)", "\033[0m\033[H\033[J"},
        TraceCase{"ExtensionShowsNothing", WCMD_X_FONTM, {1}, "", ""},
        TraceCase{"LocateWithoutItsValuesWritesNothing", WCMD_LOCATE, {10}, "", ""}),
    [](const ::testing::TestParamInfo<TraceCase> &i) { return std::string(i.param.name); });

TEST(TtyTracerSong, ClearRestoresTheLastColourAndTheSongEndResets) {
    Strings strings;
    MessageCapture mc;
    Output o;
    tty_wrdt_mode.open(nullptr);
    // Colour 17 is sent as 31, and it is this remapped value that must come back after the clear.
    int32 c[] = {17};
    tty_wrdt_mode.apply(WCMD_COLOR, 1, c);
    int32 t[] = {1, 1, 1, 1, 0, 65};
    tty_wrdt_mode.apply(WCMD_TCLS, 6, t);
    // The clear fills the single cell at 1,1 with character 65, "A", in its own colour 30.
    // Restoring the cursor is followed by 31 again, so later text keeps the song's colour.
    EXPECT_EQ(o.take(), "\033[31m\0337\033[30m\033[1;1HA\0338\033[31m");
    tty_wrdt_mode.end();
    // The song's end resets the colour and starts a new line; closing resets the colour once more,
    // with no new line.
    EXPECT_EQ(o.take(), "\033[0m\n");
    tty_wrdt_mode.close();
    EXPECT_EQ(o.take(), "\033[0m");
    EXPECT_EQ(tty_wrdt_mode.opened, 0);
}

// Sets play_mode by hand instead of through Output, because it needs both names and has no bytes
// to capture.
TEST(WrdTracerStream, StandardErrorWhileTheAudioGoesToStandardOutput) {
    PlayMode *saved = play_mode;
    PlayMode pm{};
    pm.name = "-";
    play_mode = &pm;
    EXPECT_EQ(wrd_tracer_stream(), stderr);
    // play_mode still points to pm, so changing the name is enough: the stream is chosen anew at
    // each call.
    pm.name = "out.wav";
    EXPECT_EQ(wrd_tracer_stream(), stdout);
    // pm is a local, so the pointer must be put back before it goes out of scope. The checks above
    // are EXPECTs, so a failed one still reaches this line.
    play_mode = saved;
}

}  // namespace
