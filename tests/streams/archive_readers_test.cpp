// The tar, zip and LZH header readers: archives made by the standard tools
// (each member must read back as the original bytes) and hand-made headers
// for the damaged and unusual cases.
#include <sys/stat.h>

#include <algorithm>

#include "common/shell.h"
#include "common/test_tools.h"
#include "streams/archive_fixtures.h"

namespace {

// Checks that the tar, zip and LZH readers list the right members in the right order and return
// their exact bytes. One group of tests packs the files under src/ with the standard archivers and
// compares each member with its source. The other writes headers from archive_bytes.h to disk and
// checks where the index skips an entry, goes on or ends. Listing a member and opening it are
// checked apart, since a member whose method has no decoder is still listed.
const std::string END(1, '\0');  // the end mark of an LZH archive

// Unlike ArchiveDirTest it does not change the working directory, so the tests use full paths, and
// run_in enters src/ only within its own shell. TearDown must free the index, which outlives a
// single read.
struct ArchiveReaders : testing::Test {
    TempDir d;
    std::string song = slurp(std::string(LARKSPIN_TESTDATA) + "/midi/music003.mid");
    std::string text = "A short text member\n";
    void SetUp() override {
        add_basic_modules();
        ASSERT_FALSE(song.empty());
        mkdir((d.path + "/src").c_str(), 0755);
        mkdir((d.path + "/src/sub").c_str(), 0755);
        d.file("src/song.mid", song);
        d.file("src/a.txt", text);
        d.file("src/sub/b.mid", song.substr(0, 1000));
        d.file("src/empty.txt", "");
    }
    void TearDown() override { free_archive_files(); }
    std::string src() const { return d.path + "/src"; }
    // Checks every member against the file it came from under src/.
    void expect_members(const std::string &archive, std::vector<std::string> names) {
        // The names must be given in archive order. They are paths relative to src/, so one string
        // serves both as member name and as the file to compare with.
        EXPECT_EQ(members(archive), names) << archive;
        for (auto &n : names) expect_same(read_member(archive + "#" + n), slurp(src() + "/" + n), archive + "#" + n);
    }
};

TEST_F(ArchiveReaders, InfoZipArchives) {
    // The stored archive includes empty.txt, a member without data that must still be listed and
    // open as an empty string.
    ASSERT_EQ(run_in(src(), "zip -0 ../stored.zip song.mid a.txt empty.txt"), 0);
    ASSERT_EQ(run_in(src(), "zip -9 ../deflated.zip song.mid a.txt"), 0);
    ASSERT_EQ(run_in(src(), "zip -r ../tree.zip ."), 0);
    // zip cannot seek back in a pipe to fill in a header it has already written. Sizes it did not
    // know beforehand follow the data, and the reader must find the end of such a member by
    // itself.
    ASSERT_EQ(run_in(src(), "zip - song.mid a.txt sub/b.mid | cat > ../streamed.zip"), 0);
    ASSERT_EQ(run_in(src(), "zip -0 - a.txt song.mid | cat > ../streamed0.zip"), 0);
    expect_members(d.path + "/stored.zip", {"song.mid", "a.txt", "empty.txt"});
    expect_members(d.path + "/deflated.zip", {"song.mid", "a.txt"});
    // Directory entries are not listed.
    std::vector<std::string> tree = members(d.path + "/tree.zip");
    // zip -r takes the files in directory order, which is not fixed, so this list is sorted; the
    // others keep the order of the command line.
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, (std::vector<std::string>{"a.txt", "empty.txt", "song.mid", "sub/b.mid"}));
    for (auto &n : tree) expect_same(read_member(d.path + "/tree.zip#" + n), slurp(src() + "/" + n), n);
    expect_members(d.path + "/streamed.zip", {"song.mid", "a.txt", "sub/b.mid"});
    expect_members(d.path + "/streamed0.zip", {"a.txt", "song.mid"});
}

