// The archive layer: archive types, wildcards, expansion of song-list
// names, member streams through the input-file layer, gzip headers, and
// member names that must never run a command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/shell.h"
#include "common/test_tools.h"
#include "streams/archive_fixtures.h"
#include "streams/url_mem.h"

namespace {

// Checks how archive names are recognised, matched, expanded and opened, and that a member name
// shaped like a shell command is not run. The ArchiveLayer tests work inside a temporary
// directory, so a command started by mistake would leave its marker where exists() looks. They
// write small archives there, expand them into "archive#member" names and read those back through
// the archive or the input-file layer. The index of archives already seen is shared state, which
// the base fixture frees after each test. The table tests need no files and call the matcher, the
// gzip header parser and the compressor directly.
struct ArchiveLayer : ArchiveDirTest {
    bool exists(const std::string &name) const {
        struct stat st;
        return stat((d.path + "/" + name).c_str(), &st) == 0;
    }
};

// Extensions match in either case (".TGZ"), but the "mime:" prefix does not ("MIME:letter" gives
// -1). The ending must close the archive part of the name, so "x.zip.mid" is no archive, and
// "b.lzh#x#y" is not taken for one either.
TEST_F(ArchiveLayer, ArchiveTypes) {
    mkdir("music", 0755);
    struct Case {
        const char *name;
        int type;
    } cases[] = {
        {"song.TGZ", ARCHIVE_TGZ}, {"x.tar#a.mid", ARCHIVE_TAR}, {"x.tar.gz", ARCHIVE_TGZ},
        {"a.ZIP", ARCHIVE_ZIP},    {"b.lha", ARCHIVE_LZH},       {"b.lzh#x#y", -1},
        {"mime:letter", ARCHIVE_MIME}, {"mail:box", ARCHIVE_MIME}, {"MIME:letter", -1},
        {"m.mime", ARCHIVE_MIME},  {"music/", ARCHIVE_DIR},      {"music/#a.mid", ARCHIVE_DIR},
        {"a.mid", -1},             {"x.zip.mid", -1},            {"x.zip#a | ", ARCHIVE_ZIP},
    };
    for (const Case &c : cases) {
        // The function takes a non-const char pointer, so it gets a writable copy instead of the
        // literal.
        std::string n = c.name;
        EXPECT_EQ(get_archive_type(n.data()), c.type) << c.name;
    }
}

// Each pair goes through both matchers. Some rows to keep in mind: "*bc" on "abcbc" must give up
// the first "bc" and try again at the last one; "[abc" without its bracket still works as a set; a
// "]" placed first in a set is an ordinary character; "a\x2" with one hex digit matches nothing
// here.
TEST(ArchiveWildcards, Table) {
    struct Case {
        const char *text, *pattern;
        int exact, nocase;
    } cases[] = {
        {"a.mid", "*", 1, 1},          {"a.mid", "*.mid", 1, 1},     {"a.mid", "*.MID", 0, 1},
        {"a.b", "a\\x2Eb", 1, 1},      {"a.b", "a\\x2", 0, 0},       {"a\xe9", "a\\xE9", 0, 0},
        {"abc", "[!0-9]*", 1, 1},      {"1bc", "[!0-9]*", 0, 0},     {"a", "[abc", 1, 1},
        {"d", "[abc", 0, 0},           {"]", "[]a]", 1, 1},          {"-", "[-a]", 1, 1},
        {"b", "[a-c]", 1, 1},          {"B", "[a-c]", 0, 1},         {"abc", "a?c", 1, 1},
        {"ac", "a?c", 0, 0},           {"abc", "a**c", 1, 1},        {"abcbc", "*bc", 1, 1},
        {"ab", "ab*", 1, 1},           {"a*", "a\\*", 1, 1},         {"ab", "a\\*", 0, 0},
        {"", "", 1, 1},                {"", "a", 0, 0},              {"abc", "abcd", 0, 0},
        {"xyz.mid", "x*[y]*.mid", 1, 1},
    };
    for (const Case &c : cases) {
        std::string t = c.text, p = c.pattern;
        EXPECT_EQ(arc_wildmat(t.data(), p.data()), c.exact) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(arc_case_wildmat(t.data(), p.data()), c.nocase) << c.text << " ~i " << c.pattern;
    }
}

TEST_F(ArchiveLayer, ExpandsArchiveNamesInTheSongList) {
    // "bad |" ends in a pipe sign, so the expansions below leave it out although it is in the
    // archive.
    d.file("x.zip", zip_local("a.mid", "AAA") + zip_local("b.mid", "BBB") + zip_local("bad |", "C") + zip_end());
    std::string x = d.path + "/x.zip";
    EXPECT_EQ(expand({x}), (std::vector<std::string>{x + "#a.mid", x + "#b.mid"}));
    EXPECT_EQ(expand({x + "#*.MID"}), (std::vector<std::string>{x + "#a.mid", x + "#b.mid"}));
    // A pattern without a match adds nothing to the list; the name is not passed on as it stands.
    EXPECT_EQ(expand({x + "#c.mid"}), (std::vector<std::string>{}));
    EXPECT_EQ(expand({"plain.mid", x + "#b*", "other.mid"}),
              (std::vector<std::string>{"plain.mid", x + "#b.mid", "other.mid"}));
    // Indexed once: the archive is not read again.
    unlink(x.c_str());
    EXPECT_EQ(expand({x}), (std::vector<std::string>{x + "#a.mid", x + "#b.mid"}));
    // Lookup ignores case, an exact match first.
    d.file("y.zip", zip_local("A.MID", "upper") + zip_local("a.mid", "lower") + zip_end());
    EXPECT_EQ(read_member(d.path + "/y.zip#a.mid"), "lower");
    EXPECT_EQ(read_member(d.path + "/y.zip#A.MID"), "upper");
    // No member is spelled "A.mid", so the lookup that ignores case decides, and it finds A.MID,
    // the first in the archive.
    EXPECT_EQ(read_member(d.path + "/y.zip#A.mid"), "upper");
    EXPECT_EQ(read_member(d.path + "/y.zip#c.mid"), "<null>");
    EXPECT_EQ(read_member(d.path + "/y.zip"), "<null>");
    // An archive that cannot be opened contributes nothing and says so.
    static std::vector<std::string> said;
    // A lambda can become a plain function pointer only without captures, which is why the list it
    // fills is static.
    arc_error_handler = [](char *m) { said.push_back(m); };
    EXPECT_EQ(expand({d.path + "/none.zip"}), (std::vector<std::string>{}));
    // The handler is global, so it is taken out again before later tests can call it.
    arc_error_handler = nullptr;
    EXPECT_EQ(said, (std::vector<std::string>{d.path + "/none.zip: Can't open"}));
}

TEST_F(ArchiveLayer, ExpandsDirectoriesWithoutCommandNames) {
    mkdir("music", 0755);
    mkdir("music/sub", 0755);
    d.file("music/a.mid", "a");
    d.file("music/touch marker |", "x");
    // The 1024 zero bytes are the two empty blocks that end a tar file.
    d.file("music/t.tar", tar_member("in.mid", "i") + std::string(1024, '\0'));
    std::vector<std::string> got = expand({d.path + "/music/"});
    // A directory is read in no fixed order, so the names are sorted before comparing. The
    // subdirectory is listed but not entered, while the tar file inside is replaced by its member.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{d.path + "/music/a.mid", d.path + "/music/sub",
                                              d.path + "/music/t.tar#in.mid"}));
    EXPECT_FALSE(exists("marker"));
}

