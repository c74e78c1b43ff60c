// The configuration language: keywords and their errors, slot lines and
// patch options, comments, nesting, the error limit, and names that would
// run commands in a file the user did not write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "frontend/config_reader.h"
#include "frontend/options.h"
#include "player/instruments/instrument.h"
#include "player/message_capture.h"

namespace {

// Feeds configuration text or files to read_config_file and then looks at what it left in the
// global tone banks, drum sets, default instrument name and instrument maps. Messages are captured
// for the length of a test, so errors and warnings can be compared word for word. Since the reader
// works on globals, the fixture empties them before and after each test. Return values matter
// throughout: 0 for a clean read, 1 when something failed, 2 when files include each other without
// end.
struct Config : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // It is static and free of test state, so a test may also call it between the rows of a table.
    // Captured messages are not touched here; a test that reads several texts clears those itself
    // when it needs to.
    static void reset() {
        progbase = 0;
        config_trusted = 1;
        def_instr_name[0] = '\0';
        // Banks that were never created are null and are skipped. Existing ones are emptied but
        // stay allocated, so a later test should look at the slot names and not at whether the
        // bank pointer is null.
        for (int b = 0; b < 128; b++)
            for (ToneBank *bank : {tonebank[b], drumset[b]})
                if (bank) {
                    for (auto &t : bank->tone) {
                        free(t.name);
                        free(t.comment);
                        // Resetting the slot also drops the two pointers just freed. Without it
                        // the next reset, which follows at the latest in the SetUp of the next
                        // test, would free them again.
                        t = ToneSlot{};
                    }
                    // This is the word an "altassign clear" line passes on. It is held in a
                    // writable array because the function takes an array of char pointers, which a
                    // string literal can't supply.
                    char clear[] = "clear";
                    char *items[] = {clear};
                    bank->alt = add_altassign_string(bank->alt, items, 1);
                }
    }
    // Reads t as configuration text: the 1 tells the reader that its first argument is the text
    // itself, while the tests that pass 0 hand over a file name. The reader takes a writable
    // pointer, hence the copy. Messages about such text carry "(configuration)" in place of a file
    // name.
    int text(const std::string &t) {
        std::string copy = t;
        return read_config_file(copy.data(), 1);
    }
    // Warnings are left out, so an empty result means no errors, not no messages. The texts are
    // copied and stay valid after the capture is cleared.
    std::vector<std::string> errors() {
        std::vector<std::string> v;
        for (auto &m : capture::messages())
            if (m.type == MSG_ERROR) v.push_back(m.text);
        return v;
    }
};

}  // namespace