TEST_F(ArchiveReaders, GnuTarFormatsAndCompressedTar) {
    // With the file name the path is 86 + 1 + 27 = 114 bytes, over the 100 of the name field. The
    // ustar format splits it at the slash, while gnu and pax put it in an extra entry.
    std::string longdir = "a-directory-name-that-is-long-enough-to-need-more-than-the-hundred-bytes-of-a-tar-name";
    mkdir((src() + "/" + longdir).c_str(), 0755);
    std::string longname = longdir + "/member-with-a-long-name.mid";
    d.file("src/" + longname, song.substr(100, 5000));
    for (const char *format : {"v7", "ustar", "gnu", "pax"}) {
        std::string tar = d.path + "/" + format + ".tar";
        std::vector<std::string> names = {"song.mid", "a.txt", "empty.txt", "sub/b.mid"};
        // The v7 format has no place for a longer name, so it is tested without this member.
        if (std::string(format) != "v7") names.push_back(longname);
        std::string list;
        for (auto &n : names) list += " " + n;
        ASSERT_EQ(run_in(src(), std::string("tar --format=") + format + " -cf " + tar + list), 0) << format;
        expect_members(tar, names);
    }
    // Naming "sub" also stores an entry for the directory itself, which must not show up in the
    // list.
    ASSERT_EQ(run_in(src(), "tar -czf ../song.tar.gz song.mid sub empty.txt a.txt"), 0);
    ASSERT_EQ(run_in(src(), "tar -czf ../song.tgz a.txt"), 0);
    expect_members(d.path + "/song.tar.gz", {"song.mid", "sub/b.mid", "empty.txt", "a.txt"});
    expect_members(d.path + "/song.tgz", {"a.txt"});
}

TEST_F(ArchiveReaders, LzhHeaderLevels) {
    if (!have_tool("lha")) TEST_TOOL_MISSING("needs lha (jlha-utils)");
    // jlha: "a0".."a2" pick the header level, "z" stores.
    for (int level = 0; level <= 2; level++) {
        std::string stored = d.path + "/stored" + std::to_string(level) + ".lzh";
        std::string packed = d.path + "/packed" + std::to_string(level) + ".lzh";
        // Each header level is tried with stored and with packed data, so a failure in only one of
        // the two points to the decoder and not to the header.
        ASSERT_EQ(run_in(src(), "lha a" + std::to_string(level) + "z " + stored + " song.mid a.txt sub/b.mid"), 0);
        ASSERT_EQ(run_in(src(), "lha a" + std::to_string(level) + " " + packed + " song.mid sub/b.mid"), 0);
        expect_members(stored, {"song.mid", "a.txt", "sub/b.mid"});
        expect_members(packed, {"song.mid", "sub/b.mid"});
    }
    // "o6" and "o7" choose -lh6- and -lh7-; the last has no decoder.
    ASSERT_EQ(run_in(src(), "lha ao6 " + d.path + "/lh6.lzh song.mid"), 0);
    ASSERT_EQ(run_in(src(), "lha ao7 " + d.path + "/lh7.lzh song.mid"), 0);
    expect_members(d.path + "/lh6.lzh", {"song.mid"});
    EXPECT_EQ(members(d.path + "/lh7.lzh"), (std::vector<std::string>{"song.mid"}));
    EXPECT_EQ(read_member(d.path + "/lh7.lzh#song.mid"), "<null>");
}

TEST_F(ArchiveReaders, TarChecksumsAndDirectories) {
    std::string good = tar_member("one.mid", "111") + tar_member("dir/", "", '5');
    // Put together by hand because tar_member cannot ask for the signed sum. The byte 0xE9 makes
    // the two sums differ by 256, so a reader that knows only the unsigned one would reject it. 3
    // bytes of data and 509 zeros fill the block.
    std::string signed_hdr = tar_header("two\xe9.mid", 3, '0', true) + "222" + std::string(509, '\0');
    std::string bad = tar_member("bad.mid", "333");
    // The sum of 512 bytes is at most 130560, octal 377000, so a first digit of 7 can never be
    // right.
    bad[148] = '7';  // checksum no longer matches
    d.file("a.tar", good + signed_hdr + bad + tar_member("after.mid", "444") + std::string(1024, '\0'));
    // The bad checksum ends the index: after.mid is intact but comes later, so it is not listed.
    EXPECT_EQ(members(d.path + "/a.tar"), (std::vector<std::string>{"one.mid", "two\xe9.mid"}));
    EXPECT_EQ(read_member(d.path + "/a.tar#two\xe9.mid"), "222");

    // A name of 100 bytes without a NUL stays within its field.
    std::string name100(100, 'n');
    d.file("b.tar", tar_member(name100, "x") + std::string(1024, '\0'));
    EXPECT_EQ(members(d.path + "/b.tar"), (std::vector<std::string>{name100}));

    // A 128-byte prefix before the first header is skipped.
    d.file("c.tar", std::string(128, '\0') + tar_member("p.mid", "pp") + std::string(1024, '\0'));
    EXPECT_EQ(read_member(d.path + "/c.tar#p.mid"), "pp");
}

