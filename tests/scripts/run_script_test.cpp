// scripts/run as a user meets it: where the WAVE file goes and what it
// holds, and the ways a song can fail (each must say so, leave no file and
// make the exit status non-zero).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "script_fixture.h"

namespace {

// The extension is what follows the last dot of the file name, not of the whole path. Cutting
// "dir.v2/highscore" at its last dot would give dir.wav, and cutting "two.parts.mid" at its first
// would give two.wav; both are checked to be absent.
TEST(RunScript, WritesBesideEachSongAt44100HzNamedAfterItsBaseName) {
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    std::string dir = make_temp_dir("run-names");
    const std::string song = a4_song();
    mkdir((dir + "/dir.v2").c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    struct Name {
        const char *song, *wave;
    } names[] = {{"dir.v2/highscore", "dir.v2/highscore.wav"},
                 {"song.mid", "song.wav"},
                 {"sub/two.parts.mid", "sub/two.parts.wav"}};
    for (const Name &n : names) write_file(dir + "/" + n.song, song);
    ProgramResult r = run_script({names[0].song, names[1].song, names[2].song}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison is exact, so the names must come out relative, as the songs were given, and
    // in the order of the arguments.
    EXPECT_EQ(wave_lines(r.out), "dir.v2/highscore.wav\nsong.wav\nsub/two.parts.wav\n");
    EXPECT_FALSE(exists(dir + "/dir.wav"));
    EXPECT_FALSE(exists(dir + "/sub/two.wav"));
    // The full listing also catches a temporary file left beside the song.
    EXPECT_EQ(names_in(dir + "/dir.v2"), (std::vector<std::string>{"highscore", "highscore.wav"}));
    for (const Name &n : names) {
        Wave w = read_wave(dir + "/" + n.wave);
        ASSERT_TRUE(w.ok) << n.wave;
        EXPECT_EQ(w.rate, 44100u) << n.wave;
        EXPECT_EQ(w.channels, 2) << n.wave;
        // Half a second of note and its release; heard, not clipped.
        EXPECT_GT(w.seconds, 0.5) << n.wave;
        EXPECT_LT(w.seconds, 3.0) << n.wave;
        EXPECT_GT(w.rms, 0.01) << n.wave;
        EXPECT_LT(w.peak, 32767) << n.wave;
    }
    // A second reader checks the header apart from read_wave. The path is passed as $0, so the
    // shell does not split it. Without soxi the first command ends with 127, the shell's status
    // for a command not found, and && passes that on.
    ProgramResult soxi = run_program("/bin/sh", {"-c", "soxi -r \"$0\" && soxi -c \"$0\"", dir + "/dir.v2/highscore.wav"});
    if (soxi.status == 127) TEST_TOOL_MISSING("soxi missing (package sox)");
    EXPECT_EQ(soxi.out, "44100\n2\n");
}

// The instruments come from the font, so there is no check for freepats here. The font's path does
// not depend on the folder the script runs in.
TEST(RunScript, RendersWithASoundFont) {
    const std::string font = std::string(LARKSPIN_TESTDATA) + "/sf2/TimGM6mb.sf2";
    std::string dir = make_temp_dir("run-font");
    write_file(dir + "/song.mid", a4_song());
    ProgramResult r = run_script({"-f", font, "song.mid"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wave_lines(r.out), "song.wav\n");
    Wave w = read_wave(dir + "/song.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.channels, 2);
    // This bank's piano is soft; silence would be 0.
    EXPECT_GT(w.rms, 0.002);
    EXPECT_GT(w.seconds, 0.5);
}

// The song is a good one, so the refusal has to come from the font. The two odd names exist as
// files, so their refusal is not that of a missing file.
TEST(RunScript, RefusesASoundFontItCannotUse) {
    std::string dir = make_temp_dir("run-badfont");
    write_file(dir + "/song.mid", a4_song());
    write_file(dir + "/two words.sf2", "x");
    write_file(dir + "/bar|", "x");
    for (const char *font : {"nosuch.sf2", "two words.sf2", "bar|"}) {
        ProgramResult r = run_script({"-f", font, "song.mid"}, dir);
        // A refused font ends with 2, unlike the 1 of a run in which a song failed.
        EXPECT_EQ(r.status, 2) << font;
        EXPECT_NE(r.err.find(font), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir + "/song.wav")) << font;
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The test body also compares it with "ReadOnlyFolder", so that one has to be renamed
// in both places.
struct FailCase {
    const char *name;
    const char *song;     // as given to scripts/run
    const char *message;  // in its standard error
};
// A failure names the case, not its bytes.
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

// The paths are relative to the folder the test body lays out. It creates notes.mid and
// ro/song.mid, while nosuch.mid and nodir stay absent. The song in ro is a good one, so the
// folder's mode is what makes that case fail.
const FailCase failures[] = {
    {"MissingSong", "nosuch.mid", "nosuch.mid: not rendered, no file written"},
    {"FileThatIsNoSong", "notes.mid", "notes.mid: not rendered, no file written"},
    {"MissingFolder", "nodir/song.mid", "nodir/song.mid: no such folder"},
    {"ReadOnlyFolder", "ro/song.mid", "the folder ro is read-only, ro/song.wav not written"},
};

class RunScriptFailure : public testing::TestWithParam<FailCase> {};

TEST_P(RunScriptFailure, SaysSoLeavesNoFileAndFails) {
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    const FailCase &c = GetParam();
    std::string dir = make_temp_dir("run-fail");
    // The unprivileged user of the read-only case must be able to enter this folder, even if it
    // was created for its owner alone.
    chmod(dir.c_str(), 0755);
    write_file(dir + "/notes.mid", "these are no notes\n");
    mkdir((dir + "/ro").c_str(), 0755);
    write_file(dir + "/ro/song.mid", a4_song());
    // This comes after the song is written, since an ordinary user could not add it later. Mode
    // 0555 still lets the script enter the folder and read the song.
    chmod((dir + "/ro").c_str(), 0555);
    ProgramResult r;
    if (std::string(c.name) == "ReadOnlyFolder" && geteuid() == 0) {
        // Root writes into any folder: the user who meets a read-only one
        // is an ordinary user.
        if (run_program("/bin/sh", {"-c", "command -v setpriv"}).status != 0)
            TEST_TOOL_MISSING("setpriv missing (package util-linux)");
        // With the user and group changed and the extra groups dropped, the folder's mode applies
        // to the script as it would to an ordinary user.
        r = run_script({c.song}, dir, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        r = run_script({c.song}, dir);
    }
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(wave_lines(r.out), "");
    // The empty string stands for the test folder itself. A folder nodir made by the script would
    // be reported here too, as would a partly written WAVE file.
    for (const char *d : {"", "/ro"}) {
        for (const std::string &n : names_in(dir + d))
            EXPECT_TRUE(n == "notes.mid" || n == "ro" || n == "song.mid") << "left behind: " << d << "/" << n;
    }
    // An ordinary user cannot delete the entries of a folder without write permission, so it is
    // given back for the clean-up. The checks above are EXPECTs, so a failed one still gets here.
    chmod((dir + "/ro").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunScriptFailure, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

// The missing song comes first, so good.wav shows that the run went on after the failure.
TEST(RunScript, OneFailedSongFailsTheRunButTheOthersAreWritten) {
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    std::string dir = make_temp_dir("run-mixed");
    write_file(dir + "/good.mid", a4_song());
    ProgramResult r = run_script({"nosuch.mid", "good.mid"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(wave_lines(r.out), "good.wav\n");
    EXPECT_TRUE(read_wave(dir + "/good.wav").ok);
    EXPECT_FALSE(exists(dir + "/nosuch.wav"));
}

// Every song of the shared test data sounds whole with the default set: no
// program or drum note of theirs is missing from data/freepats.cfg.
TEST(RunScript, EveryTestDataSongRendersWithEveryInstrument) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "renders minutes of real songs: optimised configuration only";
#endif
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    std::string dir = make_temp_dir("run-all");
    std::vector<std::string> songs;
    for (const char *sub : {"midi", "mod"}) {
        std::string from = std::string(LARKSPIN_TESTDATA) + "/" + sub;
        for (const std::string &n : names_in(from)) {
            // The WAVE files are written beside the links, which keeps them out of the shared test
            // data. A name found in both folders makes the second symlink fail and ends the test.
            ASSERT_EQ(symlink((from + "/" + n).c_str(), (dir + "/" + n).c_str()), 0);
            songs.push_back(n);
        }
    }
    // Without this, missing or empty data folders would leave the loop below with nothing to
    // check.
    ASSERT_GE(songs.size(), 9u);
    ProgramResult r = run_script(songs, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("will not be heard"), std::string::npos) << r.err;
    for (const std::string &s : songs) {
        // The name is cut at its last dot, so music006.mid is looked for as music006.wav. Two
        // songs that differ just in their extension would share one WAVE file.
        Wave w = read_wave(dir + "/" + s.substr(0, s.rfind('.')) + ".wav");
        EXPECT_TRUE(w.ok) << s;
        EXPECT_EQ(w.rate, 44100u) << s;
        EXPECT_GT(w.seconds, 10.0) << s;
        EXPECT_GT(w.rms, 0.01) << s;
    }
}
}  // namespace