TEST_F(Config, KeywordErrors) {
    struct Case {
        const char *config;
        const char *message;  // the text after "(configuration): line N: "
        int line;
    } cases[] = {
        {"comm 0", "syntax error", 1},
        {"comm 0 x", "Must specify tone bank or drum set before assignment", 1},
        {"bank 0\ncomm 128 x", "extension comm must be between 0 and 127", 2},
        {"bank 0\ncomm -1 x", "extension comm must be between 0 and 127", 2},
        {"timeout 1 2 3", "syntax error", 1},
        {"timeout 1 2", "Must specify tone bank or drum set before assignment", 1},
        {"bank 0\ntimeout 300 2", "extension timeout must be between 0 and 127", 2},
        {"copydrumset", "No copydrumset number given", 1},
        {"copydrumset 128", "extension copydrumset must be between 0 and 127", 1},
        {"copydrumset 1", "Must specify tone bank or drum set before assignment", 1},
        {"copybank", "No copybank number given", 1},
        {"copybank 200", "extension copybank must be between 0 and 127", 1},
        {"copybank 2", "Must specify tone bank or drum set before assignment", 1},
        {"HTTPproxy", "No proxy name given", 1},
        {"FTPproxy", "No proxy name given", 1},
        {"mailaddr", "No mail address given", 1},
        {"opt", "Syntax error", 1},
        {"opt -A 1 2", "Syntax error", 1},
        {"opt -X", "Invalid command line option", 1},
        {"opt -", "Invalid command line option", 1},
        {"opt -:", "Invalid command line option", 1},
        {"undef", "No undef number given", 1},
        {"undef 128", "extension undef must be between 0 and 127", 1},
        {"undef 1", "Must specify tone bank or drum set before assignment", 1},
        {"altassign 1 2", "Must specify tone bank or drum set before altassign", 1},
        {"drumset 0\naltassign", "No alternate assignment", 2},
        {"soundfont", "No soundfont file given", 1},
        {"soundfont x.sf2 foo", "bad patch option foo", 1},
        {"soundfont x.sf2 order=x", "order must be a digit", 1},
        {"soundfont x.sf2 cutoff=-1", "cutoff must be a digit", 1},
        {"soundfont x.sf2 reso=", "reso must be a digit", 1},
        {"font", "no font command", 1},
        {"soundfont x.sf2\nfont exclude", "No bank/preset/key is given", 2},
        {"soundfont x.sf2\nfont order 1", "No order/bank is given", 2},
        {"progbase", "syntax error", 1},
        {"progbase x", "syntax error", 1},
        {"map xg 0 1 0", "syntax error", 1},
        {"map foo 0 1 0 2", "Invalid map name: foo", 1},
        {"map xg 0 128 0 2", "Invalid parameter", 1},
        {"map xg -1 1 0 2", "Invalid parameter", 1},
        {"dir", "No directory given", 1},
        {"source", "No file name given", 1},
        {"default", "Must specify exactly one patch name", 1},
        {"default a b", "Must specify exactly one patch name", 1},
        {"drumset", "No drum set number given", 1},
        {"drumset 128", "Drum set must be between 0 and 127", 1},
        {"drumset 0 35", "syntax error", 1},
        {"drumset 0 x kick.pat", "syntax error", 1},
        {"drumset 0 128 kick.pat", "Drum number must be between 0 and 127", 1},
        {"bank", "No bank number given", 1},
        {"bank 128", "Tone bank must be between 0 and 127", 1},
        {"bank 0 1", "syntax error", 1},
        {"bank 0 x piano.pat", "syntax error", 1},
        {"bank 0 128 piano.pat", "Program must be between 0 and 127", 1},
        {"0 piano.pat", "Must specify tone bank or drum set before assignment", 1},
        {"bank 0\n5", "syntax error", 2},
        {"bank 0\n128 piano.pat", "Program must be between 0 and 127", 2},
        {"drumset 0\n200 kick.pat", "Drum number must be between 0 and 127", 2},
        {"bank 0\n0 piano.pat amp=801", "amplification must be between 0 and 800", 2},
        {"bank 0\n0 piano.pat amp=x", "amplification must be between 0 and 800", 2},
        {"bank 0\n0 piano.pat note=128", "note must be between 0 and 127", 2},
        {"bank 0\n0 piano.pat pan=101", "panning must be left, right, center, or between -100 and 100", 2},
        {"bank 0\n0 piano.pat pan=-101", "panning must be left, right, center, or between -100 and 100", 2},
        {"bank 0\n0 piano.pat keep=tail", "keep must be env or loop", 2},
        {"bank 0\n0 piano.pat strip=all", "strip must be env, loop, or tail", 2},
        {"bank 0\n0 piano.pat wobble=1", "bad patch option wobble", 2},
        {"bank 0\n0 piano.pat amp", "bad patch option amp", 2},
        {"bank 0\n0 %font x.sf2 0", "Syntax error", 2},
        {"bank 0\n0 %font x.sf2 128 0", "Syntax error", 2},
        {"piano.pat", "syntax error", 1},
        {"Bank 0", "syntax error", 1},
    };
    for (auto &c : cases) {
        // All rows run inside one test, so slots filled by one row and its messages must be gone
        // before the next.
        reset();
        capture::messages().clear();
        EXPECT_EQ(text(c.config), 1) << c.config;
        std::string want = "(configuration): line " + std::to_string(c.line) + ": " + c.message;
        auto e = errors();
        // The count also shows that a rejected line sets off no further errors. It is an ASSERT
        // because e[0] is read next.
        ASSERT_EQ(e.size(), 1u) << c.config << "\n" << capture::errors_and_warnings();
        EXPECT_EQ(e[0], want) << c.config;
    }
}