TEST_F(ArchiveLayer, SongsOpenThroughTheInputFileLayer) {
    if (!have_tool("lha") || !have_tool("zip")) TEST_TOOL_MISSING("needs lha (jlha-utils) and zip");
    std::string song = slurp(std::string(LARKSPIN_TESTDATA) + "/midi/music003.mid");
    std::string other = slurp(std::string(LARKSPIN_TESTDATA) + "/midi/music000.mid");
    // slurp returns an empty string for a file it cannot open, and an empty song could pass the
    // comparisons below without proving anything.
    ASSERT_FALSE(song.empty());
    mkdir("src", 0755);
    d.file("src/music003.mid", song);
    d.file("src/music000.mid", other);
    ASSERT_EQ(run_in(d.path + "/src", "zip -q " + d.path + "/songs.zip music000.mid music003.mid"), 0);
    ASSERT_EQ(run_in(d.path + "/src", "tar -czf " + d.path + "/songs.tar.gz music000.mid music003.mid"), 0);
    // The songs are packed in the opposite order to the zip and tar archives, so music003.mid is
    // reached both as the first member and behind another one.
    ASSERT_EQ(run_in(d.path + "/src", "lha a " + d.path + "/songs.lzh music003.mid music000.mid"), 0);
    ASSERT_EQ(run_in(d.path + "/src", "gzip -c music003.mid > " + d.path + "/music003.mid.gz"), 0);

    expect_same(read_input_file(d.path + "/songs.zip#music003.mid"), song, "zip member");
    std::vector<std::string> chosen = expand({d.path + "/songs.tar.gz#*003.mid"});
    ASSERT_EQ(chosen, (std::vector<std::string>{d.path + "/songs.tar.gz#music003.mid"}));
    expect_same(read_input_file(chosen[0]), song, "tar.gz member");
    expect_same(read_input_file(d.path + "/songs.lzh#music003.mid"), song, "lzh member");
    expect_same(read_input_file(d.path + "/songs.lzh#music000.mid"), other, "lzh member");
    expect_same(read_input_file(d.path + "/music003.mid.gz"), song, "gzip file");
}

