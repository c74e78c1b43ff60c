// The player's command line: arguments -> exit status and message.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {
// Runs the player with one argument list after another and checks the exit status and a piece of
// the text it prints. Each table row becomes its own test: the shared body makes a fresh directory
// with an empty configuration and a playlist of blank lines, fills in the arguments, runs the
// program there and searches one of the two captured streams. Adding a case therefore means adding
// a row, not code. The help test stands apart from the table because it also looks for a file the
// run might have left behind.
struct CliCase {
    const char *name;
    std::vector<std::string> args;  // "CFG" is replaced by an empty configuration file
    int status;
    const char *stream;  // "out" or "err"
    const char *text;    // must occur in that stream
};

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, StatusAndMessage) {
    const CliCase &c = GetParam();
    std::string dir = make_temp_dir("cli");
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/empty.cfg", "");
    // The EmptyPlaylist row names this file as a bare "@empty.lst", so the name here and the one
    // in the table have to change together.
    write_file(dir + "/empty.lst", "\n\n");
    std::vector<std::string> args;
    // Only an argument that is exactly "CFG" is replaced. The Rate row becomes -c <dir>/empty.cfg
    // -s 3 x.mid, while a joined "-cCFG" would reach the program as it stands.
    for (const auto &a : c.args) args.push_back(a == "CFG" ? dir + "/empty.cfg" : a);
    // HOME points into the new directory, so settings in the home of whoever runs the tests can't
    // change the result.
    ProgramResult r = run_program(larkspin_path(), args, dir, {"HOME=" + dir, "PAGER=", "LARKSPIN_OUTPUT_ID="});
    EXPECT_EQ(r.status, c.status) << "stdout: " << r.out << "\nstderr: " << r.err;
    // Anything other than "out" selects standard error, so a misspelt stream in a row is not
    // reported as such. The reference is bound to a member of r, not to a copy.
    const std::string &s = std::string(c.stream) == "out" ? r.out : r.err;
    EXPECT_NE(s.find(c.text), std::string::npos) << "missing: " << c.text << "\nstdout: " << r.out
                                                 << "\nstderr: " << r.err;
}

// The result becomes the last part of the test name, as in
// Table/CommandLine.StatusAndMessage/Rate. GoogleTest needs these names to be unique and made of
// letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<CliCase> &info) { return info.param.name; }

