// Exit statuses of the failures a run can meet on its way: a song or
// playlist that cannot be read, a SoundFont the command line names that
// cannot be loaded or a song whose notes find no instrument is reported,
// the rest of the list still plays and the program ends with status 1; an output that cannot be
// written ends the program with status 2 after its message, whether the
// first byte fails or a later one; and a run leaves no memory behind, so a
// sanitizer run shows the program's own status.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "player/smf_builder.h"
#include "run_program.h"
#include "sine_fixture.h"

namespace {
struct Song {
    std::string dir, cfg;
};

Song sine_song(const std::string &tag) {
    Song s;
    s.dir = make_temp_dir(tag);
    s.cfg = make_sine_setup(s.dir);
    return s;
}

ProgramResult play(const Song &s, const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   const std::function<void()> &child_setup = {}) {
    std::vector<std::string> all{"-c", s.cfg};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> environment{"HOME=" + s.dir, "LARKSPIN_OUTPUT_ID="};
    environment.insert(environment.end(), env.begin(), env.end());
    return run_program(larkspin_path(), all, s.dir, environment, "", child_setup);
}

long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A tool found along PATH; a missing one gives status 127.
ProgramResult run_tool(const std::string &tool, const std::vector<std::string> &args, const std::string &cwd = "",
                       const std::vector<std::string> &env = {}) {
    std::vector<std::string> all{tool};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", all, cwd, env);
}

// --- Songs and playlists that cannot be read ----------------------------------

struct OperandCase {
    const char *name;
    std::vector<std::string> songs;
    int status;
    const char *message;  // must be shown; empty: nothing in particular
};

void PrintTo(const OperandCase &c, std::ostream *os) { *os << c.name; }

class UnreadableOperand : public testing::TestWithParam<OperandCase> {};

TEST_P(UnreadableOperand, IsReportedAndTheRestOfTheListPlays) {
    const OperandCase &c = GetParam();
    Song s = sine_song("operand");
    write_file(s.dir + "/nosong.mid", "this is not a song\n");
    write_file(s.dir + "/list.lst", "missing.mid\na4.mid\n");
    write_file(s.dir + "/outer.lst", "@missing.lst\na4.mid\n");
    ProgramResult alone = play(s, {"-Or", "-o", "alone.raw", "a4.mid"});
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    const long long one_song = file_size(s.dir + "/alone.raw");
    ASSERT_GT(one_song, 0);

    std::vector<std::string> args{"-Or", "-o", "out.raw"};
    args.insert(args.end(), c.songs.begin(), c.songs.end());
    ProgramResult r = play(s, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    // The readable song played once, in full.
    EXPECT_EQ(file_size(s.dir + "/out.raw"), one_song);
}

std::string operand_name(const testing::TestParamInfo<OperandCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableOperand,
    testing::Values(
        OperandCase{"AllReadable", {"a4.mid"}, 0, ""},
        OperandCase{"MissingSong", {"missing.mid", "a4.mid"}, 1, "missing.mid: No such file or directory"},
        OperandCase{"NotASong", {"nosong.mid", "a4.mid"}, 1, "nosong.mid: Not a MIDI file!"},
        OperandCase{"MissingSongLast", {"a4.mid", "missing.mid"}, 1, "missing.mid: No such file or directory"},
        OperandCase{"MissingPlaylistAfterAt", {"@missing.lst", "a4.mid"}, 1,
                    "missing.lst: No such file or directory"},
        OperandCase{"MissingPlaylistByItsName", {"missing.m3u", "a4.mid"}, 1,
                    "missing.m3u: No such file or directory"},
        OperandCase{"MissingSongInAPlaylist", {"@list.lst"}, 1, "missing.mid: No such file or directory"},
        OperandCase{"MissingPlaylistInAPlaylist", {"@outer.lst"}, 1, "missing.lst: No such file or directory"}),
    operand_name);

TEST(UnreadableOperand, NothingLeftToPlayStillFails) {
    Song s = sine_song("nothing");
    ProgramResult r = play(s, {"-Or", "-o", "out.raw", "@missing.lst"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("missing.lst: No such file or directory"), std::string::npos) << r.err;
}

// --- Instruments that cannot be loaded -------------------------------------------

// A SoundFont the command line names must load; a font line of a file and a
// missing patch are warnings, unless no note of the song finds an
// instrument at all.
struct InstrumentCase {
    const char *name;
    std::vector<std::string> options;
    const char *song;
    int status;
    const char *message;
    bool sounds = true;  // a note sounds, so the output is as long as a4.mid's
};

void PrintTo(const InstrumentCase &c, std::ostream *os) { *os << c.name; }

class InstrumentFailure : public testing::TestWithParam<InstrumentCase> {};

TEST_P(InstrumentFailure, FailsTheRunOnlyWhenTheUserAskedForIt) {
    const InstrumentCase &c = GetParam();
    Song s = sine_song("instr");
    write_file(s.dir + "/bad.sf2", "RIFF is what this file is not\n");
    write_file(s.dir + "/fonts.cfg", "soundfont nosuch.sf2\n");
    write_file(s.dir + "/nopatch.cfg", "dir " + s.dir + "\nbank 0\n0 missing.pat\n");
    write_file(s.dir + "/two.cfg", "dir " + s.dir + "\nbank 0\n0 sine.pat\n1 missing.pat\n");
    // Program 0 on channel 1 and program 1 on channel 2, as long as a4.mid.
    smf::Track t;
    t.raw({0x00, 0xC0, 0x00}).raw({0x00, 0xC1, 0x01});
    t.raw({0x00, 0x90, 69, 100}).raw({0x00, 0x91, 64, 100});
    t.delta(480).raw({0x80, 69, 64}).raw({0x00, 0x81, 64, 64});
    t.meta(0, 0x2F, {});
    smf::Bytes two = smf::file(0, 480, {t});
    write_file(s.dir + "/two.mid", std::string(two.begin(), two.end()));

    ProgramResult alone = play(s, {"-Or", "-o", "alone.raw", "a4.mid"});
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    std::vector<std::string> args{"-Or", "-o", "out.raw"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.song);
    ProgramResult r = run_program(larkspin_path(), args, s.dir, {"HOME=" + s.dir, "LARKSPIN_OUTPUT_ID="});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    // The song played either way; in full where an instrument sounds.
    if (c.sounds)
        EXPECT_EQ(file_size(s.dir + "/out.raw"), file_size(s.dir + "/alone.raw"));
    else
        EXPECT_GT(file_size(s.dir + "/out.raw"), 0);
}

std::string instrument_name(const testing::TestParamInfo<InstrumentCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, InstrumentFailure,
    testing::Values(
        InstrumentCase{"MissingFontNamedWithX", {"-c", "sine.cfg", "-x", "soundfont nosuch.sf2"}, "a4.mid", 1,
                       "Can't open soundfont file nosuch.sf2"},
        InstrumentCase{"NotAFontNamedWithX", {"-c", "sine.cfg", "-x", "soundfont bad.sf2"}, "a4.mid", 1,
                       "bad.sf2: *** not a SoundFont file"},
        InstrumentCase{"MissingFontInAConfigurationFile", {"-c", "sine.cfg", "-c", "fonts.cfg"}, "a4.mid", 0,
                       "Can't open soundfont file nosuch.sf2"},
        InstrumentCase{"MissingFontInAFileThatXSources", {"-c", "sine.cfg", "-x", "source fonts.cfg"}, "a4.mid", 0,
                       "Can't open soundfont file nosuch.sf2"},
        InstrumentCase{"NoInstrumentForAnyNote", {"-c", "nopatch.cfg"}, "a4.mid", 1,
                       "a4.mid: no instrument could be loaded for its notes", false},
        InstrumentCase{"OneOfTwoInstrumentsMissing", {"-c", "two.cfg"}, "two.mid", 0, "missing.pat"}),
    instrument_name);

// --- Output that cannot be written ---------------------------------------------

struct FormatCase {
    const char *name;
    const char *letter;
    const char *file;
    long long header;  // bytes before the samples
    int frame;         // bytes a frame with the default encoding
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

const FormatCase formats[] = {
    {"Wave", "w", "out.wav", 44, 4},
    {"Au", "u", "out.au", 24 + 6, 1},  // the name is the annotation
    {"Aiff", "a", "out.aiff", 54, 4},
    {"Raw", "r", "out.raw", 0, 4},
};

class WriteFailure : public testing::TestWithParam<FormatCase> {};

TEST_P(WriteFailure, FullDeviceEndsWithStatusTwo) {
    const FormatCase &c = GetParam();
    Song s = sine_song("full");
    ProgramResult r = play(s, {std::string("-O") + c.letter, "-o", "/dev/full", "a4.mid", "a4.mid"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("/dev/full"), std::string::npos) << all;
    EXPECT_NE(all.find("No space left on device"), std::string::npos) << all;
    // The first failure ends the list: the second song is never started.
    EXPECT_EQ(all.find("Playing a4.mid"), all.rfind("Playing a4.mid")) << all;
}

// A file-size limit lets the header and some data through, then fails a
// write in the middle of the song.
TEST_P(WriteFailure, FileSizeLimitEndsWithStatusTwoAndAFileThatDescribesItself) {
    const FormatCase &c = GetParam();
    Song s = sine_song("fsize");
    write_long_sine_song(s.dir, "long.mid");
    constexpr rlim_t limit = 300 * 1024;
    ProgramResult r = play(s, {std::string("-O") + c.letter, "-o", c.file, "long.mid", "a4.mid"}, {}, [] {
        rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(std::string(c.file) + ": File too large"), std::string::npos) << all;
    EXPECT_EQ(all.find("Playing a4.mid"), std::string::npos) << all;
    const std::string path = s.dir + "/" + c.file;
    ASSERT_EQ(file_size(path), static_cast<long long>(limit));
    if (c.header == 0) return;
    // The header was rewritten at close: the tools see every whole frame.
    ProgramResult soxi = run_tool("soxi", {"-s", path});
    ASSERT_EQ(soxi.status, 0) << "soxi: " << soxi.err;
    EXPECT_EQ(std::stoll(soxi.out), (static_cast<long long>(limit) - c.header) / c.frame) << soxi.out;
}

std::string format_name(const testing::TestParamInfo<FormatCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Formats, WriteFailure, testing::ValuesIn(formats), format_name);

// The sound device fails as the files do: a sink that cannot be opened, or
// one that refuses a write (a full disk under file:), ends the run with
// status 2 and the device's message, and the list stops there.
TEST(SoundDeviceFailure, SinkThatCannotOpenOrTakeTheAudioEndsWithStatusTwo) {
    struct Case {
        const char *sink, *message;
    };
    for (const Case &c : {Case{"file:/dev/full", "The sound device could not take the audio: a write failed."},
                          Case{"file:/nonexistent-folder/a.pcm", "The sound device could not be opened."}}) {
        Song s = sine_song("sink");
        ProgramResult r = play(s, {"-Od", "-o", c.sink, "a4.mid", "a4.mid"}, {"LARKSPIN_CLOCK_FACTOR=50"});
        EXPECT_EQ(r.status, 2) << c.sink << "\n" << r.out << r.err;
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find(std::string("MMOS/2 error: ") + c.message), std::string::npos) << c.sink << "\n" << all;
        EXPECT_EQ(all.find("Playing a4.mid"), all.rfind("Playing a4.mid")) << all;
    }
}

// --- Memory -------------------------------------------------------------------------

// Two songs given out of order and sorted, so the freed list is not the
// one the names were expanded into.
TEST(ProgramMemory, ARunLeavesNothingBehind) {
    Song s = sine_song("leak");
    write_file(s.dir + "/list.lst", "zz.mid\n");
    write_file(s.dir + "/zz.mid", read_file(s.dir + "/a4.mid"));
    const std::vector<std::string> args{"-ids", "-Or", "-o", "out.raw", "@list.lst", "a4.mid"};
#ifdef LARKSPIN_SANITIZE
    ProgramResult r = play(s, args, {"ASAN_OPTIONS=detect_leaks=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
#else
    std::vector<std::string> vg{"--leak-check=full", "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                                "-q", larkspin_path(), "-c", s.cfg};
    vg.insert(vg.end(), args.begin(), args.end());
    ProgramResult r = run_tool("valgrind", vg, s.dir, {"HOME=" + s.dir, "LARKSPIN_OUTPUT_ID="});
    ASSERT_NE(r.status, 127) << "valgrind is missing";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("definitely lost"), std::string::npos) << r.err;
#endif
    EXPECT_GT(file_size(s.dir + "/out.raw"), 0);
}
}  // namespace