TEST_F(Config, AcceptedKeywordsAndWarnings) {
    EXPECT_EQ(text("HTTPproxy host:8080\nFTPproxy host\nmailaddr someone@example.org\nprogbase 0"), 0);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(text("mailaddr nobody"), 0);
    EXPECT_TRUE(capture::has("(configuration): line 1: Warning: Mail address nobody is not valid"));
    // A warning does not make the read fail: the line is dropped, the result stays 0 and no group
    // is attached to the bank.
    EXPECT_EQ(text("bank 0\naltassign 1 2"), 0);
    EXPECT_TRUE(capture::has("(configuration): line 2: Warning: Not a drumset altassign (ignored)"));
    EXPECT_EQ(tonebank[0]->alt, nullptr);
    EXPECT_EQ(text("font other 1 2"), 0);  // unknown font command: ignored
    // Nothing has been cleared since the start of the test, so this covers all the texts read so
    // far.
    EXPECT_TRUE(errors().empty());
}

TEST_F(Config, SlotLinesAndOptions) {
    // Covers the ways to name a slot: a line under the current bank, or bank and slot together as
    // in "bank 3 7 g.pat". After %font come the file, its bank and preset, and optionally a note:
    // "x.sf2 128 0 36" is expected as sf=128/0 with note=36, while "y.sf2 0 5" leaves the note at
    // -1.
    EXPECT_EQ(text("bank 0\n"
                   "0 piano.pat amp=120 pan=left\n"
                   "1 a.pat pan=right note=60 keep=env keep=loop\n"
                   "2 b.pat pan=center strip=env strip=loop strip=tail comm=Nice,Piano\n"
                   "3 c.pat pan=-100\n"
                   "4 d.pat pan=100\n"
                   "5 e.pat pan=0\n"
                   "6 f.pat pan=junk\n"
                   "comm 6 Grand,Piano\n"
                   "timeout 6 9\n"
                   "drumset 2\n"
                   "35 kick.pat\n"
                   "36 %font x.sf2 128 0 36 amp=50\n"
                   "bank 3 7 g.pat\n"
                   "drumset 4 40 h.pat note=41\n"
                   "bank 0\n"
                   "9 %font y.sf2 0 5\n"
                   "10 %font y.sf2 1 6 64\n"),
              0)
        << capture::errors_and_warnings();
    // A value of -1 means the option was not given. keep= stores 0 and strip= stores 1 in the
    // matching strip field. Panning runs from -100 to 100 in the text and 0 to 127 in the slot:
    // -100 gives 0, 0 gives 63 and 100 gives 127, while center gives 64 and the word junk ends up
    // at 63 without an error. Commas in a comm text turn into spaces, and without comm the file
    // name serves as the comment.
    EXPECT_EQ(dump_tone_banks(),
              "bank 0 0: piano.pat comm=piano.pat note=-1 pan=0 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=120 timeout=0 sf=0/0\n"
              "bank 0 1: a.pat comm=a.pat note=60 pan=127 strip_loop=0 strip_env=0 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "bank 0 2: b.pat comm=Nice Piano note=-1 pan=64 strip_loop=1 strip_env=1 strip_tail=1 amp=-1 timeout=0 sf=0/0\n"
              "bank 0 3: c.pat comm=c.pat note=-1 pan=0 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "bank 0 4: d.pat comm=d.pat note=-1 pan=127 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "bank 0 5: e.pat comm=e.pat note=-1 pan=63 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "bank 0 6: f.pat comm=Grand Piano note=-1 pan=63 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=9 sf=0/0\n"
              "bank 0 9: %font y.sf2 comm=y.sf2 note=-1 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/5\n"
              "bank 0 10: %font y.sf2 comm=y.sf2 note=64 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=1/6\n"
              "bank 3 7: g.pat comm=g.pat note=-1 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "drumset 2 35: kick.pat comm=kick.pat note=-1 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n"
              "drumset 2 36: %font x.sf2 comm=x.sf2 note=36 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=50 timeout=0 sf=128/0\n"
              "drumset 4 40: h.pat comm=h.pat note=41 pan=-1 strip_loop=-1 strip_env=-1 strip_tail=-1 amp=-1 timeout=0 sf=0/0\n");
}

