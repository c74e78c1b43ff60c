// The WRD line tokenizer: lyric lines, command tokens and their argument
// texts, line ends, and the bytes that end a line or the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/wrd/wrd_codes.h"
#include "player/wrd/wrd_reader.h"
#include "streams/input_file.h"
#include "tests/player/message_capture.h"

namespace {

// Tokens as text: "T:text" lyric, "|" line end, "EOF", "@code:args", "^code:args".
std::vector<std::string> tokens(const std::string &script, int level = 1) {
    capture::messages().clear();
    mimpi_bug_emulation_level = level;
    // open_with_mem gets a writable pointer, so the const script is copied first. The copy has to
    // outlive the file, which is closed before this function returns.
    std::string copy = script;
    InputFile *tf = open_with_mem(copy.data(), static_cast<long>(copy.size()), 0);
    wrd_readinit();
    wrd_reader.version = 1;  // no line joins here; they have their own test
    std::vector<std::string> out;
    // End of data makes wrd_nexttok return false and adds nothing to the list; "EOF" appears just
    // where the reader hands out that token. The limit of 100 stops a reader that makes no
    // progress from hanging the test.
    while (wrd_nexttok(tf) && out.size() < 100) {
        switch (wrd_reader.wrd_tok) {
        case WRD_TOKEN_TEXT: out.push_back(std::string("T:") + wrd_reader.wrd_tokval); break;
        case WRD_TOKEN_LINE_END: out.push_back("|"); break;
        case WRD_TOKEN_END_OF_FILE: out.push_back("EOF"); break;
        default:
            // The first byte of wrd_tokval is the command code and the argument text starts at the
            // second: "@COLOR(3)" gives the byte 5 and then "3", written "@5:3". The cast keeps a
            // code above 127 from printing as a negative number.
            out.push_back((wrd_reader.wrd_tok == WRD_TOKEN_COMMAND ? "@" : "^") +
                          std::to_string(static_cast<uint8_t>(wrd_reader.wrd_tokval[0])) + ":" + (wrd_reader.wrd_tokval + 1));
        }
    }
    close_file(tf);
    // The level is a global, so it goes back to 1, this function's default, for the tests that
    // follow.
    mimpi_bug_emulation_level = 1;
    return out;
}

struct TokCase {
    const char *name;
    // A hex escape takes in the hex digits that follow it: "\x1amore" is the byte 0x1a and "more"
    // because m is no hex digit. Before a digit or a letter from a to f the literal has to be
    // split.
    std::string script;
    std::vector<std::string> want;
    int level = 1;
};

// GoogleTest builds a new fixture for each case, so the scope opens before the body runs and
// closes after it.
class WrdTokenizer : public ::testing::TestWithParam<TokCase> {
    capture::Scope scope;
};

TEST_P(WrdTokenizer, GivesTheTokens) {
    const TokCase &c = GetParam();
    EXPECT_EQ(tokens(c.script, c.level), c.want);
}

// The line has 306 bytes before its line end. The expected split falls after 254 of them: "@REM("
// and 249 x make the remark, and the other 51 x with the bracket come back as a lyric.
const std::string long_line = "@REM(" + std::string(300, 'x') + ")\n";

// In the expected lists a lyric's own line end gives no "|"; that token closes a command line,
// unless something such as a last semicolon or a missing bracket has taken the line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrdTokenizer,
    ::testing::Values(
        TokCase{"LyricLines", "hello\n\nend\n", {"T:hello", "T:", "T:end"}},
        TokCase{"CommandWithArguments", "@COLOR(3)\n", {"@5:3", "|"}},
        TokCase{"LowerCaseNameAndTwoCommands", "@color(1) @gcls(2)\n", {"@5:1", "@11:2", "|"}},
        TokCase{"SemicolonBeforeLineEndJoinsLines", "@COLOR(1);\nla\n", {"@5:1", "T:la"}},
        TokCase{"OtherSemicolonIsPassedOver", "@COLOR(1); @GON(1)\n", {"@5:1", "@16:1", "|"}},
        TokCase{"MissingParenSwallowsTheLineEnd", "@COLOR(4\n@GON(1)\n", {"@5:4", "@16:1", "|"}},
        TokCase{"SignAloneIsDroppedAndNameIsARemark", "@ x\n", {"@29:x", "|"}},
        TokCase{"UnknownNameIsARemarkOfItsText", "@ABC(1)\n", {"@29:ABC(1)", "|"}},
        TokCase{"UnknownExtensionStaysAnExtension", "^QQ(1)\n", {"^29:QQ(1)", "|"}},
        TokCase{"ExtensionPalAndScrollTakeTheirOwnCodes", "^PAL(1,2) ^SCROLL(3,4)\n", {"^45:1,2", "^47:3,4", "|"}},
        TokCase{"ArgumentsWithoutParensRunToTheLineEnd", "@REM some text;\n", {"@29:some text"}},
        TokCase{"StartupWithoutParensTakesOneWord", "@STARTUP 400 x\n", {"@34:400", "@29:x", "|"}},
        TokCase{"ColonIsPassedOverWithEmulation", "@COLOR(1):@GON(2)\n", {"@5:1", "@16:2", "|"}},
        TokCase{"ColonIsARemarkWithoutEmulation", "@COLOR(1):x\n", {"@5:1", "@29::x", "|"}, 0},
        TokCase{"WideBlankIsPassedOver", "@COLOR(1)\x81\x40@GON(2)\n", {"@5:1", "@16:2", "|"}},
        TokCase{"TabsAreBlanks", "@COLOR(1)\t@GON(2)\n", {"@5:1", "@16:2", "|"}},
        TokCase{"CrLfEndsLikeLf", "@COLOR(1)\r\nla\r\n", {"@5:1", "|", "T:la"}},
        TokCase{"EndOfFileByteInACommandLine", "@COLOR(1)\x1a@GON(1)\nla\n", {"@5:1", "EOF"}},
        TokCase{"EndOfFileByteEndsALyricAndTheFile", "la\x1amore\nla\n", {"T:la"}},
        TokCase{"EndOfFileByteStartsALine", "\x1a\nla\n", {"EOF"}},
        TokCase{"ALongLineIsReadAsSeveralLines", long_line,
                {"@29:" + std::string(249, 'x'), "T:" + std::string(51, 'x') + ")"}},
        TokCase{"LastLineWithoutLineEnd", "@COLOR(1)", {"@5:1"}}),
    [](const ::testing::TestParamInfo<TokCase> &i) { return std::string(i.param.name); });

TEST(WrdTokenizerBounds, ArgumentTextsStayInTheirBuffer) {
    capture::Scope scope;
    // The longest line the reader takes, an argument list that never closes
    // and a name that fills the line.
    for (const std::string &s : {"@REM(" + std::string(400, 'y'), "@" + std::string(400, 'A') + "\n",
                                 "@MIDI " + std::string(400, ','), std::string(254, '@') + "\n"}) {
        std::vector<std::string> t = tokens(s);
        // Four characters are the sign, a two-digit code and the colon, as in "@29:"; 254 is the
        // longest piece of a line.
        for (const std::string &tok : t) EXPECT_LE(tok.size(), 4u + 254u);
    }
}

}  // namespace
