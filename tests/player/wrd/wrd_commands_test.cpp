// WRD command translation: names, number forms and argument lists, and the
// events each command line leaves in the song, compared with the values a
// tracer must receive.
#include <gtest/gtest.h>

#include "player/wrd/wrd_commands.h"
#include "tests/player/wrd/wrd_script_support.h"

namespace {

// Checks the translation of WRD commands from the bottom up: first name lookup, number parsing and
// argument splitting by themselves, then whole lines run through the script reader and compared as
// events. A command with several arguments arrives as a run of WCMD_ARG events closed by the
// command's own event, which carries the last argument; args_then() builds that shape for the
// expected side. The table of cases stays at tick 0 by ending its lines with ';', while commands
// that depend on time or on stored text have their own tests after it.
TEST(WrdNames, LookupTestsOnlyAFewLetters) {
    struct C {
        const char *name;
        int code;
    } cases[] = {
        {"COLOR", WCMD_COLOR},     {"CLS", WCMD_COLOR},         {"END", WCMD_END},         {"ESC", WCMD_ESC},
        {"EXEC", WCMD_EXEC},       {"FADE", WCMD_FADE},         {"FONTM", WCMD_X_FONTM},   {"FONTP", WCMD_X_FONTP},
        {"FONTR", WCMD_X_FONTR},   {"GON", WCMD_GON},           {"GSCREEN", WCMD_GSCREEN}, {"GSCR", WCMD_GSCREEN},
        {"GSC", WCMD_X_GSC},       {"GCIRCLE", WCMD_GCIRCLE},   {"GCLS", WCMD_GCLS},       {"GINIT", WCMD_GINIT},
        {"GLINE", WCMD_GLINE},     {"GMODE", WCMD_GMODE},       {"GMOVE", WCMD_GMOVE},     {"INKEY", WCMD_INKEY},
        {"LOCATE", WCMD_LOCATE},   {"LINE", WCMD_X_LINE},       {"LOOP", WCMD_LOOP},       {"MAG", WCMD_MAG},
        {"MIDI", WCMD_MIDI},       {"OFFSET", WCMD_OFFSET},     {"PAL", WCMD_PAL},         {"PLOAD", WCMD_PLOAD},
        {"PATH", WCMD_PATH},       {"PALCHG", WCMD_PALCHG},     {"PALREV", WCMD_PALREV},   {"REGSAVE", WCMD_X_REGSAVE},
        {"REST", WCMD_REST},       {"REMARK", WCMD_REMARK},     {"REM", WCMD_REM},         {"SCREEN", WCMD_SCREEN},
        {"SCROLL", WCMD_SCROLL},   {"STARTUP", WCMD_STARTUP},   {"STOP", WCMD_STOP},       {"TCLS", WCMD_TCLS},
        {"TEXTDOT", WCMD_X_TEXTDOT}, {"TMODE", WCMD_X_TMODE},   {"TON", WCMD_TON},         {"TSCRL", WCMD_X_TSCRL},
        {"VCOPY", WCMD_X_VCOPY},   {"VSGE", WCMD_X_VSGE},       {"VSRES", WCMD_X_VSRES},   {"WAIT", WCMD_WAIT},
        {"WMODE", WCMD_WMODE},     {"XCOPY", WCMD_X_XCOPY},     {"ABC", 0},                {"", 0},
    };
    // Aliases give the code of the command they stand for, as CLS gives WCMD_COLOR. Extension
    // names are looked up without their '^', and a name that matches nothing gives 0.
    for (const C &c : cases) EXPECT_EQ(cmdlookup(c.name), c.code) << c.name;
}

TEST(WrdNumbers, FormsAndDefaults) {
    // wrd_dec skips leading blanks, takes a sign and stops at the first character that is no
    // digit. With no digits it gives 0, and a number too large is held at INT_MAX.
    EXPECT_EQ(wrd_dec(" -12x"), -12);
    EXPECT_EQ(wrd_dec("x1"), 0);
    EXPECT_EQ(wrd_dec(""), 0);
    EXPECT_EQ(wrd_dec("99999999999999999999"), INT_MAX);
    EXPECT_EQ(wrd_atoi("-7", 3), 7);  // the sign is passed over
    // wrd_atoi moves on to the first digit wherever it stands; the second argument is returned
    // only when there is none.
    EXPECT_EQ(wrd_atoi("ab12", 3), 12);
    EXPECT_EQ(wrd_atoi(" ", 3), 3);
    EXPECT_EQ(wrd_hexval("1aF"), 0x1af);
    EXPECT_EQ(wrd_hexval("-10"), -16);
    // 32767 marks an argument that was left out, which differs from text that is not a number:
    // that gives 0.
    EXPECT_EQ(wrd_hexval(""), 32767);
    EXPECT_EQ(wrd_hexval("zz"), 0);
    EXPECT_EQ(wrd_eint(""), 32767);
    // A '$' makes the item hexadecimal; without it the item is decimal.
    EXPECT_EQ(wrd_eint("$ff"), 255);
    EXPECT_EQ(wrd_eint("12"), 12);
    int n;
    // The result is filled up with empty strings to the limit, here 5, so the count must be read
    // from n and not from the vector's size.
    std::vector<std::string> items = wrd_split("1,,2;3,", 5, &n);
    EXPECT_EQ(n, 4);  // a separator at the very end starts no item
    EXPECT_EQ(items, (std::vector<std::string>{"1", "", "2", "3", ""}));
    // Items past the limit are dropped and not counted.
    items = wrd_split("1,2,3", 2, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(items, (std::vector<std::string>{"1", "2"}));
    wrd_split("", 3, &n);
    EXPECT_EQ(n, 0);
}

struct CmdCase {
    // This becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // Written without the closing ';', which the test adds.
    std::string line;
    std::vector<Wev> want;  // after the @STARTUP at tick 0
};

// values must hold at least one item, because the last one goes into the command's own event. For
// WCMD_GSCREEN and {1, 2} the result is an ARG of 1 followed by a GSCREEN of 2.
std::vector<Wev> args_then(int code, std::vector<int> values) {
    std::vector<Wev> v;
    for (size_t i = 0; i + 1 < values.size(); i++) v.push_back(V(0, WCMD_ARG, values[i]));
    v.push_back(V(0, code, values.back()));
    return v;
}

// WrdScriptTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WrdCommand : public WrdScriptTest, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(WrdCommand, LeavesTheEvents) {
    const CmdCase &c = GetParam();
    // The ';' after @STARTUP(1) keeps the next line at tick 0. Without it the line would take a
    // step, and the events would land at 192.
    read("@STARTUP(1);\n" + c.line + ";\n");
    EXPECT_EQ(body(), c.want) << c.line;
}

// Seventeen values: the palette number, 0, and then the colours 1 to 16. The cases change element
// 0 for another palette number and element 2 for an empty second colour.
std::vector<int> pal16() {
    std::vector<int> v{0};
    for (int i = 1; i <= 16; i++) v.push_back(i);
    return v;
}
// Items are joined in decimal. The one case that uses this needs only their count, since a palette
// of 15 items leaves no event.
std::string hex_items(int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++) s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}
// The 32 bytes 0x10 to 0x2f all go out as ARG events; the extra 0 is the value of the closing
// WCMD_MIDI.
std::vector<int> midi32() {
    std::vector<int> v;
    for (int i = 0; i < 32; i++) v.push_back(0x10 + i);
    v.push_back(0);
    return v;
}
std::string midi_items() {
    std::string s;
    for (int i = 0; i < 32; i++) {
        char b[8];
        // The bytes are written in hexadecimal without a prefix, as @MIDI reads them: "10,11" up
        // to "2f".
        snprintf(b, sizeof b, "%s%x", i ? "," : "", 0x10 + i);
        s += b;
    }
    return s;
}
std::vector<int> regsave2() {
    std::vector<int> v{1, 2};
    // Two given values and fifteen left out make 17, so the closing event also carries 32767.
    v.resize(17, 32767);
    return v;
}