TEST_F(Config, FailedOptionLeavesSlotPartlySet) {
    // Options take effect from left to right until one fails. Here amp=50 is stored, note=200 is
    // refused, and pan=left is never reached, so pan keeps its -1. The comment, which otherwise
    // falls back to the file name, is not filled in either.
    EXPECT_EQ(text("bank 0\n0 piano.pat amp=50 note=200 pan=left"), 1);
    const ToneSlot &t = tonebank[0]->tone[0];
    ASSERT_NE(t.name, nullptr);
    EXPECT_STREQ(t.name, "piano.pat");
    EXPECT_EQ(t.amp, 50);
    EXPECT_EQ(t.pan, -1);
    EXPECT_EQ(t.comment, nullptr);
}

TEST_F(Config, UndefCopybankCopydrumsetAndAltassign) {
    // Slot 1 of bank 2 is filled beforehand to show that copybank replaces it with b.pat. Drum set
    // 1 has groups but no instruments, and set 99 is not defined by this text; copying from either
    // must succeed and leave x.pat in place.
    EXPECT_EQ(text("bank 1\n0 a.pat amp=10\n1 b.pat\n"
                   "bank 2\n1 keep.pat\n2 other.pat\ncopybank 1\nundef 2\n"
                   "drumset 1\naltassign 42 44 46\naltassign 35-36\n"
                   "drumset 3\n40 x.pat\ncopydrumset 1\ncopydrumset 99\n"),
              0)
        << capture::errors_and_warnings();
    EXPECT_STREQ(tonebank[2]->tone[0].name, "a.pat");
    EXPECT_EQ(tonebank[2]->tone[0].amp, 10);
    // Each slot owns its strings. If the two banks shared one pointer, reset would free it twice.
    EXPECT_NE(tonebank[2]->tone[0].name, tonebank[1]->tone[0].name);  // a copy
    EXPECT_STREQ(tonebank[2]->tone[1].name, "b.pat");
    EXPECT_EQ(tonebank[2]->tone[2].name, nullptr);
    EXPECT_EQ(tonebank[2]->tone[2].comment, nullptr);
    EXPECT_STREQ(drumset[3]->tone[40].name, "x.pat");
    EXPECT_EQ(drumset[3]->alt, nullptr);  // groups are not copied
    ASSERT_NE(drumset[1]->alt, nullptr);
    EXPECT_NE(find_altassign(drumset[1]->alt, 35), nullptr);
    // 44 belongs to the group that was defined first, yet that group is second in the list: new
    // groups are put in front. The head is the group from "35-36", a range that stands for both
    // notes.
    EXPECT_EQ(find_altassign(drumset[1]->alt, 44), drumset[1]->alt->next);
    EXPECT_NE(dump_tone_banks().find("drumset 1 altassign: 35 36\ndrumset 1 altassign: 42 44 46\n"), std::string::npos);
    EXPECT_EQ(text("drumset 1\naltassign clear"), 0);
    EXPECT_EQ(drumset[1]->alt, nullptr);
}

