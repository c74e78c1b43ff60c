// The file, memory, caching and chained-buffer kinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "streams/url.h"
#include "streams/memb_stream.h"
#include "streams/url_cache.h"
#include "streams/url_file.h"
#include "streams/url_mem.h"
#include "streams/url_pipe.h"
#include "support/memb.h"
#include "common/temp_dir.h"

namespace {
// Reads from the current position, so after a seek it gives only what is left. An error ends the
// loop just as the end of data does.
std::string read_all(UrlStream *u) {
    std::string s;
    char b[1000];
    long n;
    while ((n = url_read(u, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    return s;
}

TEST(FileKind, OpensPlainAndFilePrefixedNames) {
    TempDir d;
    std::string p = d.file("song.mid", "MThd\nrest");
    for (std::string name : {p, "file:" + p, "FILE:" + p}) {
        UrlStream *u = url_file_open(name.data());
        ASSERT_NE(u, nullptr) << name;
        EXPECT_EQ(u->type, URL_file_t);
        char line[16];
        EXPECT_STREQ(url_gets(u, line, sizeof line), "MThd\n");
        EXPECT_EQ(url_fgetc(u), 'r');
        // Six bytes have been read by now, yet the result is 0: this kind reports success, while
        // the memory, caching and chained kinds below return the previous position.
        EXPECT_EQ(url_seek(u, 1, SEEK_SET), 0);
        EXPECT_EQ(url_tell(u), 1);
        EXPECT_EQ(read_all(u), "Thd\nrest");
        url_close(u);
    }
}

struct FileErrCase {
    const char *name;  // relative to the temp dir; "" stays empty
    int err;
};
class FileKindErrors : public testing::TestWithParam<FileErrCase> {};
TEST_P(FileKindErrors, GiveNullAndTheCause) {
    TempDir d;
    d.file("plain", "x");
    std::string name = GetParam().name;
    // A bare "file:" stays outside the directory so that nothing follows the prefix. The others
    // are joined to it: "" becomes the directory itself (EISDIR), and "plain/x" goes through a
    // regular file (ENOTDIR).
    if (name != "file:") name = d.path + "/" + name;
    errno = 0;
    EXPECT_EQ(url_file_open(name.data()), nullptr);
    EXPECT_EQ(errno, GetParam().err);
    EXPECT_EQ(url_errno, GetParam().err);
}
INSTANTIATE_TEST_SUITE_P(Table, FileKindErrors,
                         testing::Values(FileErrCase{"file:", ENOENT}, FileErrCase{"missing", ENOENT},
                                         FileErrCase{"", EISDIR}, FileErrCase{"plain/x", ENOTDIR}));

TEST(FileKind, DashIsStandardInputWithoutSeekOrTell) {
    TempDir d;
    std::string p = d.file("in", "from stdin");
    // This changes stdin for the whole test process. A regular file is used because the rewind
    // checked below needs a seekable input.
    ASSERT_NE(freopen(p.c_str(), "rb", stdin), nullptr);
    char dash[] = "-";
    UrlStream *u = url_file_open(dash);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->url_seek, nullptr);
    EXPECT_EQ(u->url_tell, nullptr);
    EXPECT_EQ(read_all(u), "from stdin");
    url_close(u);  // rewinds instead of closing
    EXPECT_EQ(fgetc(stdin), 'f');
    freopen("/dev/null", "rb", stdin);
}

TEST(MemKind, ReadsLinesAndClampsSeeks) {
    char mem[] = "0123\n56789";
    UrlStream *u = url_mem_open(mem, 10, 0);
    char b[16];
    // A size of 1 has room only for the terminator, so no byte is used up. A size of 3 takes two,
    // and the next call stops after the newline, at position 5.
    EXPECT_STREQ(url_gets(u, b, 1), "");
    EXPECT_STREQ(url_gets(u, b, 3), "01");
    EXPECT_STREQ(url_gets(u, b, sizeof b), "23\n");
    EXPECT_EQ(url_seek(u, 20, SEEK_SET), 5);
    EXPECT_EQ(url_tell(u), 10);
    EXPECT_EQ(url_fgetc(u), -1);
    EXPECT_EQ(url_gets(u, b, sizeof b), nullptr);
    EXPECT_EQ(url_seek(u, -3, SEEK_END), 10);
    EXPECT_EQ(url_seek(u, 0, 5), 7);  // unknown whence leaves the position
    // 7 - 100 lies before the start, so the position becomes 0.
    EXPECT_EQ(url_seek(u, -100, SEEK_CUR), 7);
    EXPECT_EQ(url_tell(u), 0);
    EXPECT_EQ(read_all(u), std::string(mem, 10));
    url_close(u);
    char *owned = static_cast<char *>(malloc(4));  // autofree: freed by close
    url_close(url_mem_open(owned, 4, 1));
}

// The caching kind over a command's output, which can neither seek nor tell.
UrlStream *command(const char *cmd) {
    std::string c = cmd;
    return url_pipe_open(c.data());
}

// Byte i is 'A' + i % 26, so the tests can work out the byte expected at an offset: at 300 it is
// 'A' + 14, or 'O'.
std::string numbers() {
    std::string s;
    for (int i = 0; i < 500; i++) s += static_cast<char>('A' + i % 26);
    return s;
}
// Prints the same 500 letters as numbers(). Of the four backslashes the C++ string keeps two and
// the shell one, so for i = 0 printf gets \101, octal for 'A'.
const char *kNumbersCmd = "i=0; while [ $i -lt 500 ]; do printf \\\\$(printf %03o $((65 + i % 26))); i=$((i+1)); done |";

TEST(CacheKind, SeeksBackOverAPipe) {
    UrlStream *u = url_cache_open(command(kNumbersCmd), 1);
    char a[100], b[100];
    ASSERT_EQ(url_nread(u, a, 100), 100);
    EXPECT_EQ(url_seek(u, 0, SEEK_SET), 100);
    ASSERT_EQ(url_nread(u, b, 100), 100);
    EXPECT_EQ(memcmp(a, b, 100), 0);
    EXPECT_EQ(url_seek(u, 10, SEEK_SET), 100);
    EXPECT_EQ(url_fgetc(u), 'A' + 10);
    EXPECT_EQ(url_seek(u, 300, SEEK_SET), 11);  // past the cache: read through
    EXPECT_EQ(url_fgetc(u), 'A' + 300 % 26);
    EXPECT_EQ(url_seek(u, 0, 9), -1);
    EXPECT_EQ(errno, EPERM);
    url_close(u);
}

TEST(CacheKind, WhenceEndCachesTheWholeSource) {
    UrlStream *u = url_cache_open(command(kNumbersCmd), 1);
    // The length of a pipe's output is known only once it is read out, so this seek pulls all 500
    // bytes into the cache. Later seeks need no more from the command.
    EXPECT_EQ(url_seek(u, 0, SEEK_END), 0);
    EXPECT_EQ(url_tell(u), 500);
    EXPECT_EQ(url_seek(u, -10, SEEK_END), 500);
    EXPECT_EQ(url_tell(u), 490);
    url_seek(u, 0, SEEK_SET);
    EXPECT_EQ(read_all(u), numbers());
    url_close(u);
}

TEST(CacheKind, DisableServesTheCacheThenPassesThrough) {
    UrlStream *u = url_cache_open(command(kNumbersCmd), 1);
    char a[100];
    ASSERT_EQ(url_nread(u, a, 100), 100);
    // The rewind has to come before the disable, which takes url_seek away. The first 100 bytes
    // then come from the cache and the other 400 straight from the command.
    url_rewind(u);
    url_cache_disable(u);
    EXPECT_EQ(u->url_seek, nullptr);
    EXPECT_EQ(read_all(u), numbers());
    url_rewind(u);  // no seek any more: nothing moves
    EXPECT_EQ(url_fgetc(u), -1);
    url_close(u);
}

TEST(CacheKind, RestartDropsTheCache) {
    std::string data = "abcdefgh";
    UrlStream *mem = url_mem_open(data.data(), 8, 0);
    UrlStream *u = url_cache_open(mem, 1);
    char b[4];
    url_nread(u, b, 3);
    // The new cache counts from 0 at the source's current place, after "abc", so position 0 is now
    // 'd'.
    EXPECT_EQ(url_cache_open(u, 1), u);  // same record, caching afresh
    EXPECT_EQ(url_tell(u), 0);
    EXPECT_EQ(url_fgetc(u), 'd');
    url_seek(u, 0, SEEK_SET);
    EXPECT_EQ(url_fgetc(u), 'd');  // the bytes before the restart are gone
    url_cache_detach(u);
    // Detaching ends the reading: 'e' to 'h' were never delivered, yet the result is -1.
    EXPECT_EQ(url_fgetc(u), -1);
    url_close(u);
}

TEST(CacheKind, FgetcPathCachesToo) {
    std::string data = "xyz";
    UrlStream *u = url_cache_open(url_mem_open(data.data(), 3, 0), 1);
    EXPECT_EQ(url_getc(u), 'x');
    EXPECT_EQ(url_getc(u), 'y');
    url_seek(u, 0, SEEK_SET);
    char b[3];
    // This read joins two origins: "xy" was cached by the single-byte reads, and 'z' is still to
    // come from the memory stream.
    EXPECT_EQ(url_nread(u, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "xyz");
    url_close(u);
}

// Kind 100 over a chained buffer.
TEST(MembKind, SeeksClampAndReturnThePreviousPosition) {
    MemChainBuffer b;
    init_memb(&b);
    char data[100];
    for (int i = 0; i < 100; i++) data[i] = static_cast<char>(i);
    push_memb(&b, data, 100);
    UrlStream *u = memb_open_stream(&b, 0);
    EXPECT_EQ(u->type, URL_buff_t);
    EXPECT_EQ(url_seek(u, 200, SEEK_SET), 0);
    EXPECT_EQ(url_tell(u), 100);
    EXPECT_EQ(url_fgetc(u), -1);
    EXPECT_EQ(url_seek(u, -5, SEEK_END), 100);
    EXPECT_EQ(url_fgetc(u), 95);
    EXPECT_EQ(url_seek(u, 10, SEEK_SET), 96);  // backward: rewind and skip
    EXPECT_EQ(url_fgetc(u), 10);
    EXPECT_EQ(url_seek(u, 5, 7), 11);  // unknown whence: to the start
    EXPECT_EQ(url_tell(u), 0);
    url_close(u);
    delete_memb(&b);
}

TEST(MembKind, FgetcCrossesNodesAndAutocloseFreesTheBuffer) {
    auto *b = static_cast<MemChainBuffer *>(malloc(sizeof(MemChainBuffer)));
    init_memb(b);
    std::string data(10000, 'n');
    // The marker is the first byte after the bulk read of 8176, so the single-byte read that
    // follows has to find it.
    data[8176] = 'X';
    push_memb(b, data.data(), 10000);
    UrlStream *u = memb_open_stream(b, 1);
    char buf[8176];
    EXPECT_EQ(url_nread(u, buf, 8176), 8176);
    EXPECT_EQ(url_fgetc(u), 'X');
    EXPECT_EQ(url_tell(u), 8177);
    // 8177 + 5000 would be 13177; the skip stops at the end, 10000.
    url_skip(u, 5000);
    EXPECT_EQ(url_tell(u), 10000);
    EXPECT_EQ(url_fgetc(u), -1);
    url_close(u);  // frees b as well (checked by the sanitizer build)

    MemChainBuffer empty;
    init_memb(&empty);
    UrlStream *e = memb_open_stream(&empty, 0);
    EXPECT_EQ(url_fgetc(e), -1);
    EXPECT_EQ(url_read(e, buf, 10), 0);
    EXPECT_EQ(url_seek(e, 5, SEEK_SET), 0);
    url_close(e);
}
}  // namespace