TEST_F(ArchiveReaders, CompressedTarSizeBeyondTheDataEndsTheIndex) {
    // A header claiming 8 GiB inside gzip data: only the bytes present are
    // read, the member is dropped and the index ends.
    std::string t = tar_member("ok.mid", "fine") + tar_header("huge.mid", 077777777777L) + "short";
    d.file("h.tar", t);
    ASSERT_EQ(run_in(d.path, "gzip -c h.tar > h.tar.gz"), 0);
    EXPECT_EQ(members(d.path + "/h.tar.gz"), (std::vector<std::string>{"ok.mid"}));
    EXPECT_EQ(read_member(d.path + "/h.tar.gz#ok.mid"), "fine");
}

TEST_F(ArchiveReaders, ZipHeadersByHand) {
    // Names lists what the index should hold. An unusable header ends it, so "c" behind the method
    // 9 entry is missing, while directory entries are only skipped. In "name past the data" the
    // file stops after 28 of the 30 header bytes, with a name length of 300. In the descriptor
    // case 16 more bytes follow "aa" and must be stepped over to reach "b".
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"directory entries", zip_local("d/", "") + zip_local("d\\", "") + zip_local("d/x", "x") + zip_end(),
         {"d/x"}},
        {"method above 8", zip_local("a", "a") + zip_local("b", "b", 9) + zip_local("c", "c") + zip_end(), {"a"}},
        {"zip64 size", zip_local("a", "a") + zip_local("b", "b", 0, 0, 0xFFFFFFFF, 1) + zip_end(), {"a"}},
        {"name past the data", zip_local("a", "a") + le32(0x04034B50) + std::string(22, '\0') + le16(300), {"a"}},
        {"bad signature", zip_local("a", "a") + "PK\x05\x05" + zip_local("b", "b"), {"a"}},
        {"prefix", std::string("0") + std::string(127, 'x') + zip_local("a", "a") + zip_end(), {"a"}},
        {"descriptor after known sizes",
         zip_local("a", "aa", 0, 8) + le32(0x08074B50) + le32(0) + le32(2) + le32(2) + zip_local("b", "b") +
             zip_end(),
         {"a", "b"}},
        {"all methods listed",
         zip_local("m1", "x", 1) + zip_local("m6", "x", 6, 6) + zip_local("m7", "x", 7) + zip_end(),
         {"m1", "m6", "m7"}},
    };
    // The counter names the files z0.zip to z7.zip in table order. The reads after the loop use
    // z5, z6 and z7, so a row put in before those shifts them.
    int i = 0;
    for (const Case &c : cases) {
        std::string path = d.file("z" + std::to_string(i++) + ".zip", c.bytes);
        EXPECT_EQ(members(path), c.names) << c.what;
    }
    // Members without a decoder are listed but do not open.
    std::string path = d.path + "/z7.zip";
    for (const char *m : {"m1", "m7"}) EXPECT_EQ(read_member(path + "#" + m), "<null>") << m;
    EXPECT_EQ(read_member(d.path + "/z6.zip#a"), "aa");
    EXPECT_EQ(read_member(d.path + "/z6.zip#b"), "b");
    EXPECT_EQ(read_member(d.path + "/z5.zip#a"), "a");
}

