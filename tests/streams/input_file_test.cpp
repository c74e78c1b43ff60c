// The input-file layer: the search along the path and where it stops, its
// messages by noise mode, current_filename, and the tf_ functions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/message_log.h"
#include "common/temp_dir.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "streams/input_file.h"

namespace {
// Opens files below a temporary directory and judges the search by its log messages as well as by
// the returned handle. SetUp registers the file, directory and pipe modules, empties the global
// search path and moves into a new empty directory, so relative names meet no stray files;
// TearDown undoes the last two. Search tests create directories with dir(), put them on the path,
// call open_file with a noise mode and compare tried() with the expected order. Other tests read,
// seek and close handles over files, commands, memory and a hand-built stream.
struct InputFileTest : testing::Test {
    TempDir d;
    MessageCapture cap;
    std::string old_cwd;
    void SetUp() override {
        url_add_module(&URL_module_file);
        url_add_module(&URL_module_dir);
        url_add_module(&URL_module_pipe);
        // The path outlives a single test, and leftover entries would show up as extra names in
        // tried().
        clear_pathlist();
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        mkdir((d.path + "/cwd").c_str(), 0755);
        ASSERT_EQ(chdir((d.path + "/cwd").c_str()), 0);
    }
    void TearDown() override {
        clear_pathlist();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // Makes one level only, so a parent has to be created first, as with "a" before "a/x.mid".
    std::string dir(const std::string &name) {
        std::string p = d.path + "/" + name;
        mkdir(p.c_str(), 0755);
        return p;
    }
    // Cuts the 15 characters of the prefix off and keeps log order. Noise mode 0 logs no attempts,
    // so the result is then empty even though names were tried.
    std::vector<std::string> tried() {
        std::vector<std::string> v;
        for (auto &m : message_log())
            if (m.text.rfind("Trying to open ", 0) == 0) v.push_back(m.text.substr(15));
        return v;
    }
};

TEST_F(InputFileTest, SearchesAsGivenThenEachDirectoryNewestFirst) {
    std::string a = dir("a"), b = dir("b");
    d.file("b/x.pat", "patch");
    add_to_pathlist(a.data());
    add_to_pathlist(b.data());
    add_to_pathlist(a.data());  // already there: moved to the head
    char name[] = "x.pat";
    InputFile *tf = open_file(name, 0, 1);
    ASSERT_NE(tf, nullptr);
    // The given name comes first, then a, which the repeated add put ahead of b, then b, where the
    // file is. The search ends there, so the default ./ is not tried.
    EXPECT_EQ(tried(), (std::vector<std::string>{"x.pat", a + "/x.pat", b + "/x.pat"}));
    EXPECT_EQ(current_filename, b + "/x.pat");
    char buf[8] = {};
    // Seven single bytes are asked for and five exist, so the short count is returned; the zeroed
    // buffer supplies the end of the string.
    EXPECT_EQ(tf_read(buf, 1, 7, tf), 5);
    EXPECT_STREQ(buf, "patch");
    close_file(tf);
}

TEST_F(InputFileTest, ClearingFreesTheDirectoriesBehindTheDefaultOneMovedUp) {
    // The bytes a configuration fuzz run found: "dir a ./" then more, then
    // the list cleared.  The sanitizer build finds an entry left behind.
    std::string a = dir("a"), b = dir("b");
    add_to_pathlist(a.data());
    char here[] = "./";
    // This moves the default entry ahead of a, and b then goes ahead of both. Clearing has to drop
    // entries on either side of the default one and keep just that.
    add_to_pathlist(here);
    add_to_pathlist(b.data());
    clear_pathlist();
    char name[] = "none.pat";
    EXPECT_EQ(open_file(name, 0, 1), nullptr);
    EXPECT_EQ(tried(), (std::vector<std::string>{"none.pat", "./none.pat"}));
}

TEST_F(InputFileTest, NothingFoundReportsTheGivenNameAtNoise2) {
    std::string a = dir("a");
    add_to_pathlist(a.data());
    char name[] = "none.pat";
    EXPECT_EQ(open_file(name, 0, 2), nullptr);
    EXPECT_EQ(tried(), (std::vector<std::string>{"none.pat", a + "/none.pat", "./none.pat"}));
    // A search that finds nothing reports the name as given, not the last joined path tried.
    EXPECT_EQ(cap.texts(MSG_ERROR), (std::vector<std::string>{std::string("none.pat: ") + strerror(ENOENT)}));
    EXPECT_STREQ(current_filename, "");
}

// A mode with the message counts expected for a missing file. The cleared path leaves two
// attempts, the bare name and the one under ./, so modes 1 and 2 log two infos; only mode 2 adds
// the final error.
struct NoiseCase {
    int noise;
    size_t infos, errors;
};
class NoiseModes : public InputFileTest, public testing::WithParamInterface<NoiseCase> {};
TEST_P(NoiseModes, MissingFileMessages) {
    char name[] = "missing.mid";
    EXPECT_EQ(open_file(name, 0, GetParam().noise), nullptr);
    EXPECT_EQ(cap.texts(MSG_INFO).size(), GetParam().infos);
    EXPECT_EQ(cap.texts(MSG_ERROR).size(), GetParam().errors);
    EXPECT_EQ(open_file_noise_mode, GetParam().noise);
}
INSTANTIATE_TEST_SUITE_P(Table, NoiseModes,
                         testing::Values(NoiseCase{0, 0, 0}, NoiseCase{1, 2, 0}, NoiseCase{2, 2, 1}));

TEST_F(InputFileTest, OtherErrorsStopTheSearchWithTheirText) {
    std::string a = dir("a"), b = dir("b");
    dir("a/x.mid");  // a directory where a file is expected
    d.file("b/x.mid", "found");
    add_to_pathlist(b.data());
    // Added last, so searched first: the directory a/x.mid is met before the readable file in b.
    add_to_pathlist(a.data());
    char name[] = "x.mid";
    EXPECT_EQ(open_file(name, 0, 1), nullptr);
    // Noise 1 is silent about a missing file, but an error of another kind is still reported, with
    // the joined path it occurred on.
    EXPECT_EQ(cap.texts(MSG_ERROR), (std::vector<std::string>{a + "/x.mid: " + strerror(EISDIR)}));
    EXPECT_EQ(tried().size(), 2u);  // b never tried
    // Emptied so that the check below sees the messages of the noise 0 call alone.
    message_log().clear();
    EXPECT_EQ(open_file(name, 0, 0), nullptr);
    EXPECT_TRUE(message_log().empty());
}

TEST_F(InputFileTest, PermissionDeniedStopsTheSearch) {
    std::string a = dir("a"), b = dir("b");
    d.file("a/x.mid", "locked");
    d.file("b/x.mid", "open");
    // With mode 0700 only the owner may enter, which shuts out the child below once it has given
    // up root.
    chmod(a.c_str(), 0700);
    add_to_pathlist(b.data());
    add_to_pathlist(a.data());
    if (geteuid() == 0) {
        // Root passes every permission test: check as an unprivileged user.
        pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            // The group has to change first, because after setuid the process no longer has the
            // right to do it. Exit code 3 tells this failure from a wrong result, which is 1.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            char name[] = "x.mid";
            InputFile *tf = open_file(name, 0, 1);
            bool ok = tf == nullptr && cap.texts(MSG_ERROR).size() == 1 &&
                      cap.texts(MSG_ERROR)[0] == a + "/x.mid: " + strerror(EACCES);
            // _exit skips the exit handlers and stream flushing that the child inherited from the
            // test program.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        // Without root, mode 0 keeps even the owner out, so no second user is needed.
        chmod(a.c_str(), 0);
        char name[] = "x.mid";
        EXPECT_EQ(open_file(name, 0, 1), nullptr);
        EXPECT_EQ(cap.texts(MSG_ERROR), (std::vector<std::string>{a + "/x.mid: " + strerror(EACCES)}));
        // Access is given back, or the file inside could not be removed later.
        chmod(a.c_str(), 0755);
    }
}

struct JoinCase {
    const char *dir;
    const char *name;
    const char *joined;
};
class JoinRule : public InputFileTest, public testing::WithParamInterface<JoinCase> {};
TEST_P(JoinRule, DirectoryAndNameJoin) {
    std::string dirname = GetParam().dir;
    add_to_pathlist(dirname.data());
    std::string name = GetParam().name;
    EXPECT_EQ(open_file(name.data(), 0, 1), nullptr);
    std::vector<std::string> t = tried();
    // Guards the index below. The first attempt is the bare name, the second the name joined to
    // the directory just added.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[1], GetParam().joined);
}
// A slash is put between the parts unless the directory is empty or ends in / or #, or the name
// starts with #. So /no/such and a.mid give /no/such/a.mid, while /no/arc and #m.mid join
// directly.
INSTANTIATE_TEST_SUITE_P(Table, JoinRule,
                         testing::Values(JoinCase{"x.tar#", "a.mid", "x.tar#a.mid"},
                                         JoinCase{"/no/such", "a.mid", "/no/such/a.mid"},
                                         JoinCase{"/no/such/", "a.mid", "/no/such/a.mid"},
                                         JoinCase{"/no/arc", "#m.mid", "/no/arc#m.mid"},
                                         JoinCase{"", "a.mid", "a.mid"}));

struct OnceCase {
    const char *name;
};
class TriedOnce : public InputFileTest, public testing::WithParamInterface<OnceCase> {};
TEST_P(TriedOnce, AbsoluteAndUrlNamesAreNotSearched) {
    std::string a = dir("a");
    add_to_pathlist(a.data());
    std::string name = GetParam().name;
    EXPECT_EQ(open_file(name.data(), 0, 1), nullptr);
    EXPECT_EQ(tried().size(), 1u) << name;
}
// A leading slash or a prefix such as file: makes a name complete, so the directory on the path
// must not be put before it.
INSTANTIATE_TEST_SUITE_P(Table, TriedOnce,
                         testing::Values(OnceCase{"/no/such.mid"}, OnceCase{"file:no.mid"},
                                         OnceCase{"mime:no.mid"}));

TEST_F(InputFileTest, NamelessFileAndHomeShortenedCurrentName) {
    char empty[] = "";
    EXPECT_EQ(open_file(empty, 0, 1), nullptr);
    EXPECT_EQ(open_file(nullptr, 0, 1), nullptr);
    EXPECT_EQ(cap.texts(MSG_ERROR),
              (std::vector<std::string>{"Attempted to open nameless file.", "Attempted to open nameless file."}));

    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string saved = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", d.path.c_str(), 1);
    std::string p = d.file("home.mid", "h");
    InputFile *tf = open_file(p.data(), 0, 0);
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(current_filename, "~/home.mid");
    close_file(tf);
    setenv("HOME", saved.c_str(), 1);
}

TEST_F(InputFileTest, LongJoinedNameIsTriedWholeAndShownCut) {
    std::string deep = d.path;
    // Each step adds 101 characters, a slash and a 100-character name, and creates that level
    // before the next. Single names stay short while the whole path passes 1100.
    while (deep.size() < 1100) {
        deep += "/" + std::string(100, 'd');
        mkdir(deep.c_str(), 0755);
    }
    std::string p = deep + "/long.mid";
    FILE *f = fopen(p.c_str(), "wb");
    fputs("long", f);
    fclose(f);
    add_to_pathlist(deep.data());
    char name[] = "long.mid";
    InputFile *tf = open_file(name, 0, 0);
    ASSERT_NE(tf, nullptr);
    // The full path was opened, yet the name kept for display stops at 1023 characters and is a
    // plain prefix of it.
    EXPECT_EQ(strlen(current_filename), 1023u);
    EXPECT_EQ(p.compare(0, 1023, current_filename), 0);
    close_file(tf);
}

TEST_F(InputFileTest, TfFunctionsAndTheirWarnings) {
    std::string p = d.file("data", "0123456789abcdef");
    InputFile *tf = open_file(p.data(), 0, 0);
    ASSERT_NE(tf, nullptr);
    char b[16];
    EXPECT_EQ(tf_read(b, 4, 2, tf), 2);
    EXPECT_EQ(tf_read(b, 5, 2, tf), 1);  // 8 bytes left: one whole item of 10
    EXPECT_EQ(tf_read(b, 4, 1, tf), 0);
    // The 3 bytes that made no whole item were used up without being counted, so nothing is left
    // even for single-byte reads.
    EXPECT_EQ(tf_read(b, 1, 4, tf), 0);
    EXPECT_EQ(tf_seek(tf, 2, SEEK_SET), 0);
    skip(tf, 3);
    EXPECT_EQ(tf_tell(tf), 5);
    EXPECT_EQ(tf_getc(tf), '5');
    // From position 6 the text runs to the end of the file with no newline, so the end of the data
    // closes the line.
    EXPECT_STREQ(tf_gets(b, sizeof b, tf), "6789abcdef");
    EXPECT_EQ(tf_seek(tf, -100, SEEK_SET), -1);
    EXPECT_EQ(cap.texts(MSG_WARNING), (std::vector<std::string>{"Warning: Can't seek file position"}));
    // Closing must keep errno, so that a caller can close first and report an earlier error
    // afterwards.
    errno = EDOM;
    close_file(tf);
    EXPECT_EQ(errno, EDOM);

    // A command's output: no tell (the count read stands in), no seek back.
    std::string cmd = "printf 'abcdef' |";
    tf = open_file(cmd.data(), 0, 0);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf_read(b, 1, 3, tf), 3);
    EXPECT_EQ(tf_tell(tf), 3);
    EXPECT_EQ(tf_seek(tf, 0, SEEK_SET), -1);
    close_file(tf);
}

long fixed_read(UrlStream *, void *buff, long n) {
    memset(buff, 'r', static_cast<size_t>(n));
    return n;
}
long failing_tell(UrlStream *) { return -1; }
void free_close(UrlStream *u) { free(u); }

TEST_F(InputFileTest, FailedTellWarnsAndGivesTheCount) {
    auto *tf = static_cast<InputFile *>(malloc(sizeof(InputFile)));
    tf->url = alloc_url(sizeof(UrlStream));
    tf->url->url_read = fixed_read;
    tf->url->url_tell = failing_tell;
    tf->url->url_close = free_close;
    tf->tmpname = nullptr;
    char b[7];
    // One item of 7 bytes is read and the stream's own tell gives -1, so the 7 expected next shows
    // that the fallback counts bytes, not items.
    EXPECT_EQ(tf_read(b, 7, 1, tf), 1);
    EXPECT_EQ(tf_tell(tf), 7);
    EXPECT_EQ(cap.texts(MSG_WARNING), (std::vector<std::string>{"Warning: Can't get current file position"}));
    close_file(tf);
}

TEST_F(InputFileTest, NamesFromDataNeverRunCommands) {
    // This file exists only if the touch command ran, so its absence proves that nothing was
    // executed.
    std::string mark = d.path + "/ran";
    std::string cmd = "touch " + mark + " |";
    EXPECT_EQ(open_file_nocmd(cmd.data(), 0, 0), nullptr);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
    EXPECT_EQ(URL_module_pipe.type, URL_pipe_t);  // enabled again after the call

    // A member of an existing archive that fails to open is not a command.
    std::string arc = d.file("songs.tar", "not really a tar");
    // The string ends in | as a command does, and a shell would run the touch after the semicolon.
    // The existing archive before # is what makes it a member name.
    std::string member = arc + "#x; touch " + mark + " |";
    EXPECT_EQ(open_file(member.data(), 0, 0), nullptr);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);

    // The user's own command still runs.
    InputFile *tf = open_file(cmd.data(), 0, 0);
    ASSERT_NE(tf, nullptr);
    close_file(tf);
    // Looked for only after closing, because the command runs in its own process and may still be
    // busy when open_file returns.
    EXPECT_EQ(access(mark.c_str(), F_OK), 0);
}

TEST_F(InputFileTest, MemoryHandleDoesNotFreeTheBlock) {
    char mem[] = "in memory";
    InputFile *tf = open_with_mem(mem, 9, 2);
    ASSERT_NE(tf, nullptr);
    char b[16] = {};
    // Sixteen bytes are asked for, but the handle ends at the given length 9, which leaves out the
    // terminating null.
    EXPECT_EQ(tf_read(b, 1, 16, tf), 9);
    close_file(tf);
    // The block is a local array, so its contents must still be intact and owned by the test after
    // the handle is closed.
    EXPECT_STREQ(mem, "in memory");
}
}  // namespace