// An event keeps its value in two bytes, so -1 comes back as 65535. Too few items leave an empty
// list of events where the command needs a minimum, while others fill in defaults. A palette of 17
// or more items takes the first as its number and drops what follows the sixteen colours, so the
// 99 vanishes. The last argument builds each test's name from its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrdCommand,
    ::testing::Values(
        CmdCase{"NegativeColorArrivesAs16Bits", "@COLOR(-1)", {V(0, WCMD_COLOR, 65535)}},
        CmdCase{"ClsIsColor", "@CLS(2)", {V(0, WCMD_COLOR, 2)}},
        CmdCase{"GscrIsGscreen", "@GSCR(1,2)", args_then(WCMD_GSCREEN, {1, 2})},
        CmdCase{"GscreenDotsAreCommas", "@GSCREEN(3.4)", args_then(WCMD_GSCREEN, {3, 4})},
        CmdCase{"GscreenNeedsTwoItems", "@GSCREEN(3)", {}},
        CmdCase{"NameWithAIsARemark", "@ABC(1)", {T(0, WCMD_REM, "ABC(1)")}},
        CmdCase{"TextCommands", "@ESC(2J) @EXEC(x) @PATH(p) @PLOAD(l) @PALCHG(c) @REMARK(r)",
                {T(0, WCMD_ESC, "2J"), T(0, WCMD_EXEC, "x"), T(0, WCMD_PATH, "p"), T(0, WCMD_PLOAD, "l"),
                 T(0, WCMD_PALCHG, "c"), T(0, WCMD_REMARK, "r")}},
        CmdCase{"PaletteOf15ItemsIsIgnored", "@PAL(" + hex_items(1, 15) + ")", {}},
        CmdCase{"PaletteOf16ItemsIsPaletteZero", "@PAL(1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10)",
                args_then(WCMD_PAL, pal16())},
        CmdCase{"PaletteOf17ItemsNamesItsNumber", "@PAL(#3,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,99)",
                args_then(WCMD_PAL, [] { auto v = pal16(); v[0] = 3; return v; }())},
        CmdCase{"EmptyPaletteItemIsZero", "@PAL(1,,3,4,5,6,7,8,9,a,b,c,d,e,f,10)",
                args_then(WCMD_PAL, [] { auto v = pal16(); v[2] = 0; return v; }())},
        CmdCase{"MagWithoutFileIsIgnored", "@MAG(,1,2)", {}},
        CmdCase{"TclsDefaults", "@TCLS()", args_then(WCMD_TCLS, {1, 1, 80, 25, 0, 32})},
        CmdCase{"TclsCharacterZeroIsBlank", "@TCLS(2,3,4,5,6,0)", args_then(WCMD_TCLS, {2, 3, 4, 5, 6, 32})},
        CmdCase{"ScrollDefaults", "@SCROLL()", args_then(WCMD_SCROLL, {1, 1, 80, 25, 0, 0, 32})},
        CmdCase{"FadeWithoutSteps", "@FADE(1,2,0)", args_then(WCMD_FADE, {1, 2, 0})},
        CmdCase{"LocateColumnThenRow", "@LOCATE(10,3)", args_then(WCMD_LOCATE, {10, 3})},
        CmdCase{"LocateWithSemicolonSwaps", "@LOCATE 3;5", args_then(WCMD_LOCATE, {5, 3})},
        CmdCase{"MidiBytesThenZero", "@MIDI(" + midi_items() + ")", args_then(WCMD_MIDI, midi32())},
        CmdCase{"GcircleNeedsFiveItems", "@GCIRCLE(1,2,3,4)", {}},
        CmdCase{"GcircleOfFive", "@GCIRCLE(1,2,3,4,5)", args_then(WCMD_GCIRCLE, {1, 2, 3, 4, 5, 0})},
        CmdCase{"GlineOfFour", "@GLINE(1,2,3,4)", args_then(WCMD_GLINE, {1, 2, 3, 4, 0, 0, 0})},
        CmdCase{"GmoveNeedsSix", "@GMOVE(1,2,3,4,5)", {}},
        CmdCase{"GinitIsZero", "@GINIT(5)", {V(0, WCMD_GINIT, 0)}},
        CmdCase{"SingleValues", "@GCLS(1) @GMODE(2) @GON(3) @PALREV(4) @TON(5)",
                {V(0, WCMD_GCLS, 1), V(0, WCMD_GMODE, 2), V(0, WCMD_GON, 3), V(0, WCMD_PALREV, 4),
                 V(0, WCMD_TON, 5)}},
        CmdCase{"LoopAndScreenAddNothing", "@LOOP(1) @SCREEN(2)", {}},
        CmdCase{"ExtensionAtSignIsIgnored", "@FONTM(1)", {}},
        CmdCase{"ExtensionSingleValueForms", "^FONTM($1f) ^GSC(7) ^TSCRL()",
                {V(0, WCMD_X_FONTM, 31), V(0, WCMD_X_GSC, 7), V(0, WCMD_X_TSCRL, 32767)}},
        CmdCase{"ExtensionFontpNeedsFour", "^FONTP(1,2,3)", {}},
        CmdCase{"ExtensionFontp", "^FONTP(1,2,3,4)", args_then(WCMD_X_FONTP, {1, 2, 3, 4})},
        CmdCase{"ExtensionRegsaveFillsMissing", "^REGSAVE(1,2)", args_then(WCMD_X_REGSAVE, regsave2())},
        CmdCase{"ExtensionVsresTakesNoText", "^VSRES(5)", {V(0, WCMD_X_VSRES, 32767)}},
        CmdCase{"ExtensionPal", "^PAL(1,$a)", args_then(WCMD_X_PAL, {1, 10})},
        CmdCase{"ExtensionVsgeOfOne", "^VSGE(9)", args_then(WCMD_X_VSGE, {9, 32767, 32767, 32767})}),
    [](const ::testing::TestParamInfo<CmdCase> &i) { return std::string(i.param.name); });

