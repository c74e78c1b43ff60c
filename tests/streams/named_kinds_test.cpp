// The kinds chosen by name: directory listings (with their cache) and
// command pipes (shell form and argument-list form).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "streams/url.h"
#include "streams/url_dir.h"
#include "streams/url_mem.h"
#include "streams/url_pipe.h"

namespace {
// Opens directory listings and command pipes directly through their own open functions, without
// the dispatch by name, and reads them with the generic url_ calls. A listing delivers one name
// per url_gets, without a newline, and names_of() collects them until NULL. The directory tests
// run inside a fresh directory with relative names, and set modification times by hand because
// these decide whether a cached listing is used again. The pipe tests cover the shell form, the
// argument-list form, and the errors each reports at open.
std::vector<std::string> names_of(UrlStream *u) {
    std::vector<std::string> v;
    char b[512];
    while (url_gets(u, b, sizeof b)) v.push_back(b);
    return v;
}

// The open function takes a writable char pointer, hence the copy of the name. The names are
// sorted because a directory gives them in no fixed order.
std::vector<std::string> list(const std::string &dir) {
    std::string n = dir;
    UrlStream *u = url_dir_open(n.data());
    EXPECT_NE(u, nullptr) << dir;
    if (u == nullptr) return {};
    std::vector<std::string> v = names_of(u);
    url_close(u);
    std::sort(v.begin(), v.end());
    return v;
}

// Both times get the same value. Call it after the last change to the directory, since adding a
// file moves its modification time to the present.
void set_mtime(const std::string &path, time_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// The working directory belongs to the whole process, so SetUp saves it and TearDown goes back,
// which happens before the member d is destroyed.
struct DirTest : testing::Test {
    TempDir d;
    std::string old_cwd;
    void SetUp() override {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(d.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }
};

struct DirNameCase {
    const char *name;
    const char *dirname;
};
class DirNames : public DirTest, public testing::WithParamInterface<DirNameCase> {};
// The prefix counts in either case and trailing slashes are cut, so "dir:music///" lists "music".
// An empty rest becomes ".", but "///" keeps one slash and stays the root.
TEST_P(DirNames, NameGivesTheDirectoryListed) {
    mkdir("music", 0755);
    std::string n = GetParam().name;
    UrlStream *u = url_dir_open(n.data());
    ASSERT_NE(u, nullptr) << n;
    EXPECT_EQ(u->type, URL_dir_t);
    EXPECT_STREQ(url_dir_name(u), GetParam().dirname);
    url_close(u);
}
INSTANTIATE_TEST_SUITE_P(Table, DirNames,
                         testing::Values(DirNameCase{"dir:", "."}, DirNameCase{"", "."},
                                         DirNameCase{"dir:music///", "music"}, DirNameCase{"DIR:music", "music"},
                                         DirNameCase{"music/", "music"}, DirNameCase{"///", "/"}));

TEST_F(DirTest, NullNameListsTheCurrentDirectory) {
    UrlStream *u = url_dir_open(nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(url_dir_name(u), ".");
    url_close(u);
    char mem[] = "m";
    UrlStream *m = url_mem_open(mem, 1, 0);
    // Asked of a stream of another kind, url_dir_name answers NULL.
    EXPECT_EQ(url_dir_name(m), nullptr);
    url_close(m);
}

// A buffer of 4 holds three characters and the terminator, so "a.mid" arrives as "a.m" and "id".
// The next name starts a new piece even when the last piece was short.
TEST_F(DirTest, ShortBuffersGiveNamesInPieces) {
    mkdir("l", 0755);
    d.file("l/a.mid", "");
    d.file("l/b.mid", "");
    char name[] = "l";
    UrlStream *whole = url_dir_open(name);
    std::vector<std::string> names = names_of(whole);
    url_close(whole);
    std::vector<std::string> want;
    for (const std::string &n : names)
        for (size_t i = 0; i < n.size(); i += 3) want.push_back(n.substr(i, 3));
    UrlStream *u = url_dir_open(name);  // same cached listing, same order
    std::vector<std::string> got;
    char b[4];
    long delivered = 0;
    while (url_gets(u, b, 4)) {
        got.push_back(b);
        delivered += static_cast<long>(strlen(b));
    }
    EXPECT_EQ(got, want);
    // The position counts the bytes of the names alone, without terminators: 1 + 2 + 5 + 5 = 13
    // here.
    EXPECT_EQ(url_tell(u), delivered);
    EXPECT_EQ(url_gets(u, b, 4), nullptr);
    url_close(u);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{".", "..", "a.mid", "b.mid"}));
}

// Byte reads run the names together with nothing between them: ".", ".." and "x" give four bytes,
// sorted here because their order is not fixed.
TEST_F(DirTest, BytewiseReadsDeliverEveryByte) {
    mkdir("one", 0755);
    d.file("one/x", "");
    char name[] = "one";
    UrlStream *u = url_dir_open(name);
    std::string all;
    for (int c; (c = url_fgetc(u)) != -1;) all += static_cast<char>(c);
    std::string sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "...x");
    // A buffer of one byte has no room for a character, yet at the end the answer is NULL and not
    // an empty string.
    char b[1];
    EXPECT_EQ(url_gets(u, b, 1), nullptr);  // at the end
    url_close(u);
}

// Adding new.mid changes the directory, but setting the old time back hides that, so the second
// listing is still the cached one. Only the new time makes the third call read the directory
// again.
TEST_F(DirTest, CacheServesUnchangedDirectoriesAndRereadsChangedOnes) {
    mkdir("c", 0755);
    d.file("c/old.mid", "");
    set_mtime("c", 1000000);
    EXPECT_EQ(list("c"), (std::vector<std::string>{".", "..", "old.mid"}));
    d.file("c/new.mid", "");
    set_mtime("c", 1000000);  // same time: served from the cache
    EXPECT_EQ(list("c"), (std::vector<std::string>{".", "..", "old.mid"}));
    set_mtime("c", 2000000);
    EXPECT_EQ(list("c"), (std::vector<std::string>{".", "..", "new.mid", "old.mid"}));
}

// The second open replaces the cached listing while the first stream is still halfway through it,
// so the first must not lose the names it walks over.
TEST_F(DirTest, StreamKeepsItsListingWhenTheDirectoryIsReread) {
    mkdir("w", 0755);
    for (int i = 0; i < 20; i++) d.file("w/f" + std::to_string(i), "");
    set_mtime("w", 3000000);
    char name[] = "w";
    UrlStream *walking = url_dir_open(name);
    char b[64];
    ASSERT_NE(url_gets(walking, b, sizeof b), nullptr);
    d.file("w/late", "");
    set_mtime("w", 4000000);
    UrlStream *fresh = url_dir_open(name);  // reads the listing again
    std::vector<std::string> rest = names_of(walking);
    // The 20 files with "." and ".." make 22 names; the fresh stream below has "late" as well, so
    // 23.
    EXPECT_EQ(rest.size(), 21u);  // 22 old names, one already read
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "late"), 0);
    EXPECT_EQ(names_of(fresh).size(), 23u);
    url_close(walking);
    url_close(fresh);
}

