// The stream core: dispatch by name, read limits on every read function,
// exact reads over short and interrupted reads, seek emulation, lines,
// read-all, error texts and the "~" expansion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streams/url.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "test_kind.h"

namespace {
// Drives the generic stream functions from two sides. Names go through the registered kinds to see
// which one takes them and what error a refusal leaves. Reading, limits, seeking and line handling
// run on the kind from test_kind.h, which offers only the operations its options switch on, so the
// fallbacks get used. Its counter of bytes handed out is compared with the stream's own nread. The
// module list and HOME belong to the whole process, so tests that change them put them back or
// switch their module off. Registering the same modules in test after test is allowed.
void register_kinds() {
    url_add_module(&URL_module_file);
    url_add_module(&URL_module_dir);
    url_add_module(&URL_module_pipe);
}

struct DispatchCase {
    const char *name;
    int type;
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

// A bar counts only at the end, with or without blanks after it, so "a|b" is a file. "a:b/c" is a
// file name too, but a colon followed by a slash, as in "c:/a.mid", is taken by no kind and gives
// -1.
TEST_P(Dispatch, FirstAcceptingKindTakesTheName) {
    register_kinds();
    const DispatchCase &c = GetParam();
    std::string n(c.name);
    EXPECT_EQ(url_check_type(n.data()), c.type) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Dispatch,
                         testing::Values(DispatchCase{"cat x |", URL_pipe_t}, DispatchCase{"x |  ", URL_pipe_t},
                                         DispatchCase{"a|b", URL_file_t}, DispatchCase{"dir:", URL_dir_t},
                                         DispatchCase{"DIR:music", URL_dir_t}, DispatchCase{"music/", URL_dir_t},
                                         DispatchCase{"a.mid", URL_file_t}, DispatchCase{"/abs/a.mid", URL_file_t},
                                         DispatchCase{"FILE:a.mid", URL_file_t}, DispatchCase{"a:b/c", URL_file_t},
                                         DispatchCase{"http://host/a.mid", -1}, DispatchCase{"c:/a.mid", -1}));

// The refusal leaves two codes: url_errno says that no kind knows the name, and errno gets a plain
// system value for callers that look only there.
TEST(Dispatch, NameNoKindServesFailsWithUnknownUrl) {
    register_kinds();
    char name[] = "http://host/a.mid";
    errno = 0;
    EXPECT_EQ(url_open(name), nullptr);
    EXPECT_EQ(url_errno, URLERR_NOURL);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Dispatch, DisabledModuleIsPassedOver) {
    register_kinds();
    char name[] = "ls |";
    // Type 0 switches a module off while it stays in the list. The type is set back below because
    // other tests use the same global module.
    URL_module_pipe.type = 0;
    // The file kind accepts "ls |" as well, so the result above depends on the pipe kind being
    // asked before it.
    EXPECT_EQ(url_check_type(name), URL_file_t);  // then only a file of that name
    URL_module_pipe.type = URL_pipe_t;
    EXPECT_EQ(url_check_type(name), URL_pipe_t);
}

struct OpenErrCase {
    const char *name;
    int err, url_err;
};
class OpenErrors : public testing::TestWithParam<OpenErrCase> {};
// When the system gives the cause, both variables hold the same number. When the stream layer
// refuses the name itself, as for "  |", url_errno has its own code and errno is ENOENT.
TEST_P(OpenErrors, EachKindGivesItsCause) {
    register_kinds();
    std::string n = GetParam().name;
    errno = 0;
    EXPECT_EQ(url_open(n.data()), nullptr) << n;
    EXPECT_EQ(errno, GetParam().err) << n;
    EXPECT_EQ(url_errno, GetParam().url_err) << n;
}
INSTANTIATE_TEST_SUITE_P(Table, OpenErrors,
                         testing::Values(OpenErrCase{"  |", ENOENT, URLERR_IURLF},
                                         OpenErrCase{"dir:/no/such/dir", ENOENT, ENOENT},
                                         OpenErrCase{"/no/such/a.mid", ENOENT, ENOENT},
                                         OpenErrCase{"/tmp", EISDIR, EISDIR}, OpenErrCase{"file:", ENOENT, ENOENT},
                                         OpenErrCase{"http://host/a.mid", ENOENT, URLERR_NOURL}));

// One name for each of the pipe, directory and file kinds; the opened stream must have the type
// that the check alone predicts.
TEST(Dispatch, EachKindOpensItsName) {
    register_kinds();
    for (std::string n : {"printf x |", "/tmp/", "/dev/null"}) {
        UrlStream *u = url_open(n.data());
        ASSERT_NE(u, nullptr) << n;
        EXPECT_EQ(u->type, url_check_type(n.data())) << n;
        url_close(u);
    }
}

int init_calls = 0;
// Fails on the first call and succeeds from the second on.
int counting_init() { return ++init_calls == 1 ? -1 : 0; }
int accept_probe(char *name) { return strncmp(name, "probe:", 6) == 0; }
// The stream keeps pointers to these three objects and not copies, so they are static and outlive
// the call.
UrlStream *open_probe(char *) {
    static std::string data = "probe";
    static TestKindOptions opt;
    static int reads;
    return open_test_kind(&data, &opt, &reads);
}

TEST(Dispatch, InitRunsUntilItSucceedsThenNeverAgain) {
    // Static because the module stays linked in the list after the test has ended.
    static UrlModule probe = {60, accept_probe, counting_init, open_probe, nullptr};
    url_add_module(&probe);
    url_add_module(&probe);  // twice: must not link the module to itself
    char name[] = "probe:x";
    EXPECT_EQ(url_open(name), nullptr);  // init refused
    UrlStream *u = url_open(name);
    ASSERT_NE(u, nullptr);
    // Success replaces the init function by one that does nothing, which is how later opens avoid
    // running it again. A failure leaves it in place, so the second open could try once more.
    EXPECT_EQ(probe.url_init, url_init_nop);
    url_close(u);
    EXPECT_EQ(init_calls, 2);
    // Takes the probe out of use for the tests that follow.
    probe.type = 0;
}

// Each read function, on a kind with and without its own fgetc: with the
// limit 10 and 8 bytes read, exactly 2 more bytes come, then the end.
enum ReadFn { READ, NREAD, FGETC, GETC, GETS };
struct LimitCase {
    ReadFn fn;
    bool with_fgetc;
    bool with_gets = false;
};

class ReadLimit : public testing::TestWithParam<LimitCase> {};

// After 8 of 10 bytes, four rounds ask for more than is left. Reads of 5 get 2 bytes and then
// nothing, while the byte functions get one byte in each of the first two rounds and then the end.
TEST_P(ReadLimit, StopsAtTheLimit) {
    std::string data(20, 'x');
    TestKindOptions opt;
    opt.with_fgetc = GetParam().with_fgetc;
    opt.with_gets = GetParam().with_gets;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    url_set_readlimit(u, 10);
    char buf[32];
    ASSERT_EQ(url_read(u, buf, 8), 8);
    std::string got;
    for (int i = 0; i < 4; i++) {
        switch (GetParam().fn) {
        case READ: {
            long n = url_read(u, buf, 5);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            break;
        }
        case NREAD: {
            long n = url_nread(u, buf, 5);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            break;
        }
        case FGETC:
        case GETC: {
            int c = GetParam().fn == FGETC ? url_fgetc(u) : url_getc(u);
            if (c >= 0) got += static_cast<char>(c);
            break;
        }
        // The data has no newline, so the limit is what ends the line.
        case GETS:
            if (url_gets(u, buf, sizeof buf)) got += buf;
            break;
        }
    }
    EXPECT_EQ(got, "xx");
    EXPECT_EQ(u->nread, 10u);
    // The kind itself must not have handed out more than 10 bytes: bytes fetched and then held
    // back would be lost to a later read.
    EXPECT_EQ(reads, 10);
    url_close(u);
}

// A kind's own fgetc or gets is a separate way to the data, so the limit has to hold on each of
// them as well as on the fallback through read.
INSTANTIATE_TEST_SUITE_P(Table, ReadLimit,
                         testing::Values(LimitCase{READ, false}, LimitCase{NREAD, false}, LimitCase{FGETC, false},
                                         LimitCase{GETC, false}, LimitCase{GETS, false}, LimitCase{READ, true},
                                         LimitCase{FGETC, true}, LimitCase{GETC, true}, LimitCase{GETS, true},
                                         LimitCase{GETS, false, true}, LimitCase{GETC, false, true}));

TEST(ReadLimit, NegativeLimitMeansNone) {
    std::string data(5, 'y');
    TestKindOptions opt;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    url_set_readlimit(u, -1);
    // Setting a limit also restarts the count at 0, whatever its value.
    EXPECT_EQ(u->readlimit, URL_NO_LIMIT);
    EXPECT_EQ(u->nread, 0u);
    url_close(u);
}

// Short reads, one EINTR first: every byte arrives once and is counted once.
struct NreadCase {
    std::vector<long> sizes;
    bool eintr;
    long want;
    long expect;
};

class ExactRead : public testing::TestWithParam<NreadCase> {};

// Reads of 3 reach 50 with sixteen full reads and one of 2. With {1, 7, 2} the last size repeats,
// so 1 + 7 + 46 * 2 = 100. Asking for 150 of 100 bytes gets 64 and 36, then the end, and the count
// tells the caller that the data was short. The interrupted first call delivers nothing and must
// be repeated, not taken for an error.
TEST_P(ExactRead, CollectsEveryByteOnce) {
    std::string data;
    for (int i = 0; i < 100; i++) data += static_cast<char>('a' + i % 26);
    TestKindOptions opt;
    opt.read_sizes = GetParam().sizes;
    opt.eintr_first = GetParam().eintr;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    std::string buf(200, '\0');
    long n = url_nread(u, buf.data(), GetParam().want);
    EXPECT_EQ(n, GetParam().expect);
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), data.substr(0, static_cast<size_t>(n)));
    // Each byte is counted once, although the exact read is made of many short ones.
    EXPECT_EQ(u->nread, static_cast<unsigned long>(n));
    EXPECT_EQ(reads, n);
    url_close(u);
}

