// Playlist expansion of the song list: line ends, nesting, the loop limit,
// lines that would run commands, overlong lines and the extension rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/message_log.h"
#include "common/temp_dir.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "streams/playlist.h"

namespace {
// Writes small playlists to a temporary directory, expands argument lists through them, and
// compares the flat result and the logged messages. expand() does the round trip for all tests: it
// builds the argv array, calls one of the two expansion functions, copies the result and frees it.
// MessageCapture collects the messages, and count() searches them by type and text. The stream
// kinds are registered before each test, because lists are opened through them, and the pipe kind
// is among them so that a command line really could run.
struct PlaylistTest : testing::Test {
    TempDir d;
    MessageCapture cap;
    void SetUp() override {
        url_add_module(&URL_module_file);
        url_add_module(&URL_module_dir);
        url_add_module(&URL_module_pipe);
    }
    // Expands the names and frees the result.
    std::vector<std::string> expand(std::vector<std::string> names, bool archives = false) {
        std::vector<char *> argv;
        // The pointers lead into the strings of names, which was passed by value so that they are
        // writable and outlive the call.
        for (auto &n : names) argv.push_back(n.data());
        int n = static_cast<int>(argv.size());
        // n goes in as the number of names and comes back as the number in the result.
        char **out = archives ? expand_file_archives(argv.data(), &n) : expand_file_lists(argv.data(), &n);
        std::vector<std::string> v;
        // An empty result is NULL with a count of 0, not an array holding just the end mark.
        if (out == nullptr) {
            EXPECT_EQ(n, 0);
            return v;
        }
        for (int i = 0; i < n; i++) v.push_back(out[i]);
        EXPECT_EQ(out[n], nullptr);
        free(out[0]);  // both results come from make_string_array
        free(out);
        return v;
    }
    size_t count(int type, const std::string &part) {
        size_t c = 0;
        for (auto &t : cap.texts(type)) c += t.find(part) != std::string::npos;
        return c;
    }
};

TEST_F(PlaylistTest, LinesReplaceTheListInPlace) {
    // The list mixes both line ends, has two empty lines and no newline after the last name. The
    // names take the place of "@list" between a.mid and b.mid.
    std::string list = d.file("list", "x.mid\r\n\r\n\ny.mid\r\nz.mid");
    EXPECT_EQ(expand({"a.mid", "@" + list, "b.mid"}),
              (std::vector<std::string>{"a.mid", "x.mid", "y.mid", "z.mid", "b.mid"}));
}

TEST_F(PlaylistTest, NestedListsByExtension) {
    std::string inner = d.file("inner.pls", "deep.mid\n");
    std::string outer = d.file("outer.m3u", "first.mid\n" + inner + "\nlast.mid\n");
    EXPECT_EQ(expand({outer}), (std::vector<std::string>{"first.mid", "deep.mid", "last.mid"}));
}

// The list names itself before x.mid, so each level goes deeper first and adds its x.mid on the
// way back. Fifteen levels are read and the next is refused, giving 15 x.mid for each mention of
// p. The second mention runs into the limit again but adds no second message.
TEST_F(PlaylistTest, SelfIncludingListStopsAtTheDepthLimitOnce) {
    std::string p = d.path + "/p.m3u";
    d.file("p.m3u", p + "\nx.mid\n");
    std::vector<std::string> got = expand({"before.mid", p, "after.mid", p});
    std::vector<std::string> want{"before.mid"};
    for (int i = 0; i < 15; i++) want.push_back("x.mid");
    want.push_back("after.mid");
    for (int i = 0; i < 15; i++) want.push_back("x.mid");
    EXPECT_EQ(got, want);
    EXPECT_EQ(cap.texts(MSG_ERROR), (std::vector<std::string>{"Probable loop in playlist files"}));
    // A new top-level call reports again.
    expand({p});
    EXPECT_EQ(cap.texts(MSG_ERROR).size(), 2u);
}

// Blanks or a carriage return after the bar do not hide a command, nor does a leading @: these are
// the three warnings. A bar in the middle of a line is part of a name.
TEST_F(PlaylistTest, CommandLinesAreDroppedNeverRun) {
    std::string mark = d.path + "/ran";
    std::string list = d.file("cmds.m3u", "touch " + mark + " |\nok.mid\ntouch " + mark + "|   \r\n@touch " + mark +
                                              " |\nnot|a command\n");
    EXPECT_EQ(expand({list}), (std::vector<std::string>{"ok.mid", "not|a command"}));
    // The file would exist if one of the touch commands had run.
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
    EXPECT_EQ(count(MSG_WARNING, "would run a command"), 3u);
}

TEST_F(PlaylistTest, OverlongLineIsOneNameAndTheRestIsDropped) {
    std::string longname(300, 'a');
    std::string exact(255, 'e');
    std::string list = d.file("long.m3u", longname + ".mid\nnext.mid\n" + exact + "\r\nafter.mid");
    EXPECT_EQ(expand({list}), (std::vector<std::string>{std::string(255, 'a'), "next.mid", exact, "after.mid"}));
    EXPECT_EQ(count(MSG_WARNING, "longer than 255 bytes"), 1u);
}

struct ExtCase {
    const char *name;
    bool kept;  // not a playlist: kept as it is
};
class ExtensionRule : public PlaylistTest, public testing::WithParamInterface<ExtCase> {};
// The extension may be all lower or all upper case but not mixed, so x.Pls is kept. Shortened ones
// such as "x.", "x.m" and "x.pl" count as playlists, longer ones do not, and a dot in a directory
// name does not matter.
TEST_P(ExtensionRule, PlaylistNamesAreReplacedOthersKept) {
    // None of the playlists exists, so a playlist contributes nothing.
    std::string name = std::string("/nonexistent-dir/") + GetParam().name;
    std::vector<std::string> got = expand({name});
    EXPECT_EQ(!got.empty(), GetParam().kept) << name;
}
INSTANTIATE_TEST_SUITE_P(Table, ExtensionRule,
                         testing::Values(ExtCase{"x.m3u", false}, ExtCase{"x.PLS", false}, ExtCase{"x.asx", false},
                                         ExtCase{"x.", false}, ExtCase{"x.m", false}, ExtCase{"x.pl", false},
                                         ExtCase{"x.as", false}, ExtCase{"x.Pls", true}, ExtCase{"x.mid", true},
                                         ExtCase{"x.m3ux", true}, ExtCase{"noext", true},
                                         ExtCase{"a.m3u/b", true}));

TEST_F(PlaylistTest, MissingListIsLeftOutAndEmptyResultIsNull) {
    EXPECT_TRUE(expand({"@/no/such/list"}).empty());
    EXPECT_TRUE(expand({}, true).empty());
    EXPECT_TRUE(expand({"@/no/such/list"}, true).empty());
}

// With archives on, playlists are still expanded first, and names that are no archives pass
// through unchanged.
TEST_F(PlaylistTest, ArchiveExpansionKeepsTheFlatList) {
    std::string list = d.file("l.m3u", "x.mid\ny.mid\n");
    EXPECT_EQ(expand({"a.mid", list}, true), (std::vector<std::string>{"a.mid", "x.mid", "y.mid"}));
}
}  // namespace
