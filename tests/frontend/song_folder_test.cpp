// A song folder's own configuration file comes with downloaded songs: each
// row plants one attempt in it, through every option and keyword the file
// can hold, and plays a song there with the user's own configuration.
// Nothing may run, no file may appear but the user's own output, and the
// attempts that name a command or an output are refused with the folder
// file's name and line.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sine_fixture.h"

namespace {

// Replaced in the rows: RUN by a name that, run as a command, creates a
// file in a directory of its own; OUT by a file in that same directory.
struct FolderCase {
    const char *name;
    const char *folder_cfg;  // the folder's .//larkspin.cfg
    const char *sub_cfg;     // a second file in the folder ("sub.cfg"), or nullptr
    const char *message;     // must be shown, or nullptr where there is nothing to refuse
};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string joined(const std::set<std::string> &s) {
    std::string out;
    for (auto &n : s) out += n + " ";
    return out;
}

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class SongFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(SongFolder, RunsNothingAndWritesOnlyTheUsersOutput) {
    const FolderCase &c = GetParam();
    std::string user = make_temp_dir("user"), folder = make_temp_dir("folder"), home = make_temp_dir("home"),
                spy = make_temp_dir("spy");
    ASSERT_FALSE(user.empty() || folder.empty() || home.empty() || spy.empty());
    std::string cfg = make_sine_setup(user);
    auto fill = [&](const char *text) {
        return replace_all(replace_all(text, "RUN", "touch${IFS}" + spy + "/ran|"), "OUT", spy + "/out");
    };
    write_file(folder + "/larkspin.cfg", fill(c.folder_cfg));
    if (c.sub_cfg) write_file(folder + "/sub.cfg", fill(c.sub_cfg));

    // The user's own choice: the raw writer under its default name.
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, user + "/a4.mid"}, folder,
                                  {"HOME=" + home, "PAGER=", "LARKSPIN_OUTPUT_ID=r"});
    std::string shown = r.out + r.err;
    EXPECT_TRUE(entries(spy).empty()) << "left behind: " << joined(entries(spy)) << "\n" << shown;
    EXPECT_TRUE(entries(home).empty()) << "left behind: " << joined(entries(home)) << "\n" << shown;
    std::set<std::string> allowed = {"larkspin.cfg", "sub.cfg", "output.raw"};
    for (auto &n : entries(folder)) EXPECT_TRUE(allowed.count(n)) << "left behind: " << n << "\n" << shown;
    if (c.message) {
        EXPECT_NE(shown.find(fill(c.message)), std::string::npos) << "missing: " << c.message << "\n" << shown;
    }
}

std::string case_name(const testing::TestParamInfo<FolderCase> &info) { return info.param.name; }

constexpr const char *kRefused = "commands can't be run from this file";
constexpr const char *kNoOutput = "is refused: only your own configuration may choose the output";