struct DirErrCase {
    const char *name;
    int err;
};
class DirErrors : public DirTest, public testing::WithParamInterface<DirErrCase> {};
// errno is cleared first so that a value left from earlier cannot pass for the cause. For these
// system errors url_errno carries the same number.
TEST_P(DirErrors, OpenFailsWithTheCause) {
    d.file("plain", "x");
    std::string n = GetParam().name;
    errno = 0;
    EXPECT_EQ(url_dir_open(n.data()), nullptr);
    EXPECT_EQ(errno, GetParam().err);
    EXPECT_EQ(url_errno, GetParam().err);
}
INSTANTIATE_TEST_SUITE_P(Table, DirErrors,
                         testing::Values(DirErrCase{"plain/", ENOTDIR}, DirErrCase{"dir:missing", ENOENT}));

// The bar and the blanks after it are cut before the shell gets the command. After the line and
// the 'w', a read of 16 gets the 4 bytes "orld", then 0 for the end.
TEST(PipeKind, ReadsARealCommand) {
    char cmd[] = "printf 'hello\\nworld' |  ";
    UrlStream *u = url_pipe_open(cmd);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, URL_pipe_t);
    // A pipe cannot move, so it leaves these two empty and the generic functions have to manage
    // without them.
    EXPECT_EQ(u->url_seek, nullptr);
    EXPECT_EQ(u->url_tell, nullptr);
    char b[16];
    EXPECT_STREQ(url_gets(u, b, sizeof b), "hello\n");
    EXPECT_EQ(url_fgetc(u), 'w');
    EXPECT_EQ(url_read(u, b, sizeof b), 4);
    EXPECT_EQ(url_read(u, b, sizeof b), 0);
    // An arbitrary value that closing must leave alone, although it has to wait for the command.
    errno = EXDEV;
    url_close(u);
    EXPECT_EQ(errno, EXDEV);
}

TEST(PipeKind, NameWithoutBarRunsAsItIs) {
    char cmd[] = "printf plain";
    UrlStream *u = url_pipe_open(cmd);
    ASSERT_NE(u, nullptr);
    char b[16] = {};
    // Reading at most 15 bytes leaves the last zero of the buffer as terminator.
    EXPECT_EQ(url_nread(u, b, 15), 5);
    EXPECT_STREQ(b, "plain");
    url_close(u);
}

struct PipeErrCase {
    std::string name;
    int err, url_err;
};
class PipeErrors : public testing::TestWithParam<PipeErrCase> {};
// A bar with nothing but blanks before it is no command. The two codes differ here: errno gets a
// system value and url_errno the stream layer's own. The long name has 5 + 5200 + 2 = 5207 bytes
// and is refused whole.
TEST_P(PipeErrors, RefusedWithTheCode) {
    std::string n = GetParam().name;
    errno = 0;
    EXPECT_EQ(url_pipe_open(n.data()), nullptr);
    EXPECT_EQ(errno, GetParam().err);
    EXPECT_EQ(url_errno, GetParam().url_err);
}
INSTANTIATE_TEST_SUITE_P(Table, PipeErrors,
                         testing::Values(PipeErrCase{"   |", ENOENT, URLERR_IURLF}, PipeErrCase{"|", ENOENT, URLERR_IURLF},
                                         // cut to fit, it would run another command
                                         PipeErrCase{"echo " + std::string(5200, 'x') + " |", ENAMETOOLONG,
                                                     URLERR_URLTOOLONG}));

// No shell sees the arguments, so the semicolon, $HOME and the bar reach printf as plain text
// inside the brackets. The list must end with a null pointer.
TEST(PipeKind, ArgumentListReachesTheProgramUnchanged) {
    char prog[] = "printf", fmt[] = "[%s]", arg[] = "a b; echo $HOME | cat";
    char *argv[] = {prog, fmt, arg, nullptr};
    UrlStream *u = url_pipe_exec_open(argv);
    ASSERT_NE(u, nullptr);
    char b[64] = {};
    url_nread(u, b, sizeof b - 1);
    EXPECT_STREQ(b, "[a b; echo $HOME | cat]");
    url_close(u);
    char missing[] = "no-such-program-here";
    char *argv2[] = {missing, nullptr};
    errno = 0;
    // A program that does not exist is reported by the open itself, not by a stream that turns out
    // empty.
    EXPECT_EQ(url_pipe_exec_open(argv2), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
}  // namespace