TEST_F(ArchiveLayer, MemberNamesNeverRunCommands) {
    // Each member name is a shell command that would leave a marker file.
    std::string zip = zip_local("touch m1 |", "x", 1) + zip_local("a#touch m2 |", "x") +
                      zip_local("touch m3 | ", "plain") + zip_end();
    d.file("c.zip", zip);
    d.file("c.lzh", lzh_level0("touch m4 |", "-lh7-", "zzzz", 10) + std::string(1, '\0'));
    d.file("c.tar", tar_member("touch m5 |", "t") + std::string(1024, '\0'));
    // Expansion drops all five names, even m3 and m5, which do open when named directly below.
    EXPECT_EQ(expand({d.path + "/c.zip", d.path + "/c.lzh", d.path + "/c.tar"}), (std::vector<std::string>{}));
    // m9 is in no archive. A failed open must end there and not hand the name on to the pipe
    // module, which the fixture has registered.
    const char *names[] = {"c.zip#touch m1 |", "c.zip#a#touch m2 |", "c.lzh#touch m4 |", "c.zip#touch m9 |"};
    for (const char *n : names) {
        EXPECT_EQ(read_input_file(d.path + "/" + n), "<null>") << n;
        EXPECT_EQ(read_input_file(n), "<null>") << n;  // relative, along the search path
    }
    // A member that opens is read, never run.
    EXPECT_EQ(read_input_file(d.path + "/c.zip#touch m3 | "), "plain");
    EXPECT_EQ(read_input_file(d.path + "/c.tar#touch m5 |"), "t");
    for (const char *m : {"m1", "m2", "m3", "m4", "m5", "m9"}) EXPECT_FALSE(exists(m)) << m;
    // The control: a name the user typed as a command does run.
    read_input_file("touch m0 |");
    EXPECT_TRUE(exists("m0"));
}

// The fixed part of a gzip header is 10 bytes, and the flag byte after the base adds to it. Flags
// 0x18 bring "name" and "c" with their NULs: 10 + 5 + 2 = 17. Flag 0x04 brings a two-byte length
// and three bytes: 10 + 2 + 3 = 15. The 128-byte prefix counts as well, giving 138.
TEST(GzipHeader, Table) {
    std::string base = "\x1f\x8b\x08";
    struct Case {
        const char *what;
        std::string bytes;
        int result;
        long size;  // header size, when recognised
    } cases[] = {
        {"plain", base + std::string(1, '\0') + std::string(6, '\0') + "DATA", 4, 10},
        {"name and comment", base + "\x18" + std::string(6, '\0') + "name" + std::string(1, '\0') + "c" +
                                 std::string(1, '\0') + "D",
         4, 17},
        {"extra field", base + "\x04" + std::string(6, '\0') + "\x03" + std::string(1, '\0') + "xyzD", 4, 15},
        {"header crc", base + "\x02" + std::string(6, '\0') + "ccD", 4, 12},
        {"encrypted", base + "\x20" + std::string(6, '\0') + "D", -1, 0},
        {"not deflate", "\x1f\x8b\x07" + std::string(7, '\0'), -1, 0},
        {"not gzip", "PK\x03\x04" + std::string(10, '\0'), -1, 0},
        {"name cut", base + "\x08" + std::string(6, '\0') + "nam", -1, 0},
        {"prefix", std::string(128, '\0') + base + std::string(7, '\0') + "D", 4, 138},
        {"empty", "", -1, 0},
    };
    for (const Case &c : cases) {
        std::vector<char> b(c.bytes.begin(), c.bytes.end());
        // This NUL lies just past the length handed over. In "name cut" a parser that read too far
        // would find it and accept the unfinished name.
        b.push_back('\0');
        long size = -5;
        EXPECT_EQ(parse_gzip_header_bytes(b.data(), static_cast<long>(c.bytes.size()), &size), c.result) << c.what;
        if (c.result == 4) {
            EXPECT_EQ(size, c.size) << c.what;
        }
    }
}

// Empty input gives a null result with the size set to 0, so null alone does not tell a caller
// that packing failed. n starts at -1 to show that the size was really written.
TEST(ArchiveCompress, EmptyAndRoundTrip) {
    long n = -1;
    char empty[1] = {0};
    EXPECT_EQ(arc_compress(empty, 0, 6, &n), nullptr);
    EXPECT_EQ(n, 0);
    std::string text(5000, 'a');
    // Every seventh letter is changed, which leaves the text repetitive enough to shrink yet not
    // uniform.
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    long packed_size = 0;
    void *packed = arc_compress(text.data(), static_cast<long>(text.size()), 6, &packed_size);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(packed_size, static_cast<long>(text.size()));
    long back_size = 0;
    void *back = arc_decompress(packed, packed_size, &back_size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(back), static_cast<size_t>(back_size)), text);
    // Both buffers belong to the caller and are released with free.
    free(packed);
    free(back);
}

}  // namespace