INSTANTIATE_TEST_SUITE_P(Table, ExactRead,
                         testing::Values(NreadCase{{3}, false, 50, 50}, NreadCase{{3}, true, 50, 50},
                                         NreadCase{{1, 7, 2}, true, 100, 100}, NreadCase{{64}, true, 150, 100},
                                         NreadCase{{}, true, 0, 0}));

TEST(ExactRead, EmptyStreamGivesZero) {
    std::string data;
    TestKindOptions opt;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    char b[4];
    EXPECT_EQ(url_nread(u, b, 4), 0);
    url_close(u);
}

// Kinds without seek: forward moves are skips, backward moves are refused.
TEST(SeekEmulation, TellButNoSeekSkipsForwardAndRefusesBack) {
    // The 'A' at offset 100 marks the place, so a skip one byte too short or too long would read a
    // 'z'.
    std::string data(300, 'z');
    data[100] = 'A';
    TestKindOptions opt;
    opt.with_tell = true;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    url_set_readlimit(u, 5);  // lifted during the skip, kept after it
    // The result is the position before the move, not after it. The skip of 100 passes the limit
    // of 5, and nread starts again at 0, so the limit counts from the new place.
    EXPECT_EQ(url_seek(u, 100, SEEK_SET), 0);
    EXPECT_EQ(u->readlimit, 5u);
    EXPECT_EQ(u->nread, 0u);
    EXPECT_EQ(url_fgetc(u), 'A');
    errno = 0;
    EXPECT_EQ(url_seek(u, 50, SEEK_SET), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(url_errno, EPERM);
    // One byte was read at 100, so the stream stands at 101.
    EXPECT_EQ(url_seek(u, 101, SEEK_SET), 101);  // already there: nothing moves
    EXPECT_EQ(url_seek(u, -1, SEEK_CUR), -1);
    // The end of the data is not known without a seek of the kind's own, so a move from the end is
    // refused.
    EXPECT_EQ(url_seek(u, 0, SEEK_END), -1);
    url_close(u);
}

// Without tell, the count of bytes read serves as the position, and each seek sets it to 0.
// SEEK_SET therefore counts from the place the last seek reached: 100 and then 50 lead to byte
// 150.
TEST(SeekEmulation, NoTellCountRestartsAfterEachSeek) {
    std::string data;
    for (int i = 0; i < 200; i++) data += static_cast<char>(i);
    TestKindOptions opt;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    EXPECT_EQ(url_seek(u, 100, SEEK_SET), 0);
    EXPECT_EQ(url_tell(u), 0);
    EXPECT_EQ(url_seek(u, 50, SEEK_SET), 0);  // 50 more bytes
    // Bytes above 127 must come back as positive values, or they would look like errors or the
    // end.
    EXPECT_EQ(url_fgetc(u), 150);
    // One byte was read since the last seek, so the old position is 1. Skipping 9 from byte 151
    // leads to 160.
    EXPECT_EQ(url_seek(u, 9, SEEK_CUR), 1);
    EXPECT_EQ(url_fgetc(u), 160);
    EXPECT_EQ(url_seek(u, 0, SEEK_CUR), 1);
    url_close(u);
}

TEST(SeekEmulation, SkipAndRewindOnSeekableKind) {
    std::string data = "0123456789";
    TestKindOptions opt;
    opt.with_seek = opt.with_tell = opt.with_fgetc = true;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    url_set_readlimit(u, 6);
    url_skip(u, 4);
    EXPECT_EQ(u->nread, 4u);
    url_skip(u, 100);  // cut to the 2 bytes the limit allows
    EXPECT_EQ(u->nread, 6u);
    // Four bytes remain in the data, but the limit of 6 is used up. The rewind resets the count,
    // not the limit, and that makes the stream readable again.
    EXPECT_EQ(url_fgetc(u), -1);
    url_rewind(u);
    EXPECT_EQ(u->nread, 0u);
    EXPECT_EQ(url_fgetc(u), '0');
    url_skip(u, -3);  // backward skips do nothing
    EXPECT_EQ(url_fgetc(u), '1');
    url_close(u);
}

// The stream moves on through one string: two odd line ends, two empty lines and a last line
// without a newline. gets keeps the newline, while readline cuts it together with a carriage
// return and returns the length.
TEST(Lines, GenericGetsAndReadline) {
    std::string data = "ab\ncd\r\n\n\nlast";
    TestKindOptions opt;
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    char buf[16];
    // A buffer of 1 has room for the terminator alone, so no byte is consumed and the next call
    // still begins at 'a'.
    EXPECT_STREQ(url_gets(u, buf, 1), "");
    EXPECT_STREQ(url_gets(u, buf, 3), "ab");
    // The buffer of 3 was full after "ab", so the newline is left over as a piece of its own.
    EXPECT_STREQ(url_gets(u, buf, sizeof buf), "\n");
    EXPECT_EQ(url_readline(u, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(url_readline(u, buf, sizeof buf), 4);  // empty lines passed over
    EXPECT_STREQ(buf, "last");
    // readline gives 0 for the end and, as shown below, also for a buffer too small to hold a
    // character; it does not give 0 for an empty line.
    EXPECT_EQ(url_readline(u, buf, sizeof buf), 0);
    EXPECT_EQ(url_gets(u, buf, sizeof buf), nullptr);
    EXPECT_EQ(url_readline(u, buf, 1), 0);
    EXPECT_STREQ(buf, "");
    url_close(u);
}

// The block comes from malloc and belongs to the caller. Reads of 700 bring the 3000 bytes in four
// full steps and one of 200, so the whole is put together from several reads.
TEST(Dump, ReadsAllOrNBytes) {
    std::string data(3000, 'q');
    TestKindOptions opt;
    opt.read_sizes = {700};
    int reads = 0;
    UrlStream *u = open_test_kind(&data, &opt, &reads);
    long size = -1;
    char *p = static_cast<char *>(url_dump(u, -1, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(std::string(p, 3000), data);
    free(p);
    // Nothing left to read gives NULL with the size set to 0, so there is no empty block to free.
    EXPECT_EQ(url_dump(u, -1, &size), nullptr);  // at the end now
    EXPECT_EQ(size, 0);
    url_rewind(u);
    EXPECT_EQ(url_dump(u, 0, &size), nullptr);
    url_close(u);

    std::string small = "abc";
    UrlStream *v = open_test_kind(&small, &opt, &reads);
    // Ten bytes are asked for and three exist; the size reports what was read.
    p = static_cast<char *>(url_dump(v, 10, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 3);
    free(p);
    url_close(v);
}

TEST(Close, NullAndClosedStreamsAreReportedAndErrnoKept) {
    // Value-initialised, so its function pointers are null, as in a stream that was closed before.
    // The type is set because the message prints it.
    UrlStream closed{};
    closed.type = 7;
    testing::internal::CaptureStderr();
    // Set after the capture starts and checked before the captured text is fetched, since both do
    // file work that may change errno.
    errno = EBADF;
    url_close(nullptr);
    url_close(&closed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "URL stream structure is NULL?\nURL Error: Already URL is closed (type=7)\n");
}

struct ErrCase {
    int code;
    const char *text;
};
class ErrorText : public testing::TestWithParam<ErrCase> {};
// Codes of the stream layer have texts of their own, numbers it does not know share "Internal
// error", and system codes such as ENOENT go to strerror.
TEST_P(ErrorText, Table) { EXPECT_STREQ(url_strerror(GetParam().code), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Table, ErrorText,
                         testing::Values(ErrCase{URLERR_NOURL, "Unknown URL"},
                                         ErrCase{URLERR_OPERM, "Operation not permitted"},
                                         ErrCase{URLERR_CANTOPEN, "Can't open a URL"},
                                         ErrCase{URLERR_IURLF, "Invalid URL form"},
                                         ErrCase{URLERR_URLTOOLONG, "URL too long"},
                                         ErrCase{URLERR_NOMAILADDR, "No mail address"},
                                         ErrCase{10007, "Internal error"}, ErrCase{99999, "Internal error"},
                                         ErrCase{ENOENT, strerror(ENOENT)}));

// "~" expansion and its reverse.
struct HomeCase {
    const char *home;  // NULL: neither HOME nor home
    const char *name;
    const char *expanded;
    const char *unexpanded;
};
class HomeDir : public testing::TestWithParam<HomeCase> {};
// Both functions get the original name, so neither may change it. Shortening is thus also tried on
// names that already begin with "~", which stay as they are.
TEST_P(HomeDir, ExpandsAndShortens) {
    const char *saved = getenv("HOME");
    // A copy, because the pointer from getenv may no longer hold once the variable is set or
    // removed.
    std::string keep = saved ? saved : "";
    // The lower-case variable would otherwise step in where the case wants no home at all.
    unsetenv("home");
    if (GetParam().home)
        setenv("HOME", GetParam().home, 1);
    else
        unsetenv("HOME");
    std::string n(GetParam().name);
    EXPECT_STREQ(url_expand_home_dir(n.data()), GetParam().expanded);
    EXPECT_STREQ(url_unexpand_home_dir(n.data()), GetParam().unexpanded);
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    else
        unsetenv("HOME");
}
// A home matches only up to a slash: "/home/uv/a" is not inside "/home/u", and the home directory
// by itself is not shortened. A slash at the end of HOME is not doubled. With no home, "~" expands
// to nothing, which leaves "/a.mid". "~root" is looked up as a user, expected to live in /root,
// and an unknown user leaves the name as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, HomeDir,
    testing::Values(HomeCase{"/home/u", "~/a.mid", "/home/u/a.mid", "~/a.mid"},
                    HomeCase{"/home/u", "/home/u/a.mid", "/home/u/a.mid", "~/a.mid"},
                    HomeCase{"/home/u/", "/home/u/a.mid", "/home/u/a.mid", "~/a.mid"},
                    HomeCase{"/home/u", "/home/u", "/home/u", "/home/u"},
                    HomeCase{"/home/u", "/home/uv/a", "/home/uv/a", "/home/uv/a"},
                    HomeCase{nullptr, "~/a.mid", "/a.mid", "~/a.mid"},
                    HomeCase{nullptr, "/x/a.mid", "/x/a.mid", "/x/a.mid"},
                    HomeCase{"/h", "~root/x", "/root/x", "~root/x"},
                    HomeCase{"/h", "~root", "/root", "~root"},
                    HomeCase{"/h", "~no_such_user_here/x", "~no_such_user_here/x", "~no_such_user_here/x"},
                    HomeCase{"/h", "a.mid", "a.mid", "a.mid"}));

// With HOME missing altogether, the value of "home" is used instead.
TEST(HomeDir, LowerCaseHomeIsTheFallback) {
    const char *saved = getenv("HOME");
    std::string keep = saved ? saved : "";
    unsetenv("HOME");
    setenv("home", "/alt", 1);
    char n[] = "~/b";
    EXPECT_STREQ(url_expand_home_dir(n), "/alt/b");
    unsetenv("home");
    if (saved) setenv("HOME", keep.c_str(), 1);
}

// Home and "/a.mid" together have 6006 bytes and are cut to 5119. A cut path could name some other
// file, so a caller has to be able to tell that it was cut.
TEST(HomeDir, OverlongExpansionIsCutButNeverFits) {
    std::string home(6000, 'h');
    home[0] = '/';
    const char *saved = getenv("HOME");
    std::string keep = saved ? saved : "";
    setenv("HOME", home.c_str(), 1);
    char n[] = "~/a.mid";
    EXPECT_EQ(strlen(url_expand_home_dir(n)), 5119u);
    // The file kind refuses such a name instead of opening a shorter one.
    errno = 0;
    EXPECT_EQ(url_file_open(n), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    else
        unsetenv("HOME");
}
}  // namespace