struct WrdCommandTimes : WrdScriptTest {};

TEST_F(WrdCommandTimes, MagCarriesItsFileNameAsText) {
    read("@STARTUP(1);\n@MAG(pic)\n");
    std::vector<Wev> b = body();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].code, WCMD_ARG);
    // The name travels as an index into the string table, so the ARG's number means nothing until
    // it is looked up.
    const char *s = event2string(b[0].value);
    ASSERT_NE(s, nullptr);
    // The first character of a stored string is not part of the text; collect() skips it in the
    // same way.
    EXPECT_STREQ(s + 1, "pic");
    EXPECT_EQ(std::vector<Wev>(b.begin() + 1, b.end()),
              (std::vector<Wev>{V(0, WCMD_ARG, 32767), V(0, WCMD_ARG, 32767), V(0, WCMD_ARG, 1), V(0, WCMD_MAG, 0)}));
}

TEST_F(WrdCommandTimes, FadeStepsSpreadOverTheFade) {
    read("@STARTUP(1);\n@FADE(1,2,3)\n");
    // (3 + 1) x 48 / 24 = 8 ticks; step i is due at i x 8 / 12.
    std::vector<Wev> want = args_then(WCMD_FADE, {1, 2, 3});
    // The division drops the fraction, so step 1 is due at tick 0, step 2 at 1 and step 12 at 8.
    // An ARG with the step's number comes before each FADESTEP, which holds the total.
    for (int i = 1; i <= 12; i++) {
        want.push_back(V(i * 8 / 12, WCMD_ARG, i));
        want.push_back(V(i * 8 / 12, WCMD_FADESTEP, 12));
    }
    EXPECT_EQ(body(), want);
}