TEST_F(ArchiveReaders, IncompressibleDeflatedMember) {
    // Noise does not compress: its deflate data is longer than the member,
    // and the decoder must still get all of it.
    std::string noise(20000, '\0');
    unsigned v = 12345;
    // Unsigned arithmetic wraps around by definition, so the fixed start value gives the same
    // noise on each run. The shift takes the higher bits, which repeat less than the low ones.
    for (char &c : noise) c = static_cast<char>((v = v * 1103515245 + 12345) >> 16);
    long packed_size = 0;
    char *packed = static_cast<char *>(arc_compress(noise.data(), static_cast<long>(noise.size()), 9, &packed_size));
    ASSERT_NE(packed, nullptr);
    // The test means something only if the packed data really is longer; a reader that fetched no
    // more than the member's 20000 bytes would then lose the tail.
    ASSERT_GT(packed_size, static_cast<long>(noise.size()));
    std::string data(packed, static_cast<size_t>(packed_size));
    free(packed);
    // Both sizes are passed, since by default the header would give the packed length as the
    // member's size too.
    d.file("n.zip", zip_local("n.bin", data, 8, 0, packed_size, static_cast<long>(noise.size())) + zip_end());
    expect_same(read_member(d.path + "/n.zip#n.bin"), noise, "noise");
}

TEST_F(ArchiveReaders, LzhHeadersByHand) {
    std::string longname(300, 'L');  // a level-2 header of more than 256 bytes
    // A directory entry is skipped, but an unknown method ends the index. Names wholly in capitals
    // come out in lower case, while "Song.MID" keeps its spelling. The directory "music\xff" uses
    // 0xFF as its separator, which must become a slash.
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"directory method", lzh_level0("d", "-lhd-", "") + lzh_level0("f.mid", "-lh0-", "f") + END, {"f.mid"}},
        {"directory name", lzh_level2("x.mid", "-lh0-", "xx", "music\xff") + END, {"music/x.mid"}},
        {"long level 2", lzh_level2(longname, "-lh0-", "ll") + lzh_level2("n", "-lh0-", "n") + END,
         {longname, "n"}},
        {"unknown method", lzh_level0("a", "-lh0-", "a") + lzh_level0("b", "-xyz-", "b") + END, {"a"}},
        {"upper-case name", lzh_level0("SONG.MID", "-lh0-", "s") + END, {"song.mid"}},
        {"mixed-case name", lzh_level0("Song.MID", "-lh0-", "s") + END, {"Song.MID"}},
        {"prefix", std::string(128, '\0') + lzh_level0("p", "-lz4-", "p") + END, {"p"}},
        {"name length past the header", lzh_level0("a", "-lh0-", "a") + "\x18" + std::string(20, '\0') + "\xff" + "abcd",
         {"a"}},
    };
    // As with the zip table, the reads below pick l1, l2 and l6 by their place in the table.
    int i = 0;
    for (const Case &c : cases) {
        std::string path = d.file("l" + std::to_string(i++) + ".lzh", c.bytes);
        EXPECT_EQ(members(path), c.names) << c.what;
    }
    EXPECT_EQ(read_member(d.path + "/l1.lzh#music/x.mid"), "xx");
    // Reading "n" shows that the reader found the end of the long header before it: 24 + 301 + 2 +
    // 2 + 2 = 331 bytes, which a one-byte size could not express.
    EXPECT_EQ(read_member(d.path + "/l2.lzh#n"), "n");
    EXPECT_EQ(read_member(d.path + "/l6.lzh#p"), "p");
    // Extended headers that run past the header end the index.
    std::string broken = lzh_level2("x", "-lh0-", "x");
    // Byte 24 is the low byte of the first extended header's size. It goes from 4 to 64, while the
    // whole header is only 30 bytes long.
    broken[24] = '\x40';
    d.file("bad.lzh", lzh_level0("a", "-lh0-", "a") + broken);
    EXPECT_EQ(members(d.path + "/bad.lzh"), (std::vector<std::string>{"a"}));
    // -lh7- has no decoder: listed, the open fails.
    d.file("h7.lzh", lzh_level0("s.mid", "-lh7-", "zzzz", 100) + END);
    EXPECT_EQ(members(d.path + "/h7.lzh"), (std::vector<std::string>{"s.mid"}));
    // The header promises 100 bytes from four bytes of data, and the open must fail instead of
    // returning those four.
    EXPECT_EQ(read_member(d.path + "/h7.lzh#s.mid"), "<null>");
}

}  // namespace
