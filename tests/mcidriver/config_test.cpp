// The library's configuration reader: keywords and their messages, patch
// options, nesting, the search path and decompression.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>

#include "common/temp_dir.h"
#include "lib_test_host.h"
#include "mcidriver/lib_config.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"

namespace {
// Writes small configuration files into a temporary directory, runs read_config_file over them and
// checks three results: the return code, the text on standard error and the entries left in the
// global banks. Rules that fit one short text are rows of a table run by ConfigTable; cases
// needing several files, environment variables or real patches use ConfigFiles. The banks outlive
// a reading, so both fixtures reset the engine state before and after each test. The patch tests
// go one step further and load the instrument that an entry or a name leads to.
struct ConfigCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::string text;
    // 0 when the file is read to its end, -2 when a line is refused.
    int32_t result;
    std::string message;  // the whole of standard error
    // Looks at the globals once the row has been read; nullptr where the code and message say
    // enough.
    std::function<void()> check;
};
// GoogleTest finds this by argument lookup and prints a failing row by its name instead of its raw
// bytes.
void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

// The bank pointer is not checked, so ask only for a bank that exists.
const ToneEntry &entry(int bank, int p) { return tonebank[bank]->tone[p]; }

const ConfigCase config_cases[] = {
    {"DirWithoutName", "dir\n", -2, "CFG: line 1: No directory given\n", nullptr},
    {"SourceWithoutName", "source\n", -2, "CFG: line 1: No file name given\n", nullptr},
    {"DefaultNeedsOneName", "default a b\n", -2, "CFG: line 1: Must specify exactly one patch name\n", nullptr},
    {"DefaultName", "default piano.pat\n", 0, "", [] { EXPECT_STREQ(def_instr_name, "piano.pat"); }},
    {"DrumsetWithoutNumber", "drumset\n", -2, "CFG: line 1: No drum set number given\n", nullptr},
    {"BankWithoutNumber", "\nbank\n", -2, "CFG: line 2: No bank number given\n", nullptr},
    {"DrumsetOutOfRange", "drumset 128\n", -2, "CFG: line 1: Drum set must be between 0 and 127\n", nullptr},
    {"BankOutOfRange", "bank 300\n", -2, "CFG: line 1: Tone bank must be between 0 and 127\n", nullptr},
    {"BankNegative", "bank -1\n", -2, "CFG: line 1: Tone bank must be between 0 and 127\n", nullptr},
    // A number is read from the word's start, so a word without one is 0.
    {"BankWithoutDigitsIsZero", "bank 5\nbank x\n3 p.pat\nbank 2y\n4 q.pat\n", 0, "",
     [] {
         // Had "bank x" been ignored, program 3 would have landed in bank 5.
         EXPECT_STREQ(entry(0, 3).name, "p.pat");
         EXPECT_STREQ(entry(2, 4).name, "q.pat");
     }},
    {"DrumsetWithoutDigitsIsZero", "drumset 9\ndrumset x\n35 k.pat\n", 0, "",
     [] { EXPECT_STREQ(drumset[0]->tone[35].name, "k.pat"); }},
    {"ProgramOutOfRange", "bank 0\n128 x\n", -2, "CFG: line 2: Program must be between 0 and 127\n", nullptr},
    {"AssignmentNeedsBank", "5 x\n", -2, "CFG: line 1: Must specify tone bank or drum set before assignment\n",
     nullptr},
    {"AmpLimit", "bank 0\n1 x amp=801\n", -2, "CFG: line 2: amplification must be between 0 and 800\n", nullptr},
    {"AmpNotANumber", "bank 0\n1 x amp=-5\n", -2, "CFG: line 2: amplification must be between 0 and 800\n",
     nullptr},
    {"AmpAtLimit", "bank 0\n1 x amp=800\n", 0, "", [] { EXPECT_EQ(entry(0, 1).amp, 800); }},
    {"NoteLimit", "bank 0\n1 x note=128\n", -2, "CFG: line 2: note must be between 0 and 127\n", nullptr},
    {"PanForms", "bank 0\n1 a pan=left\n2 b pan=0\n3 c pan=100\n4 d pan=-100\n5 e pan=center\n6 f pan=right\n", 0,
     "",
     [] {
         EXPECT_EQ(entry(0, 1).pan, 0);
         // The numbers fit (value + 100) * 127 / 200 with the fraction dropped: 0 gives 63.5, kept
         // as 63, one below the 64 of "center".
         EXPECT_EQ(entry(0, 2).pan, 63);
         EXPECT_EQ(entry(0, 3).pan, 127);
         EXPECT_EQ(entry(0, 4).pan, 0);
         EXPECT_EQ(entry(0, 5).pan, 64);
         EXPECT_EQ(entry(0, 6).pan, 127);
     }},
    {"PanOutOfRange", "bank 0\n1 x pan=101\n", -2,
     "CFG: line 2: panning must be left, right, center, or between -100 and 100\n", nullptr},
    {"KeepBad", "bank 0\n1 x keep=tail\n", -2, "CFG: line 2: keep must be env or loop\n", nullptr},
    {"StripBad", "bank 0\n1 x strip=all\n", -2, "CFG: line 2: strip must be env, loop, or tail\n", nullptr},
    {"OptionWithoutValue", "bank 0\n1 x loud\n", -2, "CFG: line 2: bad patch option loud\n", nullptr},
    {"UnknownOption", "bank 0\n1 x tune=3\n", -2, "CFG: line 2: bad patch option tune=3\n", nullptr},
    {"SyntaxError", "hello world\n", -2, "CFG: line 1: syntax error\n", nullptr},
    {"TenWordsReadWhole",
     "drumset 3\n35 kick.pat amp=50 note=40 pan=right keep=env keep=loop strip=tail strip=env strip=loop\n", 0, "",
     [] {
         const ToneEntry &t = drumset[3]->tone[35];
         EXPECT_STREQ(t.name, "kick.pat");
         EXPECT_EQ(t.amp, 50);
         EXPECT_EQ(t.note, 40);
         EXPECT_EQ(t.pan, 127);
         EXPECT_EQ(t.strip_tail, 1);
         // keep=env stands earlier on the same line, so 1 here shows that the later option wins.
         EXPECT_EQ(t.strip_envelope, 1);
         // strip=loop is the tenth word, the last one that is read.
         EXPECT_EQ(t.strip_loop, 1);
     }},
    {"EleventhWordIgnored", "bank 0\n1 x amp=1 amp=2 amp=3 amp=4 amp=5 amp=6 amp=7 amp=8 bogus\n", 0, "",
     [] { EXPECT_EQ(entry(0, 1).amp, 8); }},
    {"CommentsAndBlankLines", "# a comment\n\n\x16 ignored\n   \nbank 0\n7 x\n", 0, "",
     [] { EXPECT_STREQ(entry(0, 7).name, "x"); }},
    {"ReassignmentClearsOptions", "bank 0\n1 x amp=5\n1 y\n", 0, "",
     [] {
         EXPECT_STREQ(entry(0, 1).name, "y");
         // -1 marks an option that was not given: the second line for program 1 does not inherit
         // amp=5.
         EXPECT_EQ(entry(0, 1).amp, -1);
     }},
    {"OverlongLineRefused", "bank 0\n1 " + std::string(1100, 'x') + "\n", -2, "CFG: line 2: line too long\n",
     nullptr},
};