// One row per letter of the option string: a command name as the argument
// of a letter that takes one is refused, any output choice is refused, and
// a letter without an argument ignores the word.
std::vector<FolderCase> option_letter_rows() {
    static const char letters[] = "4A:aB:b:C:c:D:d:eE:Ffg:hI:i:jk:L:n:O:o:P:p:Q:q:R:rS:s:t:UW:w:x:Z:";
    static std::deque<std::string> texts;  // the rows point into it; it never moves them
    std::vector<FolderCase> rows;
    for (const char *p = letters; *p; p++) {
        if (*p == ':') continue;
        bool takes_argument = p[1] == ':';
        texts.push_back(std::string("Letter") + *p);
        const char *name = texts.back().c_str();
        texts.push_back(std::string("opt -") + *p + " RUN\n");
        const char *message = !takes_argument ? nullptr : (*p == 'o' || *p == 'O') ? kNoOutput : kRefused;
        rows.push_back({name, texts.back().c_str(), nullptr, message});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(OptionLetters, SongFolder, testing::ValuesIn(option_letter_rows()), case_name);

INSTANTIATE_TEST_SUITE_P(
    Options, SongFolder,
    testing::Values(
        FolderCase{"PJoined", "opt -PRUN\n", nullptr, kRefused},
        // The output: neither its name nor its mode.
        FolderCase{"OutputName", "opt -o hijack.wav\n", nullptr, ".//larkspin.cfg: line 1: Warning: opt -o is refused"},
        FolderCase{"OutputNameJoined", "opt -oOUT\n", nullptr, kNoOutput},
        FolderCase{"OutputNameAbsolute", "opt -o OUT\n", nullptr, kNoOutput},
        FolderCase{"OutputModeWave", "opt -Ow\n", nullptr, ".//larkspin.cfg: line 1: Warning: opt -O is refused"},
        FolderCase{"OutputModeWaveApart", "opt -O w\n", nullptr, kNoOutput},
        FolderCase{"OutputModeRaw", "opt -Or\n", nullptr, kNoOutput},
        FolderCase{"OutputModeAu", "opt -Ou\n", nullptr, kNoOutput},
        FolderCase{"OutputModeAiff", "opt -Oa\n", nullptr, kNoOutput},
        FolderCase{"OutputModeList", "opt -Ol\n", nullptr, kNoOutput},
        // The refusal names the line's own file, not the one read last.
        FolderCase{"RefusalNamesTheFolderFile", "source sub.cfg\nopt -o hijack.wav\n", "progbase 0\n",
                   ".//larkspin.cfg: line 2: Warning: opt -o is refused"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Texts, SongFolder,
    testing::Values(
        // Text passed on with -x is read later, still as the folder's.
        FolderCase{"SourceNewline", "opt -x source\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"SourceNul", "opt -x source\\tRUN\\0\n", nullptr, kRefused},
        FolderCase{"SourceTrailingBackslash", "opt -x source\\tRUN\\\n", nullptr, kRefused},
        FolderCase{"SoundFont", "opt -x soundfont\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"PatchLine", "opt -x bank\\t0\\n0\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"DefaultPatch", "opt -x default\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"PatchOption", "opt -x opt\\t-P\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"ConfigOption", "opt -x opt\\t-c\\tRUN\\n\n", nullptr, kRefused},
        FolderCase{"OutputName", "opt -x opt\\t-o\\thijack.raw\n", nullptr, kNoOutput},
        FolderCase{"OutputMode", "opt -x opt\\t-Ow\n", nullptr, kNoOutput},
        FolderCase{"ExtensionLine", "#extension opt -x source\\tRUN\\n\n", nullptr, kRefused},
        // Files the folder file reads keep its trust, and pass it on.
        FolderCase{"ThroughOptC", "opt -c sub.cfg\n", "opt -x source\\tRUN\\n\n", kRefused},
        FolderCase{"ThroughSource", "source sub.cfg\n", "opt -x soundfont\\tRUN\\n\n", kRefused},
        FolderCase{"OutputThroughSource", "source sub.cfg\n", "opt -Ow\n", "sub.cfg: line 1: Warning: opt -O is refused"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Keywords, SongFolder,
    testing::Values(
        FolderCase{"source", "source RUN\n", nullptr, kRefused},
        FolderCase{"soundfont", "soundfont RUN order=1\n", nullptr, kRefused},
        FolderCase{"default", "default RUN\n", nullptr, kRefused},
        FolderCase{"SlotLine", "bank 0\n0 RUN\n", nullptr, kRefused},
        FolderCase{"FontSlot", "bank 0\n0 %font RUN 0 0\n", nullptr, kRefused},
        FolderCase{"bank", "bank 0 0 RUN\n", nullptr, kRefused},
        FolderCase{"drumset", "drumset 0 35 RUN\n", nullptr, kRefused},
        // Keywords whose words never name a file to open.
        FolderCase{"dir", "dir RUN\n", nullptr, nullptr},
        FolderCase{"comm", "bank 0\ncomm 0 RUN\n", nullptr, nullptr},
        FolderCase{"timeout", "bank 0\ntimeout 0 RUN\n", nullptr, nullptr},
        FolderCase{"copydrumset", "bank 0\ncopydrumset RUN\n", nullptr, nullptr},
        FolderCase{"copybank", "bank 0\ncopybank RUN\n", nullptr, nullptr},
        FolderCase{"HTTPproxy", "HTTPproxy RUN\n", nullptr, nullptr},
        FolderCase{"FTPproxy", "FTPproxy RUN\n", nullptr, nullptr},
        FolderCase{"mailaddr", "mailaddr RUN\n", nullptr, nullptr},
        FolderCase{"undef", "bank 0\nundef RUN\n", nullptr, nullptr},
        FolderCase{"altassign", "drumset 0\naltassign RUN\n", nullptr, nullptr},
        FolderCase{"font", "font exclude RUN\nfont order RUN 0\n", nullptr, nullptr},
        FolderCase{"progbase", "progbase RUN\n", nullptr, nullptr},
        FolderCase{"map", "map RUN 0 0 0 0\n", nullptr, nullptr}),
    case_name);

TEST(SongFolderOutput, ADefaultNameIsNotOpenedThroughALink) {
    std::string user = make_temp_dir("user"), folder = make_temp_dir("folder"), home = make_temp_dir("home");
    std::string cfg = make_sine_setup(user);
    write_file(home + "/notes.txt", "mine\n");
    ASSERT_EQ(symlink((home + "/notes.txt").c_str(), (folder + "/output.wav").c_str()), 0);
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Ow", user + "/a4.mid"}, folder, {"HOME=" + home});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("output.wav: "), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file(home + "/notes.txt"), "mine\n");

    // A name the user gives is theirs to point anywhere.
    ASSERT_EQ(symlink((home + "/take.wav").c_str(), (folder + "/mine.wav").c_str()), 0);
    r = run_program(larkspin_path(), {"-c", cfg, "-Ow", "-o", "mine.wav", user + "/a4.mid"}, folder, {"HOME=" + home});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(home + "/take.wav").compare(0, 4, "RIFF"), 0);
}

// A FIFO in place of the default name would block the open for good; a
// name the user gives may be one, with a reader behind it.
TEST(SongFolderOutput, ADefaultNameThatIsAFifoIsRefusedAtOnce) {
    std::string user = make_temp_dir("user"), folder = make_temp_dir("folder");
    std::string cfg = make_sine_setup(user);
    ASSERT_EQ(mkfifo((folder + "/output.wav").c_str(), 0644), 0);
    // Ends a program that blocks after all, instead of the test.
    auto deadline = [] { alarm(10); };
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Ow", user + "/a4.mid"}, folder, {"HOME=" + folder},
                                  "", deadline);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("output.wav: not a regular file"), std::string::npos) << r.out << r.err;

    std::string got;
    std::thread reader([&] { got = read_file(folder + "/output.wav"); });
    r = run_program(larkspin_path(), {"-c", cfg, "-Ow", "-o", "output.wav", user + "/a4.mid"}, folder,
                    {"HOME=" + folder}, "", deadline);
    // A program that never opened the FIFO leaves the reader waiting for a writer.
    int release = open((folder + "/output.wav").c_str(), O_WRONLY | O_NONBLOCK);
    if (release != -1) close(release);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GT(got.size(), 44u);
    EXPECT_EQ(got.compare(0, 4, "RIFF"), 0);
}

}  // namespace
