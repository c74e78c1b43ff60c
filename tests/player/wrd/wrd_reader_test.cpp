// The WRD script reader: finding the script, its options, the bar-and-step
// timing across time signatures, lyric lines and MIMPI's quirks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "player/wrd/wrd_path.h"
#include "streams/archive.h"
#include "tests/player/wrd/wrd_script_support.h"
#include "tests/streams/archive_fixtures.h"

namespace {

struct WrdReader : WrdScriptTest {};

TEST_F(WrdReader, FindsTheScriptByTheSongName) {
    mkdir((dir.path + "/dir.d").c_str(), 0755);
    dir.file("UP.WRD", "@STARTUP(1)\n");
    dir.file("low.wrd", "@STARTUP(1)\n");
    dir.file("dir.wrd", "@STARTUP(1)\n");
    dir.file("low", "@STARTUP(1)\n");
    struct C {
        const char *song;
        int found;
    } cases[] = {{"UP.MID", 1}, {"low.mid", 1}, {"UP.mid", 0}, {"low", 0}, {"dir.d/song", 1}, {"none.mid", 0}};
    for (const C &c : cases) EXPECT_EQ(read_song(dir.path + "/" + c.song), c.found) << c.song;
}

TEST_F(WrdReader, FindsTheScriptInTheSongsArchive) {
    add_basic_modules();
    std::string tar = tar_member("s.mid", "MThd") + tar_member("s.wrd", "@STARTUP(1)\n@COLOR(3)\n") +
                      std::string(1024, '\0');
    dir.file("a.tar", tar);
    EXPECT_EQ(read_song(dir.path + "/a.tar#s.mid"), 1);
    EXPECT_EQ(body(), (std::vector<Wev>{V(192, WCMD_COLOR, 3)}));
    free_archive_files();
}

TEST_F(WrdReader, OptionsChooseScriptsAndTheLevel) {
    dir.file("fallback.wrd", "@COLOR(1)\n");
    dir.file("every.wrd", "@COLOR(2)\n");
    dir.file("own.wrd", "@COLOR(3)\n");
    std::string opt = "d=2,f=" + dir.path + "/fallback.wrd;p=/somewhere,x=1";
    put_string_table(&wrd_read_opts, opt.c_str(), static_cast<int>(opt.size()));
    EXPECT_EQ(read_song(dir.path + "/own.mid"), 1);
    EXPECT_EQ(body().back(), V(0, WCMD_COLOR, 3));
    EXPECT_EQ(mimpi_bug_emulation_level, 2);
    ASSERT_NE(default_path_list.head, nullptr);
    EXPECT_STREQ(default_path_list.tail->string, "/somewhere");
    EXPECT_EQ(read_song(dir.path + "/other.mid"), 1);  // the fallback
    EXPECT_EQ(body().back(), V(0, WCMD_COLOR, 1));
    free(default_wrd_file2);
    default_wrd_file2 = strdup((dir.path + "/every.wrd").c_str());
    EXPECT_EQ(read_song(dir.path + "/own.mid"), 1);  // F= replaces the song's own
    EXPECT_EQ(body().back(), V(0, WCMD_COLOR, 2));
    // A song that finds neither makes the reader forget both.
    free(default_wrd_file1);
    free(default_wrd_file2);
    default_wrd_file1 = strdup("/nonexistent/y.wrd");
    default_wrd_file2 = strdup("/nonexistent/x.wrd");
    EXPECT_EQ(read_song(dir.path + "/other.mid"), 0);
    EXPECT_EQ(default_wrd_file1, nullptr);
    EXPECT_EQ(default_wrd_file2, nullptr);
    EXPECT_EQ(read_song(dir.path + "/other.mid"), 0);
    // d without a value turns the emulation off.
    wrd_reader_reset();
    delete_string_table(&wrd_read_opts);
    put_string_table(&wrd_read_opts, "d", 1);
    read_song(dir.path + "/own.mid");
    EXPECT_EQ(mimpi_bug_emulation_level, 0);
    delete_string_table(&default_path_list);
}

TEST_F(WrdReader, AScriptNameNeverRunsACommand) {
    std::string marker = dir.path + "/ran";
    add_basic_modules();
    std::string cmd = "touch " + marker + "|";
    free(default_wrd_file2);
    default_wrd_file2 = strdup(cmd.c_str());
    EXPECT_EQ(read_song(dir.path + "/x.mid"), 0);
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

TEST_F(WrdReader, MissingStartupWarnsOnceAndStartsAtZero) {
    read("@COLOR(1)\n@COLOR(2)\n");
    EXPECT_EQ(events, (std::vector<Wev>{V(0, WCMD_STARTUP, 0), V(0, WCMD_COLOR, 1), V(192, WCMD_COLOR, 2)}));
    int warnings = 0;
    for (const capture::Message &m : capture::messages()) warnings += m.text == "WRD: No @STARTUP";
    EXPECT_EQ(warnings, 1);
}

TEST_F(WrdReader, LinesAndSteps) {
    // A command line without ';' takes one step even with commands only; a
    // ';' at its end shares the position with the next line; a lost ')'
    // swallows the line end.
    read("@STARTUP(1)\n@COLOR(1);\nla\n@COLOR(2\n@COLOR(3)\n;\n\n");
    EXPECT_EQ(events, (std::vector<Wev>{V(0, WCMD_STARTUP, 1), V(192, WCMD_COLOR, 1), T(192, WCMD_TEXT, "la"),
                                        V(192, WCMD_NEWLINE, 32767), V(384, WCMD_COLOR, 2), V(384, WCMD_COLOR, 3),
                                        T(576, WCMD_TEXT, ""), T(576, WCMD_TEXT, ""),
                                        V(576, WCMD_NEWLINE, 32767)}));
}

TEST_F(WrdReader, LyricsCharacterByCharacter) {
    // @WMODE(11,1): a step of (11 + 1) x 48 / 24 = 24 ticks a character.
    read("@STARTUP(1)\n@WMODE(11,1);\nab_\n|ab|c\n\\xy;\n");
    EXPECT_EQ(body(), (std::vector<Wev>{T(192, WCMD_TEXT, "a"), T(216, WCMD_TEXT, "b"),
                                        V(264, WCMD_NEWLINE, 32767), T(288, WCMD_TEXT, "ab"),
                                        T(312, WCMD_TEXT, "c"), V(336, WCMD_NEWLINE, 32767),
                                        T(360, WCMD_TEXT, "x"), T(384, WCMD_TEXT, "y")}));
}

TEST_F(WrdReader, ShiftJisCharactersStayWhole) {
    read("@STARTUP(1)\n@WMODE(11,1);\n\x82\xa0|\x82|x|\n");
    EXPECT_EQ(body(), (std::vector<Wev>{T(192, WCMD_TEXT, "\x82\xa0"), T(216, WCMD_TEXT, "\x82|x"),
                                        V(240, WCMD_NEWLINE, 32767)}));
}

TEST_F(WrdReader, BarsFollowTheTimeSignatures) {
    // 4/4 (192 ticks) for two bars, then 3/4 (144) for two, then 7/8.
    timesig(0, 4, 4);
    timesig(384, 3, 4);
    timesig(672, 7, 8);
    read("@STARTUP(1)\n@WAIT(3);\n@COLOR(1);\n@WAIT(4,24);\n@COLOR(2);\n@WAIT(6);\n@COLOR(3)\n");
    // Bars from 0: 0, 192, 384 (3/4), 528, 672 (7/8: 168 ticks), 840; a step
    // of 24 is half a quarter.
    EXPECT_EQ(body(), (std::vector<Wev>{V(384, WCMD_COLOR, 1), V(528 + 24, WCMD_COLOR, 2), V(840, WCMD_COLOR, 3)}));
}

TEST_F(WrdReader, RestOffsetAndEnd) {
    song.push_back(MidiEvent{1000, ME_NOTEON, 0, 60, 100});
    read("@STARTUP(1);\n@REST(2,24);\n@COLOR(1);\n@OFFSET(2);\n@WAIT(2);\n@COLOR(2);\n@END;\n@COLOR(3)\n");
    // Rest: two bars and 24 steps (half a quarter); the offset makes bar 2 the
    // fourth; the end goes on to the first bar at or after the song's end.
    EXPECT_EQ(body(), (std::vector<Wev>{V(384 + 24, WCMD_COLOR, 1), V(576, WCMD_COLOR, 2), V(1152, WCMD_COLOR, 3)}));
}

TEST_F(WrdReader, WaitingForAnEarlierBarByLevel) {
    struct C {
        int level;
        std::vector<Wev> want;
        bool warns;
    } cases[] = {
        // No emulation: back in time (the list is in time order).
        {0, {V(192, WCMD_COLOR, 2), V(384, WCMD_COLOR, 3), V(576, WCMD_COLOR, 1)}, false},
        // Level 1 moves back, but no event goes before the latest one.
        {1, {V(576, WCMD_COLOR, 1), V(576, WCMD_COLOR, 2), V(576, WCMD_COLOR, 3)}, false},
        // Level 2 stays in its bar.
        {2, {V(576, WCMD_COLOR, 1), V(576, WCMD_COLOR, 2), V(768, WCMD_COLOR, 3)}, true},
    };
    for (const C &c : cases) {
        capture::messages().clear();
        mimpi_bug_emulation_level = c.level;
        read("@STARTUP(1);\n@WAIT(4);\n@COLOR(1);\n@WAIT(2);\n@COLOR(2);\n@REST(1);\n@COLOR(3);\n");
        EXPECT_EQ(body(), c.want) << "level " << c.level;
        EXPECT_EQ(capture::has("WRD: Try to emulate bug of MIMPI at line 4"), c.warns) << "level " << c.level;
    }
}

TEST_F(WrdReader, WaitBeforeTheFirstBarStopsThere) {
    read("@STARTUP(1);\n@OFFSET(-5);\n@WAIT(0);\n@COLOR(1);\n@WAIT(1,-48);\n@COLOR(2);\n");
    EXPECT_EQ(body(), (std::vector<Wev>{V(0, WCMD_COLOR, 1), V(0, WCMD_COLOR, 2)}));
}

TEST_F(WrdReader, LineJoinsOfMimpi) {
    // Version 0 scripts: a line with @WAIT(...) gives no line end at level
    // 1, and at level 2 neither does the line of the next command.
    struct C {
        int level;
        int32 color2, color3;
    } cases[] = {{0, 192 + 192, 192 + 384}, {1, 192, 384}, {2, 192, 192}};
    for (const C &c : cases) {
        mimpi_bug_emulation_level = c.level;
        read("@STARTUP(0)\n@WAIT(2)\n@COLOR(2)\n@COLOR(3)\n");
        std::vector<Wev> b = body();
        ASSERT_EQ(b.size(), 2u) << c.level;
        EXPECT_EQ(b[0].tick, c.color2) << "level " << c.level;
        EXPECT_EQ(b[1].tick, c.color3) << "level " << c.level;
    }
}

TEST_F(WrdReader, ZeroTimebaseAndWrappedSignatureStillEnd) {
    timebase = 0;
    timesig(0, 4, 0);
    song.push_back(MidiEvent{100000, ME_NOTEON, 0, 60, 100});
    read("@STARTUP(1)\n@REST(2000000000)\n@INKEY(2100000000)\n@WAIT(2000000000)\n@END\n@WAIT(1)\n@COLOR(1)\n");
    ASSERT_FALSE(body().empty());
    EXPECT_EQ(body().back().code, WCMD_INKEY_END);
}

TEST_F(WrdReader, AFullEventListStopsTheScript) {
    // 33 events a line, 16000 lines: more than the list holds.
    std::string line = "@MIDI(1";
    for (int i = 1; i < 32; i++) line += ",1";
    line += ")\n";
    std::string script = "@STARTUP(1)\n";
    for (int i = 0; i < 16000; i++) script += line;
    dir.file("song.wrd", script);
    EXPECT_EQ(read_song(dir.path + "/song.mid"), 1);
    EXPECT_EQ(readmidi_error_flag, 1);
    readmidi_error_flag = 0;
}

}  // namespace