class ConfigTable : public testing::TestWithParam<ConfigCase> {
  protected:
    TempDir dir;
    void SetUp() override {
        install_capture_host();
        reset_engine_state();
    }
    void TearDown() override {
        reset_engine_state();
        clear_pathlist();
        restore_records();
    }
};

TEST_P(ConfigTable, Reads) {
    const ConfigCase &c = GetParam();
    std::string path = dir.file("c.cfg", c.text);
    // Named by a relative path so the message shows a short name.
    std::string here = std::filesystem::current_path().string();
    // The working directory belongs to the whole process, so it is put back before anything is
    // compared.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // A fixed link name keeps the temporary path out of the expected messages.
    symlink("c.cfg", "CFG");
    // GoogleTest allows one capture of standard error at a time, so each must be fetched before
    // the next begins.
    testing::internal::CaptureStderr();
    int32_t rc = read_config_file("CFG");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(err, c.message);
    // Calling an empty std::function would throw. The EXPECTs above do not end the test, so this
    // also runs after a mismatch.
    if (c.check) c.check();
}

INSTANTIATE_TEST_SUITE_P(Keywords, ConfigTable, testing::ValuesIn(config_cases),
                         [](const testing::TestParamInfo<ConfigCase> &i) { return std::string(i.param.name); });