TEST_F(Config, Progbase) {
    // With progbase 1 the programs and drum sets in the text count from 1: "1 piano.pat" fills
    // slot 0, "drumset 1" is drumset[0], and program 128 lands in slot 127. Bank numbers and drum
    // keys are not shifted, so bank 0 and key 35 stay as written.
    EXPECT_EQ(text("progbase 1\nbank 0\n1 piano.pat\ndrumset 1\n35 kick.pat\nbank 0 128 last.pat\n"
                   "map sc88 0 1 0 2\nmap sc88drum 1 35 2 36\n"),
              0)
        << capture::errors_and_warnings();
    EXPECT_STREQ(tonebank[0]->tone[0].name, "piano.pat");
    EXPECT_STREQ(drumset[0]->tone[35].name, "kick.pat");  // drum set 1 - progbase
    EXPECT_STREQ(tonebank[0]->tone[127].name, "last.pat");
    int b = 0, p = 0;
    // The map line says program 1 to 2, which is 0 to 1 once progbase is taken off. The lookup
    // rewrites b and p in place and returns 1 when it finds an entry.
    EXPECT_EQ(instrument_map(SC_88_TONE_MAP, &b, &p), 1);
    EXPECT_EQ(p, 1);
    // In a drum map the first number is a drum set and is shifted, so 1 to 2 becomes 0 to 1. The
    // second is a key and stays 35 to 36.
    b = 0, p = 35;
    EXPECT_EQ(instrument_map(SC_88_DRUM_MAP, &b, &p), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(p, 36);
    capture::messages().clear();
    // progbase outlives the read that set it, so program 0 is now out of range and the message
    // quotes the shifted limits.
    EXPECT_EQ(text("bank 0\n0 piano.pat"), 1);
    EXPECT_EQ(errors()[0], "(configuration): line 2: Program must be between 1 and 128");
    capture::messages().clear();
    EXPECT_EQ(text("drumset 0"), 1);
    EXPECT_EQ(errors()[0], "(configuration): line 1: Drum set must be between 1 and 128");
}

TEST_F(Config, MapNames) {
    // The order matters: the loop expects the id of each name to be its position here plus one.
    const char *names[] = {"sc55", "sc55drum", "sc88", "sc88drum", "sc88pro", "sc88prodrum",
                           "xg", "xgsfx64", "xgsfx126", "xgdrum"};
    for (int i = 0; i < 10; i++) {
        // Starts at a value that is neither 0 nor 1, so a call that never writes the flag fails
        // the comparison.
        int drum = -1;
        std::string n = names[i];
        EXPECT_EQ(mapname2id(n.data(), &drum), i + 1) << n;
        // The drum maps are sc55drum, sc88drum, sc88prodrum, xgsfx126 and xgdrum. xgsfx64 is
        // expected to count as a tone map.
        EXPECT_EQ(drum, (i == 1 || i == 3 || i == 5 || i == 8 || i == 9) ? 1 : 0) << n;
    }
    int drum = 0;
    // Names are matched with regard to case, so capital letters make this one unknown.
    char bad[] = "XG";
    EXPECT_EQ(mapname2id(bad, &drum), -1);
    // Both lines use the same source, bank 0 program 1, with different targets. Getting 2 from one
    // map and 3 from the other shows that the maps are kept apart.
    EXPECT_EQ(text("map xg 0 1 0 2\nmap xgsfx64 0 1 0 3"), 0);
    int b = 0, p = 1;
    EXPECT_EQ(instrument_map(XG_NORMAL_MAP, &b, &p), 1);
    EXPECT_EQ(p, 2);
    b = 0, p = 1;
    EXPECT_EQ(instrument_map(XG_SFX64_MAP, &b, &p), 1);
    EXPECT_EQ(p, 3);
}

TEST_F(Config, CommentsAndExtensionLines) {
    // A # inside a word belongs to it when text follows directly, as in arc.tgz#piano.pat; at the
    // start of a word, or with a blank after it, it begins a comment. "#extension" is the
    // exception at the start of a line: the rest is carried out like a normal line, but an unknown
    // keyword there is ignored.
    EXPECT_EQ(text("# a comment line\n"
                   "bank 0 # trailing comment\n"
                   "0 arc.tgz#piano.pat\n"
                   "1 x.pat #comment\n"
                   "2 y.pat# not a word\n"
                   "#extension comm 0 Grand,Piano\n"
                   "#extension frobnicate 1 2\n"
                   "   \t \n"
                   "\n"),
              0)
        << capture::errors_and_warnings();
    EXPECT_STREQ(tonebank[0]->tone[0].name, "arc.tgz#piano.pat");
    EXPECT_STREQ(tonebank[0]->tone[0].comment, "Grand Piano");
    EXPECT_STREQ(tonebank[0]->tone[1].name, "x.pat");
    EXPECT_STREQ(tonebank[0]->tone[2].name, "y.pat");
    capture::messages().clear();
    // Without the #extension prefix the same unknown keyword is an error.
    EXPECT_EQ(text("frobnicate 1 2"), 1);
    EXPECT_EQ(errors()[0], "(configuration): line 1: syntax error");
}

TEST_F(Config, WordsSplitAtAllSeparators) {
    // Carriage returns and the byte A0, a no-break space in Latin-1, separate words just as tabs
    // do. The hex escape ends before the p only because p is not a hex digit; a name starting with
    // a to f would be drawn into it.
    EXPECT_EQ(text("bank\t0\r\n0\xA0piano.pat\t\tamp=10\r\n"), 0) << capture::errors_and_warnings();
    EXPECT_STREQ(tonebank[0]->tone[0].name, "piano.pat");
    EXPECT_EQ(tonebank[0]->tone[0].amp, 10);
}

TEST_F(Config, GivesUpAfterTenthError) {
    std::string t = "bank 0\n";
    // Ten bad lines give ten errors plus the message about giving up, eleven in all, and the slot
    // line after them is not read. With nine, below, reading goes on to the end and the slot is
    // filled, though the result is still 1.
    for (int i = 0; i < 10; i++) t += "bogus\n";
    t += "0 after.pat\n";
    EXPECT_EQ(text(t), 1);
    EXPECT_EQ(errors().size(), 11u);
    EXPECT_EQ(errors().back(), "Too many errors... Give up read (configuration)");
    EXPECT_EQ(tonebank[0]->tone[0].name, nullptr);
    capture::messages().clear();
    t = "bank 0\n";
    for (int i = 0; i < 9; i++) t += "bogus\n";
    t += "0 after.pat\n";
    EXPECT_EQ(text(t), 1);
    EXPECT_EQ(errors().size(), 9u);
    EXPECT_STREQ(tonebank[0]->tone[0].name, "after.pat");
}

TEST_F(Config, SourceReadsNestedFilesAndCountsTheirFailure) {
    std::string inner = tmp.file("inner.cfg", "bank 0\n3 inner.pat\n");
    std::string broken = tmp.file("broken.cfg", "bogus\n");
    // One source line may name several files, and a broken one does not stop those after it.
    // Reading inner.cfg twice is allowed, since it does not include itself.
    EXPECT_EQ(text("source " + inner + " " + broken + " " + inner + "\nbank 0\n4 outer.pat"), 1);
    EXPECT_STREQ(tonebank[0]->tone[3].name, "inner.pat");
    EXPECT_STREQ(tonebank[0]->tone[4].name, "outer.pat");  // the current bank is per file
    EXPECT_TRUE(capture::has(broken + ": line 1: syntax error"));
    capture::messages().clear();
    // The absent file makes the result 1, but the rest of the text is still read and bank 0 is
    // still the current one.
    EXPECT_EQ(text("bank 0\nsource " + tmp.path + "/absent.cfg\n5 x.pat"), 1);
    EXPECT_STREQ(tonebank[0]->tone[5].name, "x.pat");
}

TEST_F(Config, SelfInclusionStopsWithOneMessage) {
    for (const char *how : {"source", "opt -c"}) {
        capture::messages().clear();
        std::string path = tmp.path + "/loop.cfg";
        tmp.file("loop.cfg", std::string(how) + " " + path + "\nbank 0\n0 never.pat\n");
        // The result 2 has to pass up through every level of nesting at once. If a level carried
        // on after the failed line, it would fill the slot with never.pat or report an error of
        // its own.
        EXPECT_EQ(read_config_file(path.data(), 0), 2) << how;
        int loops = 0;
        for (auto &e : errors()) loops += e == "Probable source loop in configuration files";
        EXPECT_EQ(loops, 1) << how;
        EXPECT_EQ(errors().size(), 1u) << how << capture::errors_and_warnings();
        // The count must return to 0 on this early way out too, or it would carry over into later
        // reads.
        EXPECT_EQ(rcf_count, 0);
        EXPECT_EQ(tonebank[0]->tone[0].name, nullptr) << how;
    }
    // The two kinds of nesting count against one depth.
    std::string a = tmp.path + "/a.cfg", b = tmp.path + "/b.cfg";
    // The two files include each other by different keywords, so separate counts for source and
    // opt -c would not see the whole depth.
    tmp.file("a.cfg", "opt -c " + b + "\n");
    tmp.file("b.cfg", "source " + a + "\n");
    capture::messages().clear();
    EXPECT_EQ(read_config_file(a.data(), 0), 2);
    EXPECT_TRUE(capture::has("Probable source loop"));
}

TEST_F(Config, DefaultAndDirAndOpt) {
    std::string patch(300, 'p');
    EXPECT_EQ(text("default " + patch + "\ndir " + tmp.path + "\nopt -A\nopt A 120\nopt -c" + tmp.path + "/none.cfg\n"), 1);
    EXPECT_EQ(strlen(def_instr_name), 255u);
    auto e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "(configuration): line 5: Invalid command line option");
    // The directory is searched: a bare name now finds the file there.
    tmp.file("found.cfg", "bank 0\n8 found.pat\n");
    char name[] = "found.cfg";
    // The directory was added by the earlier text, so the search list lasts beyond the read that
    // extended it.
    EXPECT_EQ(read_config_file(name, 0), 0);
    EXPECT_STREQ(tonebank[0]->tone[8].name, "found.pat");
}

