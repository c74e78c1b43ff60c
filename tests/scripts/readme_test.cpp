// The README's examples run as written, so they cannot go stale: every
// command of its ```sh blocks runs from a folder laid out as the project's (scripts,
// data and build/release), with a short song.mid and a SoundFont font.sf2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "script_fixture.h"

namespace {
TEST(Readme, EveryExampleRuns) {
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    const std::vector<std::string> examples = readme_examples();
    ASSERT_GE(examples.size(), 8u) << "the README's ```sh blocks were not found";
    std::string dir = make_temp_dir("readme");
    ASSERT_EQ(symlink((source_dir + "/scripts").c_str(), (dir + "/scripts").c_str()), 0);
    ASSERT_EQ(symlink((source_dir + "/data").c_str(), (dir + "/data").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/build").c_str(), 0755), 0);
    ASSERT_EQ(symlink(LARKSPIN_BINARY_DIR, (dir + "/build/release").c_str()), 0);
    ASSERT_EQ(symlink((std::string(LARKSPIN_TESTDATA) + "/sf2/TimGM6mb.sf2").c_str(), (dir + "/font.sf2").c_str()), 0);
    write_file(dir + "/song.mid", a4_song());
    const std::regex written("song\\.(wav|aiff|au|raw|pcm)");
    for (const std::string &example : examples) {
        ProgramResult r = run_program("/bin/sh", {"-c", example}, dir, {"LARKSPIN_PROGRAM=" + larkspin_path()});
        EXPECT_EQ(r.status, 0) << example << "\n" << r.err;
        // What an example says it writes is there, and more than a header.
        std::set<std::string> named;
        for (std::sregex_iterator m(example.begin(), example.end(), written), end; m != end; ++m) named.insert(m->str());
        for (const std::string &name : named) {
            const std::string file = dir + "/" + name;
            EXPECT_GT(read_file(file).size(), 54u) << example << ": " << name;
            unlink(file.c_str());
        }
    }
}
}  // namespace