class ConfigFiles : public testing::Test {
  protected:
    TempDir dir;
    void SetUp() override {
        install_capture_host();
        reset_engine_state();
        clear_pathlist();
    }
    void TearDown() override {
        reset_engine_state();
        clear_pathlist();
        // The environment outlasts the test; a variable left set could steer a later
        // init_pathlist.
        unsetenv("LARKSPINDIR");
        unsetenv("MMBASE");
        restore_records();
    }
};

TEST_F(ConfigFiles, SelfSourceReadFiftyOneTimes) {
    // Written empty first to learn its path, then rewritten to name itself.
    std::string path = dir.file("self.cfg", "");
    dir.file("self.cfg", "source " + path + "\nbank 0\n3 after-source\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_config_file(path.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Probable source loop in configuration files\n");
    // One opening by the test and 50 through "source". Only the deepest reading has its "source"
    // refused, hence the single message.
    EXPECT_EQ(count_messages("Trying to open " + path), 51u);
    // Every reading went on past its "source" line.
    EXPECT_STREQ(tonebank[0]->tone[3].name, "after-source");
}

TEST_F(ConfigFiles, MissingFileGivesMinusOne) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_config_file((dir.path + "/nothing.cfg").c_str()), -1);
    // Ends the capture; the reason for the failure is looked for in the host's messages instead.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_message("nothing.cfg: No such file or directory"));
}

TEST_F(ConfigFiles, SearchOrderLarkspindirThenMmbase) {
    mkdir((dir.path + "/first").c_str(), 0755);
    mkdir((dir.path + "/base").c_str(), 0755);
    mkdir((dir.path + "/base/LARKSPIN").c_str(), 0755);
    dir.file("first/larkspin.cfg", "bank 0\n1 from-first\n");
    dir.file("base/LARKSPIN/larkspin.cfg", "bank 0\n1 from-mmbase\n");
    setenv("LARKSPINDIR", (dir.path + "/first").c_str(), 1);
    setenv("MMBASE", (dir.path + "/base").c_str(), 1);
    // Must follow the setenv calls, whose values it turns into the search path.
    init_pathlist();
    EXPECT_EQ(read_config_file("larkspin.cfg"), 0);
    EXPECT_STREQ(tonebank[0]->tone[1].name, "from-first");
    // With the first file gone, the same search path falls through to the LARKSPIN folder under
    // MMBASE, and program 1 is assigned anew.
    unlink((dir.path + "/first/larkspin.cfg").c_str());
    EXPECT_EQ(read_config_file("larkspin.cfg"), 0);
    EXPECT_STREQ(tonebank[0]->tone[1].name, "from-mmbase");
}

