// The decoding stream kinds: Base64, quoted-printable, uuencode and BinHex
// text read back into the bytes it encodes, block boundaries, byte reads
// and tell, and damaged or short input that must end cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "streams/mail_fixtures.h"
#include "streams/url_b64decode.h"
#include "streams/url_hqxdecode.h"
#include "streams/url_qsdecode.h"
#include "streams/url_uudecode.h"

namespace {

std::string b64(const std::string &text, long step = 4096) { return drain(url_b64decode_open(mem_stream(text), 1), step); }
std::string qp(const std::string &text) { return drain(url_qsdecode_open(mem_stream(text), 1), 4096); }
std::string uu(const std::string &text, long step = 4096) { return drain(url_uudecode_open(mem_stream(text), 1), step); }
// The stream reads the text after the opening ':'.
std::string hqx(const std::string &text, int data_only = 1, long step = 4096) {
    std::string after = text.empty() || text[0] != ':' ? text : text.substr(1);
    return drain(url_hqxdecode_open(mem_stream(after), data_only, 1), step);
}

struct Case {
    const char *in;
    std::string want;
};

TEST(Base64Stream, DecodesGroupsAndEndsAtPadding) {
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QQ==QUJD", "A"},          // nothing after the padding
        {"QUJD\r\nREVG\n", "ABCDEF"},
        {"QU JD", "ABC"},           // a stray blank is passed over
        {"QU*J\x80" "D", "ABC"},    // so is any byte outside the alphabet
        {"QUJDR", "ABC"},           // one character cannot make a byte
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(b64(c.in), c.want) << c.in;
}

TEST(Base64Stream, LongDataAcrossBlocksByReadsOfAnySize) {
    std::string data = pseudo_random_bytes(10007, 1);
    std::string text = base64_text(data);
    for (long step : {1L, 7L, 255L, 256L, 4096L}) EXPECT_TRUE(b64(text, step) == data) << "reads of " << step;
}

TEST(DecodeStreams, TellCountsTheBytesDeliveredAndTheEndStays) {
    std::string data = pseudo_random_bytes(1000, 2);
    UrlStream *u = url_b64decode_open(mem_stream(base64_text(data)), 1);
    char buf[300];
    EXPECT_EQ(url_read(u, buf, 300), 300);
    EXPECT_EQ(url_tell(u), 300);
    EXPECT_EQ(url_fgetc(u), static_cast<uint8_t>(data[300]));
    EXPECT_EQ(url_tell(u), 301);
    EXPECT_EQ(url_read(u, buf, 300), 300);
    EXPECT_EQ(url_read(u, buf, 300), 300);
    EXPECT_EQ(url_read(u, buf, 300), 99);
    EXPECT_EQ(url_tell(u), 1000);
    EXPECT_EQ(url_read(u, buf, 300), 0);
    EXPECT_EQ(url_fgetc(u), -1);
    EXPECT_EQ(url_tell(u), 1000);
    EXPECT_EQ(u->type, URL_b64decode_t);
    EXPECT_EQ(u->url_seek, nullptr);
    EXPECT_EQ(u->url_gets, nullptr);
    url_close(u);
}

TEST(DecodeStreams, CloseLeavesTheReaderOpenWithoutAutoclose) {
    UrlStream *mem = mem_stream("QUJD");
    url_close(url_qsdecode_open(mem, 0));
    url_close(url_uudecode_open(mem, 0));
    url_close(url_hqxdecode_open(mem, 1, 0));
    UrlStream *u = url_b64decode_open(mem, 0);
    EXPECT_EQ(drain(u, 10), "ABC");
    EXPECT_EQ(url_tell(mem), 4);  // still usable
    url_close(mem);
}

TEST(QuotedPrintableStream, Escapes) {
    const Case cases[] = {
        {"=41", "A"},
        {"=4a=4A", "JJ"},             // either case of hexadecimal
        {"soft=\nbreak", "softbreak"},
        {"soft=\r\nbreak", "softbreak"},
        {"a=\r=41", "aA"},
        {"a=\rb", "ab"},
        {"x=zz", "x=zz"},             // not an escape: kept
        {"x==41", "x=A"},
        {"1+1=2", "1+1=2"},
        {"end=4", "end=4"},
        {"end=", "end="},
        {"caf=C3=A9\n", "caf\xC3\xA9\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(qp(c.in), c.want) << c.in;
}

TEST(QuotedPrintableStream, LongTextAcrossBlocks) {
    std::string data = pseudo_random_bytes(20000, 3), text;
    for (size_t i = 0; i < data.size(); i++) {
        char esc[4];
        snprintf(esc, sizeof esc, "=%02X", static_cast<uint8_t>(data[i]));
        text += esc;
        if (i % 25 == 24) text += "=\r\n";
    }
    EXPECT_TRUE(qp(text) == data);
}

TEST(UudecodeStream, LinesByCount) {
    std::string data = pseudo_random_bytes(1000, 4), text;
    for (size_t i = 0; i < data.size(); i += 45) text += uu_line(data.substr(i, 45));
    text += "`\nend\n";
    for (long step : {1L, 100L, 4096L}) EXPECT_TRUE(uu(text, step) == data) << "reads of " << step;
}

TEST(UudecodeStream, EndsAndShortLines) {
    uudecode_unquote_html = 0;
    const Case cases[] = {
        {"#86)C\n`\n#86)C\n", "abc"},   // the empty-count line ends the data
        {"#86)C\n\n#86)C\n", "abc"},    // so does an empty line
        {"#86)C\nend\n", "abc"},
        {"#86)C", "abc"},               // no line end at the end of input
        {"#86)C\r\n", "abc"},
        {"#86", std::string("a`\0", 3)}, // missing characters are zero bits, never read past the line
        {"M\n", std::string(45, '\0')},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(uu(c.in), c.want) << c.in;
}

TEST(UudecodeStream, HtmlEscapesUndoneWhenAsked) {
    // 'p' encodes as "<```": a line that went through HTML has "&lt;" instead.
    ASSERT_EQ(uu_line("p"), "!<```\n");
    uudecode_unquote_html = 1;
    EXPECT_EQ(uu("!&lt;```\n"), "p");
    EXPECT_EQ(uu("!<```\n"), "p");
    // '&' is a uuencode character of its own: "&amp" without ';' stays.
    EXPECT_EQ(uu(uu_line("\x19\xA1\xDC") + "`\n"), "\x19\xA1\xDC");
    uudecode_unquote_html = 0;
    EXPECT_NE(uu("!&lt;```\n"), "p");
}

TEST(BinHexStream, DataForkWithRunsAndLiteralEscapes) {
    std::string data = "abc" + std::string(5, '\x90') + std::string(300, 'x') + "\x90yz" + std::string(600, '\0') +
                       pseudo_random_bytes(3000, 5);
    std::string text = binhex_text("song.mid", data, "RESOURCE");
    for (long step : {1L, 13L, 255L, 4096L}) EXPECT_TRUE(hqx(text, 1, step) == data) << "reads of " << step;

    UrlStream *u = url_hqxdecode_open(mem_stream(text.substr(1)), 1, 1);
    char buf[100];
    EXPECT_EQ(url_read(u, buf, 100), 100);
    EXPECT_EQ(url_tell(u), 100);
    url_close(u);
}

TEST(BinHexStream, MacBinaryImageWhenNotDataOnly) {
    std::string data(200, 'd'), rsrc = "rsrc";
    std::string img = hqx(binhex_text("x.bin", data, rsrc), 0);
    ASSERT_EQ(img.size(), 128u + 256u + 128u);
    EXPECT_EQ(img[1], 5);
    EXPECT_EQ(img.substr(2, 5), "x.bin");
    EXPECT_EQ(img.substr(65, 8), "TEXTttxt");
    EXPECT_EQ(img.substr(83, 8), std::string("\0\0\0\xC8\0\0\0\x04", 8));
    EXPECT_EQ(img.substr(128, 200), data);
    EXPECT_EQ(img.substr(328, 56), std::string(56, '\0'));
    EXPECT_EQ(img.substr(384, 4), rsrc);
    EXPECT_EQ(img.substr(388), std::string(124, '\0'));
}

TEST(BinHexStream, DamagedInputEndsEarly) {
    std::string data = pseudo_random_bytes(500, 6);
    std::string text = binhex_text("n", data, "");
    EXPECT_EQ(hqx(text.substr(0, 10)), "");  // the header is cut
    std::string part = hqx(text.substr(0, 300));
    EXPECT_GT(part.size(), 100u);
    EXPECT_TRUE(data.compare(0, part.size(), part) == 0);
    // Cut inside the data fork, the fork's length promises more than comes.
    EXPECT_EQ(hqx(":" + std::string(40, '!') + ":"), "");
    EXPECT_EQ(hqx(""), "");
    EXPECT_EQ(hqx(binhex_text("n", "", "")), "");
}

}  // namespace
