// Mail files as archives: MIME parts become members (nested multiparts,
// quoted-printable, Base64, uuencode, BinHex, a gzip file and a zip file
// attached), mails made by the standard tools, a song mailed as an
// attachment opened and played through the input-file layer, and damaged
// mails that must index without harm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "streams/archive_fixtures.h"
#include "streams/mail_fixtures.h"
#include "streams/url_mem.h"
#include "common/test_tools.h"

namespace {

// Builds mails as text in the test directory, lists them as archives with members(), reads each
// member back as "file#member" with read_member(), and compares it with the bytes its part was
// made from. The encoded bodies come from the encoders in mail_fixtures.h or from tools run
// through tool(), and read_input_file() takes the same names one layer higher. Tests that write
// several mails to one path free the archive state before each of them. One test hands single
// blocks straight to the decoder, and another compares what the program renders from a mailed song
// with its render of the plain file.
struct MailArchive : ArchiveDirTest {
    std::string song() const { return slurp(std::string(LARKSPIN_TESTDATA) + "/midi/music003.mid"); }
    // Runs a tool in the directory; the test is skipped when it is missing.
    bool tool(const char *name, const std::string &cmd) {
        // A missing tool gives false, which ASSERT_TRUE in the callers counts as a failure, so
        // they ask have_tool first. A command that ends with a nonzero status is recorded as a
        // failure, but the result is still true.
        if (!have_tool(name)) return false;
        EXPECT_EQ(run_in(d.path, cmd), 0) << cmd;
        return true;
    }
};

// The headers must end with their own newline; the one added here makes the blank line that ends
// them. A body must end with a newline too, or the next boundary would not start a line.
std::string part(const std::string &boundary, const std::string &headers, const std::string &body) {
    return "--" + boundary + "\n" + headers + "\n" + body;
}

TEST_F(MailArchive, EveryKindOfPartDecodesToItsBytes) {
    if (!have_tool("uuencode") || !have_tool("gzip") || !have_tool("zip"))
        TEST_TOOL_MISSING("needs uuencode (sharutils), gzip and zip");
    std::string midi = song();
    std::string bin = pseudo_random_bytes(5000, 7);
    std::string m1 = pseudo_random_bytes(3000, 8), m2 = "second member\n";
    d.file("b.bin", bin);
    d.file("song.mid", midi);
    // Only the first 4000 bytes go into the gzip file, so its member cannot be mistaken for the
    // whole song, which is in the mail twice.
    d.file("x.mid", midi.substr(0, 4000));
    d.file("m1.mid", m1);
    d.file("m2.mid", m2);
    ASSERT_TRUE(tool("uuencode", "uuencode b.bin b.bin > b.uu && uuencode song.mid song.mid > song.uu"));
    ASSERT_TRUE(tool("gzip", "gzip -c x.mid > x.mid.gz && zip -q two.zip m1.mid m2.mid"));
    // In binhex_text the 400 r's exceed one run of 255 and become two, of 255 and 145. The four
    // 0x90 bytes become 90 00 90 04, an escaped literal with its own run. The literal is split
    // before "end" because the 'e' would be read as another hex digit of \x90.
    std::string hqx_data = "runs" + std::string(400, 'r') + std::string(3, '\x90') + "\x90" "end" + bin.substr(0, 700);
    // The quoted-printable body spells this with =C3=a9 (hex digits in either case), =3D for the
    // equals sign, and a lone = at the line end that joins the two lines.
    std::string notes = "caf\xC3\xA9 = 100% and a very long line that goes on and on";

    std::string mail =
        "From: someone@example.org\nSubject: songs\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n\tboundary=\"=-outer-=\"\n\n"
        "This is the preamble.\n" +
        part("=-outer-=",
             "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n"
             "Content-Disposition: inline; filename=\"notes.txt\"\n",
             "caf=C3=a9 =3D 100% and a very long =\nline that goes on and on\n") +
        part("=-outer-=",
             "Content-Type: audio/midi; name=\"ignored.mid\"\nContent-Transfer-Encoding: Base64\n"
             "Content-Disposition: attachment; filename=\"a.mid\"\n",
             base64_text(midi)) +
        part("=-outer-=", "Content-Type: multipart/mixed; boundary=inner42\n", "") +
        part("inner42", "Content-Type: application/octet-stream; name=\"b.bin\"\nContent-Transfer-Encoding: x-uuencode\n",
             slurp(d.path + "/b.uu")) +
        part("inner42", "Content-Type: text/plain\n", "Here is the song:\n\n" + slurp(d.path + "/song.uu") + "Bye.\n") +
        part("inner42", "Content-Type: application/gzip; name=\"x.mid.gz\"\nContent-Transfer-Encoding: base64\n",
             base64_text(slurp(d.path + "/x.mid.gz"))) +
        "--inner42--\ninner epilogue\n" +
        part("=-outer-=", "Content-Type: application/zip; name=\"two.zip\"\nContent-Transfer-Encoding: base64\n",
             base64_text(slurp(d.path + "/two.zip"))) +
        part("=-outer-=", "Content-Type: application/mac-binhex40; name=\"h.bin\"\n",
             "(This file must be converted with BinHex 4.0)\n\n" + binhex_text("h.bin", hqx_data, "rsrc")) +
        "--=-outer-=--\nepilogue, not a part\n";
    d.file("box.mime", mail);
    std::string box = d.path + "/box.mime";

    // The number in a partN name is the position in the whole list: part4 follows three other
    // members. It is the empty text between the headers of the nested multipart and its first
    // boundary. The gzip file appears under its inner name, the zip file is replaced by its two
    // members, and neither epilogue is listed.
    EXPECT_EQ(members(box), (std::vector<std::string>{"part1", "notes.txt", "a.mid", "part4", "b.bin", "song.mid",
                                                      "x.mid", "m1.mid", "m2.mid", "h.bin"}));
    struct Want {
        const char *member;
        std::string bytes;
    } wants[] = {
        {"part1", "This is the preamble.\n"},
        {"notes.txt", notes + "\n"},
        {"a.mid", midi},
        {"part4", ""},
        {"b.bin", bin},
        {"song.mid", midi},
        {"x.mid", midi.substr(0, 4000)},
        {"m1.mid", m1},
        {"m2.mid", m2},
        {"h.bin", hqx_data},
    };
    // The reads go by name, so each also shows that the listed name finds the right part.
    for (const Want &w : wants) expect_same(read_member(box + "#" + w.member), w.bytes, w.member);
    expect_same(read_input_file(box + "#song.mid"), midi, "through the input-file layer");
}

// Here the mail text comes from mpack and not from part(), so its layout and headers are those of
// a real mail writer.
TEST_F(MailArchive, MailsOfTheStandardTools) {
    if (!have_tool("mpack")) TEST_TOOL_MISSING("needs mpack");
    std::string midi = song();
    d.file("music003.mid", midi);
    d.file("desc.txt", "The song.\n");
    ASSERT_TRUE(tool("mpack", "mpack -s song -o single.mime music003.mid"));
    ASSERT_TRUE(tool("mpack", "mpack -s song -d desc.txt -o multi.mime music003.mid"));
    // mpack writes a preamble; with -d the description is a part of its own.
    EXPECT_EQ(members(d.path + "/single.mime"), (std::vector<std::string>{"part1", "music003.mid"}));
    EXPECT_EQ(members(d.path + "/multi.mime"), (std::vector<std::string>{"part1", "part2", "music003.mid"}));
    for (const char *mail : {"/single.mime", "/multi.mime"}) {
        std::string name = d.path + mail + "#music003.mid";
        expect_same(read_input_file(name), midi, name);
    }
    // desc.txt ends with one newline; the second stands before the boundary in the mail and stays
    // in the part's bytes.
    EXPECT_EQ(read_member(d.path + "/multi.mime#part2"), "The song.\n\n");
}

// The first listed member is read back in every case. With the boundary that is never closed, that
// is the empty preamble, while the part "f" still gets listed. A begin line needs a mode and a
// file name to start uuencode, so "begin the day" stays text.
TEST_F(MailArchive, PlainMailsAndNamesFromTheHeaders) {
    struct Case {
        const char *what;
        std::string mail;
        std::vector<std::string> names;
        std::string first;
    } cases[] = {
        {"no MIME at all", "From: a@b\nSubject: hi\n\nJust text.\n", {"part1"}, "Just text.\n"},
        {"continued header lines",
         "Subject: x\nContent-Disposition: attachment;\n filename=\"long.txt\"\n\nbody\n", {"long.txt"}, "body\n"},
        {"unquoted file name", "Content-Disposition: attachment; filename=u.txt\n\nbody\n", {"u.txt"}, "body\n"},
        {"header names in any case", "content-transfer-encoding: BASE64 \n\nQUJD\n", {"part1"}, "ABC"},
        {"uuencode begin line names the part",
         "Subject: x\n\nbegin 644 song.mid\n" + uu_line("abc") + "`\nend\n", {"song.mid"}, "abc"},
        {"a begin in prose is text", "Subject: x\n\nbegin the day\n", {"part1"}, "begin the day\n"},
        {"no body", "Subject: x\n\n", {"part1"}, ""},
        {"boundary never closed",
         "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Disposition: a; filename=\"f\"\n\ndata\n",
         {"part1", "f"}, ""},
        {"a part name running a command is not listed",
         "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Disposition: a; filename=\"touch m1 |\"\n\nx\n"
         "--B--\n",
         {"part1"}, ""},
    };
    for (const Case &c : cases) {
        // The cases share one path, so the archive state of the last mail is dropped before the
        // file is written anew.
        free_archive_files();
        std::string f = d.file("c.mime", c.mail);
        EXPECT_EQ(members(f), c.names) << c.what;
        // names[0] exists only when the case expects a member.
        if (!c.names.empty()) {
            EXPECT_EQ(read_member(f + "#" + c.names[0]), c.first) << c.what;
        }
    }
    struct stat st;
    // The part named "touch m1 |" must leave no file m1 behind.
    EXPECT_NE(stat((d.path + "/m1").c_str(), &st), 0);
}

// The listing and the member bytes are not compared in the loop: a case passes when indexing and
// reading come to an end without a crash. The mails have a header line of 20000 bytes, a boundary
// with an unclosed quote, Base64 and BinHex bodies that are not valid, leading zero bytes, and no
// content at all.
TEST_F(MailArchive, DamagedMailsIndexWithoutHarm) {
    std::string long_line(20000, 'h');
    std::string cases[] = {
        "Subject: " + long_line + "\n\nbody\n",
        "Content-Type: multipart/mixed; boundary=\"\n\n--\n--\n",
        "Content-Type: multipart/mixed; boundary=B\n\n--B\n" + long_line + "\n--B\n\n--B--",
        "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Transfer-Encoding: base64\n\n!!!!\n--B--\n",
        "Content-Type: multipart/mixed; boundary=B\n\n--B\n\n(This file\n:!!\n--B--\n",
        std::string("\0", 1) + std::string(126, 'x') + "\nSubject: prefixed\n\nbody\n",
        std::string("\0\0\0", 3),
        "",
    };
    for (const std::string &mail : cases) {
        free_archive_files();
        std::string f = d.file("bad.mime", mail);
        // The bytes are dropped; reading is what drives the decoders over the damaged bodies.
        for (const std::string &m : members(f)) read_member(f + "#" + m);
    }
    free_archive_files();
    // The zero byte and 127 x's put 128 bytes before "Subject:" with no newline between, and the
    // body must still come out as part1. The length is given to std::string because a plain
    // literal would end at the zero byte.
    std::string f = d.file("bad.mime", std::string("\0", 1) + std::string(127, 'x') + "Subject: prefixed\n\nbody\n");
    EXPECT_EQ(read_member(f + "#part1"), "body\n");
}

// The block passed in must come from malloc, and the call takes it over: it comes back as the
// result or is gone, so the caller frees just what is returned.
TEST_F(MailArchive, ArcMimeDecodeBlocks) {
    long n = -1;
    char *raw = static_cast<char *>(malloc(4));
    // Four characters without a terminator; they decode to three bytes, so n goes from -1 to 3 and
    // the string is built from that count.
    memcpy(raw, "QUJD", 4);
    char *out = static_cast<char *>(arc_mime_decode(raw, 4, ARCHIVEC_B64ENCODED, &n));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "ABC");
    free(out);
    raw = static_cast<char *>(malloc(4));
    EXPECT_EQ(arc_mime_decode(raw, 4, 99, &n), nullptr);  // an unknown code frees the block
    // The block is left unfilled, since only the pointer and the count are checked. Stored data
    // comes back as the same block, which is then freed once.
    raw = static_cast<char *>(malloc(4));
    EXPECT_EQ(arc_mime_decode(raw, 4, ARCHIVEC_STORED, &n), raw);
    EXPECT_EQ(n, 4);
    free(raw);
}