TEST_F(Config, CommandNamesOnlyFromTheUsersOwnFiles) {
    // A trusted text may name a command; the untrusted file may not, in any
    // place that names a file.
    std::string marker = tmp.path + "/ran";
    // A trailing | marks a name as a command to run. Every line but the first holds one, each in a
    // different kind of place.
    std::string cfg = "bank 0\n"
                      "0 gen.pat|\n"
                      "1 %font make.sf2| 0 0\n"
                      "soundfont fetch|\n"
                      "default run|\n"
                      "opt -P run|\n"
                      "source touch " + marker + "|\n"
                      "source echo|\n";
    std::string path = tmp.file("downloaded.cfg", cfg);
    config_trusted = 0;
    capture::messages().clear();
    // The seven errors stay below the limit of ten, so the file is read to its end. With three
    // more such lines the reader would give up at the tenth error.
    EXPECT_EQ(read_config_file(path.data(), 0), 1);
    config_trusted = 1;
    EXPECT_EQ(tonebank[0]->tone[0].name, nullptr);
    EXPECT_EQ(tonebank[0]->tone[1].name, nullptr);
    EXPECT_EQ(def_instr_name[0], '\0');
    int refused = 0;
    for (auto &e : errors()) refused += e.find("commands can't be run from this file") != std::string::npos;
    EXPECT_EQ(refused, 7) << capture::errors_and_warnings();
    // The touch command would have created this file, so its absence shows that the command was
    // not run, not merely that an error was printed.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(Config, ExpandEscapeString) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\nb", "a\nb"}, {"\\t\\v\\b\\r\\f\\a", "\t\v\b\r\f\a"}, {"x\\\\y", "x\\y"},
        {"end\\0gone", "end"}, {"\\q", "q"},          {"trail\\", "trail"},
        {"plain", "plain"},
    };
    for (auto &c : cases) {
        std::string s = c.in;
        // The string is rewritten in place, which works because an escape never grows: two
        // characters become one. An unknown escape such as \q loses its backslash, and so does a
        // string that ends in one.
        expand_escape_string(s.data());
        // Compares up to the terminator, because s still has its old size: after "end\0gone" the
        // remaining bytes are still part of the std::string.
        EXPECT_STREQ(s.c_str(), c.out.c_str()) << c.in;
    }
    expand_escape_string(nullptr);
}

TEST_F(Config, UnopenableFileGivesOne) {
    std::string path = tmp.path + "/no-such.cfg";
    // A file that can't be opened counts as an ordinary failure, unlike the 2 of an endless
    // inclusion.
    EXPECT_EQ(read_config_file(path.data(), 0), 1);
}