// Many range rows use the first value outside the limit, such as 801 for 0 to 800 or 33 for 1 to
// 32. The song x.mid is never created, so those rows also show that the option is reported rather
// than the absent song.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        CliCase{"NoArguments", {}, 0, "out", " Larkspin++ version 2.7.0 -- MIDI to WAVE converter and player"},
        CliCase{"Help", {"-h"}, 0, "out", "  -Ow     RIFF WAVE file"},
        CliCase{"HelpPercent", {"-h"}, 0, "out", "(default is 5.0/100%)"},
        CliCase{"NoConfiguration", {"song.mid"}, 1, "err", "Can't read any configuration file."},
        CliCase{"NoSongName", {"-c", "CFG"}, 1, "err", "Try larkspin -h for help"},
        CliCase{"Amplification", {"-c", "CFG", "-A", "801", "x.mid"}, 1, "err",
                "Amplification must be between 0 and 800"},
        CliCase{"Rate", {"-c", "CFG", "-s", "3", "x.mid"}, 1, "err",
                "Resampling frequency must be between 4000 and 65000"},
        CliCase{"Polyphony", {"-c", "CFG", "-p", "300", "x.mid"}, 1, "err", "Polyphony must be between 1 and 256"},
        CliCase{"ControlRatio", {"-c", "CFG", "-C", "0", "x.mid"}, 1, "err",
                "Control ratio must be between 1 and 255"},
        CliCase{"Release", {"-c", "CFG", "-R", "5001", "x.mid"}, 1, "err",
                "Modify Release must be between 0 and 5000"},
        CliCase{"Fragments", {"-c", "CFG", "-B", "1001", "x.mid"}, 1, "err",
                "Buffer fragments must be between 0 and 1000"},
        CliCase{"DrumChannel", {"-c", "CFG", "-D", "33", "x.mid"}, 1, "err",
                "Drum channel must be between 1 and 32, or between -1 and -32, or 0\n"},
        CliCase{"QuietChannel", {"-c", "CFG", "-Q", "-40", "x.mid"}, 1, "err",
                "Quiet channel must be between 1 and 32"},
        CliCase{"DefaultProgram", {"-c", "CFG", "-I", "128", "x.mid"}, 1, "err",
                "Default program must be between 0 and 127"},
        CliCase{"DefaultProgramChannel", {"-c", "CFG", "-I", "5/33", "x.mid"}, 1, "err",
                "Default program channel must be between 1 and 32"},
        CliCase{"UnknownDevice", {"-c", "CFG", "-O", "z", "x.mid"}, 1, "err", "Playmode `z' is not compiled in."},
        CliCase{"UnknownModifier", {"-c", "CFG", "-O", "wQ", "x.mid"}, 1, "err", "Unknown format modifier `Q'"},
        CliCase{"UnknownInterface", {"-c", "CFG", "-i", "z", "x.mid"}, 1, "err", "Interface `z' is not compiled in."},
        CliCase{"UnknownInterfaceOption", {"-c", "CFG", "-i", "dz", "x.mid"}, 1, "err",
                "Unknown interface option `z'"},
        CliCase{"UnknownTracer", {"-c", "CFG", "-W", "z", "x.mid"}, 1, "err", "WRD Tracer `z' is not compiled in."},
        CliCase{"ObsoleteB", {"-c", "CFG", "-b", "1", "x.mid"}, 1, "err",
                "-b option is obsoleted.  Please use -EFdelay=b"},
        CliCase{"ObsoleteN", {"-c", "CFG", "-n", "1", "x.mid"}, 1, "err",
                "-n option is obsoleted.  Please use -EFns=<n>"},
        CliCase{"ObsoleteR", {"-c", "CFG", "-r", "x.mid"}, 1, "err",
                "-r option is obsoleted.  Please use -EFreverb=1"},
        CliCase{"UnsupportedE", {"-c", "CFG", "-e", "x.mid"}, 1, "err", "-e option is not supported"},
        CliCase{"UnsupportedW", {"-c", "CFG", "-w", "x", "x.mid"}, 1, "err", "-w option is not supported"},
        CliCase{"IllegalMode", {"-c", "CFG", "-E", "z", "x.mid"}, 1, "err", "-E: Illegal mode `z'"},
        CliCase{"NoiseShapeRange", {"-c", "CFG", "-EFns=5", "x.mid"}, 1, "err", "-EFns=5: unsupported effect"},
        CliCase{"ObsoleteEffect", {"-c", "CFG", "-ER", "x.mid"}, 1, "err",
                "-ER option is obsoleted.  Please use -EFreverb=0"},
        CliCase{"UnknownLetter", {"-c", "CFG", "-X", "x.mid"}, 1, "err", "Try larkspin -h for help"},
        CliCase{"MissingConfig", {"-c", "nowhere.cfg", "x.mid"}, 1, "err", "Can't read any configuration file."},
        CliCase{"UnopenableOutput", {"-c", "CFG", "-Ow", "-o", "/nonexistent/dir/out.wav", "x.mid"}, 2, "out",
                "Couldn't open RIFF WAVE file (`w')"},
        CliCase{"EmptyPlaylist", {"-c", "CFG", "-Ow", "-o", "out.wav", "@empty.lst"}, 0, "err", ""}),
    case_name);
}  // namespace

TEST(CommandLineHelp, PagerOnlyForATerminal) {
    std::string dir = make_temp_dir("pager");
    // Standard output is a pipe here: the help goes there, not to the pager.
    ProgramResult r = run_program(larkspin_path(), {"-h"}, dir, {"HOME=" + dir, "PAGER=touch " + dir + "/paged"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    // An empty result from read_file could also mean an empty file, which is just what touch would
    // create. The access call settles that the file does not exist.
    EXPECT_TRUE(read_file(dir + "/paged").empty() && access((dir + "/paged").c_str(), F_OK) != 0);
}