TEST_F(MailArchive, TheProgramPlaysASongMailedAsAnAttachment) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "real songs render in the optimised configuration only";
#endif
    if (!have_tool("mpack")) TEST_TOOL_MISSING("needs mpack");
    d.file("music003.mid", song());
    ASSERT_TRUE(tool("mpack", "mpack -s song -o mail.mime music003.mid"));
    std::string pats = std::string(LARKSPIN_TESTDATA) + "/freepats";
    // Runs the program on one name and collects its standard output. The # in a member name stands
    // inside a word, so the shell does not take it for a comment. If popen fails, the result is
    // empty.
    auto render = [&](const std::string &name) {
        std::string cmd = std::string(LARKSPIN_BINARY_DIR) + "/larkspin -c " + pats + "/freepats.cfg -L " + pats +
                          " -Or -o - " + name + " 2>/dev/null";
        std::string audio;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return audio;
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) audio.append(buf, got);
        pclose(p);
        return audio;
    };
    std::string plain = render(d.path + "/music003.mid");
    std::string mailed = render(d.path + "/mail.mime#music003.mid");
    // Two failed renders would be equal, both empty, so the plain one must first exceed 44100 * 4
    // * 10 = 1764000 bytes.
    EXPECT_GT(plain.size(), 44100u * 4 * 10);
    expect_same(mailed, plain, "render of the mailed song");
}

}  // namespace