TEST_F(WrdCommandTimes, InkeyEndsAtItsBar) {
    read("@STARTUP(1);\n@INKEY(2)\n@INKEY(0)\n");
    // The second line's bar 0 has passed once the first line's step is done.
    EXPECT_EQ(body(), (std::vector<Wev>{V(0, WCMD_INKEY, 32767), V(384, WCMD_INKEY_END, 32767)}));
}

TEST_F(WrdCommandTimes, WmodeSetsTheTextStep) {
    struct C {
        const char *wmode;
        int32 second_lyric;
        // The 300 is out of range and leaves the step at 192; 11 gives (11 + 1) x 48 / 24 = 24.
        bool warns;
    } cases[] = {{"@WMODE(0)", 192, false}, {"@WMODE(300)", 192, true}, {"@WMODE(11)", 24, false}};
    for (const C &c : cases) {
        // Messages last for the whole test, so the warning for 300 would otherwise still be found
        // in the case of 11.
        capture::messages().clear();
        read(std::string("@STARTUP(1);\n") + c.wmode + ";\na\nb\n");
        std::vector<Wev> texts;
        for (const Wev &e : body())
            if (e.code == WCMD_TEXT) texts.push_back(e);
        ASSERT_EQ(texts.size(), 2u) << c.wmode;
        EXPECT_EQ(texts[1].tick, c.second_lyric) << c.wmode;
        EXPECT_EQ(capture::has("WRD: Out of value range: @WMODE(300,0) at line 2"), c.warns) << c.wmode;
    }
}

TEST_F(WrdCommandTimes, StopEndsTheSongAtItsTick) {
    read("@STARTUP(1)\n@STOP\n");
    ASSERT_EQ(eot_ticks.size(), 1u);
    // The @STARTUP line has no ';' and takes one step of 192 ticks before @STOP is reached.
    EXPECT_EQ(eot_ticks[0], 192);
}

TEST_F(WrdCommandTimes, UnknownExtensionWarnsWithItsLine) {
    // COLOR is a command after '@' but not after '^', so the line gives a warning and no event.
    read("@STARTUP(1)\n^COLOR(1)\n");
    EXPECT_TRUE(capture::has("WRD: Unknown WRD command at line 2 (Ignored)"));
    EXPECT_EQ(body().size(), 0u);
}

}  // namespace