TEST_F(ConfigFiles, OverlongSearchDirectorySkippedWithLogLine) {
    setenv("LARKSPINDIR", std::string(2000, 'd').c_str(), 1);
    init_pathlist();
    EXPECT_TRUE(has_message("LARKSPINDIR is too long, not searched"));
    testing::internal::CaptureStderr();
    // No file has this name, so -1 shows the search still runs normally after the long directory
    // was left out.
    EXPECT_EQ(read_config_file("larkspin-none.cfg"), -1);
    testing::internal::GetCapturedStderr();
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void write_gz(const std::string &path, const std::string &data) {
    gzFile g = gzopen(path.c_str(), "wb");
    ASSERT_NE(g, nullptr);
    gzwrite(g, data.data(), static_cast<unsigned>(data.size()));
    gzclose(g);
}

TEST_F(ConfigFiles, PatPatchThroughDecompressor) {
    write_gz(dir.path + "/piano.pat.gz", gus_patch({sine_sample()}));
    // The entry says just "piano", so the loader has to find piano.pat.gz by adding the endings
    // itself.
    dir.file("gz.cfg", "dir " + dir.path + "\nbank 0\n0 piano\n");
    ASSERT_EQ(read_config_file((dir.path + "/gz.cfg").c_str()), 0);
    // Marks the entry as wanted, which is what load_missing_instruments looks for; it returns the
    // number of failures.
    tonebank[0]->tone[0].instrument = MAGIC_LOAD_INSTRUMENT;
    EXPECT_EQ(load_missing_instruments(), 0);
    Instrument *ip = tonebank[0]->tone[0].instrument;
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(ip->samples, 1);
    // Lengths carry 12 fraction bits: 1000 points are 4096000.
    EXPECT_EQ(ip->sample[0].data_length, 1000 << 12);
    // The sine repeats every 100 points, so point 25 is its peak.
    EXPECT_EQ(ip->sample[0].data[25], 16384);
    EXPECT_TRUE(has_message("piano.pat.gz"));
}

TEST_F(ConfigFiles, NameWithBlanksAndSemicolonNotInterpreted) {
    std::string odd = dir.path + "/with blank";
    mkdir(odd.c_str(), 0755);
    // A shell given this name would split it at the semicolon and run touch.
    write_gz(odd + "/a;touch pwned.pat.gz", gus_patch({sine_sample()}));
    add_to_pathlist(odd.c_str());
    std::string here = std::filesystem::current_path().string();
    // A file made by such a command would land in this directory, where the access checks below
    // look.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    Instrument *ip = load_instrument("a;touch pwned", 0, -1, -1, -1, -1, -1, -1);
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].data_length, 1000 << 12);
    // No bank holds this instrument, so the test frees it.
    free_instrument(ip);
    EXPECT_NE(access((dir.path + "/pwned.pat.gz").c_str(), F_OK), 0);
    EXPECT_NE(access((dir.path + "/pwned").c_str(), F_OK), 0);
}
}  // namespace

namespace {
// The project's own configuration serves the driver as it serves the
// player: found through LARKSPINDIR, read to its end, every General MIDI
// program and the drum notes named.
TEST_F(ConfigFiles, ProjectDataReadWholeThroughLarkspindir) {
    setenv("LARKSPINDIR", LARKSPIN_SOURCE_DIR "/data", 1);
    init_pathlist();
    std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);  // no larkspin.cfg here
    testing::internal::CaptureStderr();
    const int32_t rc = read_config_file("larkspin.cfg");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "");
    // Shows that the reading went on from larkspin.cfg to freepats.cfg.
    EXPECT_TRUE(has_message("Trying to open " LARKSPIN_SOURCE_DIR "/data/freepats.cfg"));
    // An ASSERT, because the loop below follows the pointer.
    ASSERT_NE(tonebank[0], nullptr);
    for (int p = 0; p < 128; p++) EXPECT_NE(tonebank[0]->tone[p].name, nullptr) << "program " << p;
    // The last lines of the file were reached.
    ASSERT_NE(drumset[0], nullptr);
    EXPECT_STREQ(drumset[0]->tone[87].name, "Drum_000/043_Tom_Low_1.pat");
    EXPECT_STREQ(tonebank[0]->tone[3].name, "Tone_000/001_Acoustic_Brite_Piano.pat");
}
}  // namespace
