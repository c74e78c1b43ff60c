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

// One -WR option text, read once for a song of the folder.  DIR stands for
// the folder, which holds fallback.wrd (colour 1), every.wrd (colour 2) and
// own.wrd (colour 3); other.mid has no script of its own.
struct OptionCase {
    const char *name;
    const char *options;
    const char *song;
    int found;
    int colour;           // of the script read; 0 for none
    int level;            // the MIMPI emulation level after it
    const char *path;     // the search path's last entry, or nullptr for none
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

struct WrdReaderOptions : WrdScriptTest, testing::WithParamInterface<OptionCase> {
    void forget_options() {
        free(default_wrd_file1);
        free(default_wrd_file2);
        default_wrd_file1 = default_wrd_file2 = nullptr;
        delete_string_table(&default_path_list);
    }
    void SetUp() override {
        WrdScriptTest::SetUp();
        forget_options();
    }
    void TearDown() override {
        forget_options();
        WrdScriptTest::TearDown();
    }
};

TEST_P(WrdReaderOptions, ChooseTheScriptAndTheLevel) {
    const OptionCase &c = GetParam();
    dir.file("fallback.wrd", "@COLOR(1)\n");
    dir.file("every.wrd", "@COLOR(2)\n");
    dir.file("own.wrd", "@COLOR(3)\n");
    std::string opt = c.options;
    for (size_t at; (at = opt.find("DIR")) != std::string::npos;) opt.replace(at, 3, dir.path);
    put_string_table(&wrd_read_opts, opt.c_str(), static_cast<int>(opt.size()));
    EXPECT_EQ(read_song(dir.path + "/" + c.song), c.found);
    if (c.colour) {
        ASSERT_FALSE(body().empty());
        EXPECT_EQ(body().back(), V(0, WCMD_COLOR, c.colour));
    }
    EXPECT_EQ(mimpi_bug_emulation_level, c.level);
    if (c.path) {
        ASSERT_NE(default_path_list.tail, nullptr);
        EXPECT_STREQ(default_path_list.tail->string, c.path);
    } else {
        EXPECT_EQ(default_path_list.head, nullptr);
    }
    if (!c.found) {
        // A song that finds neither script makes the reader forget both,
        // and the next song finds none either.
        EXPECT_EQ(default_wrd_file1, nullptr);
        EXPECT_EQ(default_wrd_file2, nullptr);
        EXPECT_EQ(read_song(dir.path + "/" + c.song), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrdReaderOptions,
    testing::Values(
        OptionCase{"OwnScriptLevelAndPath", "d=2,f=DIR/fallback.wrd;p=/somewhere,x=1", "own.mid", 1, 3, 2,
                   "/somewhere"},
        OptionCase{"FallbackForASongWithoutOne", "f=DIR/fallback.wrd", "other.mid", 1, 1, 1, nullptr},
        OptionCase{"EveryReplacesTheOwn", "F=DIR/every.wrd", "own.mid", 1, 2, 1, nullptr},
        OptionCase{"NeitherFoundForgetsBoth", "f=/nonexistent/y.wrd,F=/nonexistent/x.wrd", "other.mid", 0, 0, 1,
                   nullptr},
        OptionCase{"DWithoutAValueTurnsTheEmulationOff", "d", "own.mid", 1, 3, 0, nullptr},
        OptionCase{"UnknownKeyChangesNothing", "x=1", "own.mid", 1, 3, 1, nullptr}),
    [](const testing::TestParamInfo<OptionCase> &i) { return std::string(i.param.name); });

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
