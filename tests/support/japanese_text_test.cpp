// Japanese text-code conversion, checked against the C library's iconv as
// an independent converter, plus the guesser and the output capacity.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/japanese_text.h"
#include "support/text_code.h"

namespace {

// Converts with iconv(3); the reset call at the end closes a JIS escape.
std::string by_iconv(const std::string &text, const char *to, const char *from = "UTF-8") {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to << " from " << from;
    std::string out(text.size() * 8 + 16, '\0');
    char *ip = const_cast<char *>(text.data());
    size_t il = text.size();
    char *op = out.data();
    size_t ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << text;
    iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Runs nkf_convert on a copy of text into a buffer of cap bytes; returns
// the bytes up to the NUL, or all cap bytes when no NUL fitted.
std::string nkf(const std::string &text, const char *icode, const char *ocode, int cap = 4096) {
    std::vector<char> in(text.begin(), text.end());
    in.push_back('\0');
    std::vector<char> out(static_cast<size_t>(cap), '\x55');
    char *r = nkf_convert(in.data(), out.data(), cap, icode, ocode);
    EXPECT_EQ(r, out.data());
    size_t n = strnlen(out.data(), out.size());
    return std::string(out.data(), n);
}

struct Code {
    const char *name;   // our code name
    const char *iconv;  // the same code for iconv
};
const Code codes[] = {{"JIS", "ISO-2022-JP"}, {"EUC", "EUC-JP"}, {"SJIS", "SHIFT_JIS"}};

// Texts in UTF-8: kanji, hiragana, katakana, full-width symbols, ASCII, mixed.
const char *texts[] = {
    "\xe6\xbc\xa2\xe5\xad\x97",                                            // kanji
    "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88\xe3\x81\x8a",        // hiragana
    "\xe3\x82\xab\xe3\x82\xac\xe3\x83\x91\xe3\x83\xb4\xe3\x83\xb3",        // katakana
    "\xe3\x80\x8c\xe3\x80\x82\xe3\x80\x81\xef\xbc\x81\xe3\x83\xbc",        // symbols
    "Plain ASCII, with $ and = and #",                                     // ASCII
    "Title: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e (GS) \xe3\x81\xa6\xe3\x81\x99\xe3\x81\xa8 end",
    "\xe5\xb9\xb3\xe6\x88\x90\n\xe4\xba\x8c\xe5\x8d\x81\xe5\xb9\xb4\t#01",  // with controls
    "\xe9\xbe\xa0\xe7\x86\x99\xe5\xa0\xaf",                                 // high rows
};

TEST(NkfConvert, AgreesWithIconvBetweenEveryPairOfCodes) {
    for (const char *t : texts)
        for (const Code &from : codes)
            for (const Code &to : codes) {
                std::string in = by_iconv(t, from.iconv);
                EXPECT_EQ(nkf(in, from.name, to.name), by_iconv(t, to.iconv))
                    << from.name << " -> " << to.name << ": " << t;
            }
}

TEST(NkfConvert, GuessesTheInputCodeOfLongerTexts) {
    // Texts whose bytes decide the code within the first characters.
    const char *decided[] = {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\xad\x8c",
                             "Song: \xe5\xa4\x9c\xe6\x9b\xb2\xe3\x80\x80No.3"};
    for (const char *t : decided)
        for (const Code &from : codes)
            for (const Code &to : codes)
                EXPECT_EQ(nkf(by_iconv(t, from.iconv), nullptr, to.name), by_iconv(t, to.iconv))
                    << from.name << " -> " << to.name << ": " << t;
}

TEST(CheckKanjiCode, GuessTable) {
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"plain text", 0},
        {"", 0},
        {"ab\x1b$B$\"\x1b(B", 4},                 // escape among the leading ASCII
        {"ab\n\x1b$B$\"\x1b(B", -1},              // escape after a newline: no decision
        {by_iconv("\xe6\x97\xa5\xe6\x9c\xac", "EUC-JP"), 7},
        {by_iconv("\xe6\x97\xa5\xe6\x9c\xac", "SHIFT_JIS"), 5},
        {"\xa4\xa2", -1},                         // both readings possible
        {"\x8e\xb1", 5},                          // EUC half-width kana at the start
        {"x\xb1", 5},                             // a lone half-width kana at the end
        {"\xa4\xa2\xa4", 5},                      // lone kana byte at the end
        {"\xa4\xa2\xe4", -1},                     // lone other byte at the end
        {"\xa4\x41", 5},                          // second byte below 0xA0
        {"\xc6\xfc", 7},                          // second byte 0xE0 or above
        {"\xf0\xa1", -1},                          // both readings possible
        {"\xf0\xfe", 7},                           // no Shift_JIS pair
    };
    for (const Case &c : cases) EXPECT_EQ(check_kanji_code(c.text.c_str()), c.code) << c.text;
}

// Half-width katakana built in each input code from UTF-8.
std::string halfwidth_sjis(const char *utf8) { return by_iconv(utf8, "SHIFT_JIS"); }
std::string halfwidth_euc(const char *utf8) { return by_iconv(utf8, "EUC-JP"); }
std::string halfwidth_jis(const char *utf8) {
    std::string s;
    bool kana_mode = false;
    for (unsigned char c : halfwidth_sjis(utf8)) {
        if ((c >= 0x80) != kana_mode) s += (kana_mode = c >= 0x80) ? "\x1b(I" : "\x1b(B";
        s += static_cast<char>(c & 0x7F);
    }
    return kana_mode ? s + "\x1b(B" : s;
}

struct KanaCase {
    const char *half;  // UTF-8 half-width
    const char *full;  // UTF-8 full-width
};
const KanaCase kana[] = {
    {"\xef\xbd\xb6\xef\xbe\x9e\xef\xbd\xb7\xef\xbe\x9e", "\xe3\x82\xac\xe3\x82\xae"},  // voiced
    {"\xef\xbe\x8a\xef\xbe\x9f\xef\xbe\x8e\xef\xbe\x9f\xef\xbe\x8a\xef\xbe\x9e",
     "\xe3\x83\x91\xe3\x83\x9d\xe3\x83\x90"},  // semi-voiced and voiced ha
    {"\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3\xef\xbe\x9d", "\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\xe3\x83\xb3"},
    {"\xef\xbd\xa1\xef\xbd\xa2\xef\xbd\xa3\xef\xbd\xa4\xef\xbd\xa5\xef\xbd\xb0",
     "\xe3\x80\x82\xe3\x80\x8c\xe3\x80\x8d\xe3\x80\x81\xe3\x83\xbb\xe3\x83\xbc"},  // punctuation
    {"\xef\xbd\xa6\xef\xbd\xa7\xef\xbd\xaf\xef\xbd\xac", "\xe3\x83\xb2\xe3\x82\xa1\xe3\x83\x83\xe3\x83\xa3"},
    // A semi-voiced mark after a kana without that form, and a voiced mark
    // after u, stay separate marks.
    {"\xef\xbd\xb6\xef\xbe\x9f\xef\xbd\xb3\xef\xbe\x9e", "\xe3\x82\xab\xe3\x82\x9c\xe3\x82\xa6\xe3\x82\x9b"},
    {"\xef\xbe\x8a", "\xe3\x83\x8f"},  // a kana with marked forms at the very end
    {"x\xef\xbe\x8a" "a", "x\xe3\x83\x8f" "a"},
};

TEST(NkfConvert, HalfWidthKanaBecomeFullWidth) {
    for (const KanaCase &k : kana) {
        struct Input {
            const char *code;
            std::string text;
        } inputs[] = {{"SJIS", halfwidth_sjis(k.half)}, {"EUC", halfwidth_euc(k.half)},
                      {"JIS", halfwidth_jis(k.half)}};
        for (const Input &in : inputs)
            for (const Code &to : codes)
                EXPECT_EQ(nkf(in.text, in.code, to.name), by_iconv(k.full, to.iconv))
                    << in.code << " -> " << to.name << ": " << k.full;
    }
}

TEST(NkfConvert, KCodesKeepHalfWidthKana) {
    for (const KanaCase &k : kana) {
        std::string sjis = halfwidth_sjis(k.half);
        EXPECT_EQ(nkf(sjis, "SJIS", "SJISK"), sjis);
        EXPECT_EQ(nkf(sjis, "SJIS", "EUCK"), halfwidth_euc(k.half));
        EXPECT_EQ(nkf(halfwidth_euc(k.half), "EUC", "sjisk"), sjis);
        EXPECT_EQ(nkf(sjis, "SJIS", "JISK"), halfwidth_jis(k.half));
    }
}

TEST(NkfConvert, BehavioursOfTheOldConverter) {
    // Voiced kana from Shift_JIS, as one full-width character or kept.
    EXPECT_EQ(nkf("\xb6\xde", nullptr, "EUC"), "\xa5\xac");
    EXPECT_EQ(nkf("\xb6\xde", nullptr, "EUCK"), "\x8e\xb6\x8e\xde");
    // Named EUC input to JIS closes the escape at the end.
    EXPECT_EQ(nkf("\xa4\xa2", "EUC", "JIS"), "\x1b$B$\"\x1b(B");
    // Unnamed, the same bytes read as two half-width kana.
    EXPECT_EQ(nkf("\xa4\xa2", nullptr, "EUC"), "\xa1\xa2\xa1\xd6");
    // A JIS text is detected and converted.
    std::string jis = by_iconv("\xe6\xbc\xa2\xe5\xad\x97", "ISO-2022-JP");
    EXPECT_EQ(nkf(jis, nullptr, "SJIS"), by_iconv("\xe6\xbc\xa2\xe5\xad\x97", "SHIFT_JIS"));
    // Escapes after a newline are still decoded.
    EXPECT_EQ(nkf("a\n" + jis, nullptr, "EUC"), "a\n" + by_iconv("\xe6\xbc\xa2\xe5\xad\x97", "EUC-JP"));
    // Plain ASCII comes out unchanged for every code.
    for (const char *o : {"EUC", "EUCK", "SJIS", "SJISK", "JIS", "JISK", "other", "ujis"})
        EXPECT_EQ(nkf("Plain $text = ~ok\n", nullptr, o), "Plain $text = ~ok\n") << o;
    // Unknown escape sequences and bytes that pair with nothing.
    EXPECT_EQ(nkf("a\x1b$Zb\x1b", "EUC", "EUC"), "a\x1b$Zb\x1b");
    EXPECT_EQ(nkf("\xa4\x0a", "EUC", "EUC"), "");  // a first byte before a control byte
    // An SO shift makes 7-bit bytes half-width kana.
    EXPECT_EQ(nkf("\x0e\x36\x5e\x0fz", "JIS", "EUC"), "\xa5\xacz");
}

TEST(NkfConvert, CapacityCutsWholeCharacters) {
    const std::string kanji2 = by_iconv("\xe6\xbc\xa2\xe5\xad\x97", "EUC-JP");  // 4 bytes
    struct Case {
        std::string in;
        const char *icode, *ocode;
        int cap;
        std::string out;  // bytes before the NUL, or all when none fitted
    } cases[] = {
        {kanji2, "EUC", "EUC", 5, kanji2},
        {kanji2, "EUC", "EUC", 4, kanji2},  // no room for the NUL
        {kanji2, "EUC", "EUC", 3, kanji2.substr(0, 2)},
        {kanji2, "EUC", "EUC", 1, ""},  // never half a character
        {"ab" + kanji2, "EUC", "SJIS", 3, "ab"},
        // JIS keeps room for the escape back to ASCII.
        {kanji2, "EUC", "JIS", 11, "\x1b$B" + by_iconv("\xe6\xbc\xa2\xe5\xad\x97", "ISO-2022-JP").substr(3, 4) + "\x1b(B"},
        {kanji2, "EUC", "JIS", 9, "\x1b$B" + by_iconv("\xe6\xbc\xa2", "ISO-2022-JP").substr(3, 2) + "\x1b(B"},
        {kanji2, "EUC", "JIS", 8, "\x1b$B" + by_iconv("\xe6\xbc\xa2", "ISO-2022-JP").substr(3, 2) + "\x1b(B"},
        {kanji2, "EUC", "JIS", 7, ""},
        {"ab" + kanji2 + "cd", "EUC", "JIS", 10, "ab\x1b$B" + by_iconv("\xe6\xbc\xa2", "ISO-2022-JP").substr(3, 2) + "\x1b(B"},
        {"\x8e\xb1\x8e\xb2", "EUC", "JISK", 8, "\x1b(I\x31\x32\x1b(B"},
        {"\x8e\xb1\x8e\xb2", "EUC", "JISK", 7, "\x1b(I\x31\x1b(B"},
        {"abcdef", nullptr, "JIS", 4, "abcd"},
    };
    for (const Case &c : cases) EXPECT_EQ(nkf(c.in, c.icode, c.ocode, c.cap), c.out) << c.ocode << " " << c.cap;
}

TEST(NkfConvert, InPlaceAndZeroCapacity) {
    char text[] = "abcdef";
    EXPECT_EQ(nkf_convert(text, nullptr, 4, nullptr, "EUC"), text);
    EXPECT_STREQ(text, "abcdef");  // the first four bytes replaced, no NUL fitted
    char sjis[] = "\xb6\xde\xb1";
    EXPECT_EQ(nkf_convert(sjis, nullptr, 0, nullptr, "EUC"), sjis);
    EXPECT_STREQ(sjis, "\xb6\xde\xb1");
    char out[8] = "unused";
    EXPECT_EQ(nkf_convert(sjis, out, 0, nullptr, "EUC"), sjis);
    EXPECT_STREQ(out, "unused");
    // In place with the default capacity the result stays within the text:
    // a buffer of exactly its size (the sanitizers watch the edges).
    std::unique_ptr<char[]> exact(new char[3]{'\xb1', '\xb2', '\0'});
    nkf_convert(exact.get(), nullptr, -1, "SJIS", "EUC");
    EXPECT_STREQ(exact.get(), "\xa5\xa2");
    // A large in-place capacity goes through a heap work buffer.
    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); i += 2) big[i] = '\xa4', big[i + 1] = '\xa2';
    std::vector<char> buf(big.begin(), big.end());
    buf.resize(8000, '\0');
    nkf_convert(buf.data(), nullptr, 8000, "EUC", "SJIS");
    EXPECT_EQ(std::string(buf.data()), by_iconv(big, "SHIFT_JIS", "EUC-JP"));
    // The default capacity with an output buffer is six bytes a byte.
    std::vector<char> wide(6 * 2 + 1, 'x');
    char two[] = "\xb1\xb2";
    nkf_convert(two, wide.data(), -1, "SJIS", "JIS");
    EXPECT_STREQ(wide.data(), "\x1b$B%\"%$\x1b(B");
}

TEST(CodeConvert, UsesTheJapaneseConverter) {
    const char *utf8 = "\xe6\x9b\xb2\xe5\x90\x8d: \xef\xbd\xb6\xef\xbe\x9e";
    std::string sjis = halfwidth_sjis(utf8);
    std::vector<char> in(sjis.begin(), sjis.end());
    in.push_back('\0');
    char out[64];
    code_convert(in.data(), out, sizeof out, nullptr, "EUC");
    EXPECT_EQ(std::string(out), by_iconv("\xe6\x9b\xb2\xe5\x90\x8d: \xe3\x82\xac", "EUC-JP"));
    // A cut JIS text still returns to ASCII before the terminator.
    char small[12];
    code_convert(in.data(), small, sizeof small, nullptr, "JIS");
    EXPECT_EQ(std::string(small), "\x1b$B" + by_iconv("\xe6\x9b\xb2\xe5\x90\x8d", "ISO-2022-JP").substr(3, 4) +
                                      "\x1b(B:");
    // In place.
    code_convert(in.data(), nullptr, static_cast<int>(in.size()), "SJIS", "EUC");
    EXPECT_EQ(std::string(in.data()), by_iconv("\xe6\x9b\xb2\xe5\x90\x8d: \xe3\x82\xac", "EUC-JP"));
}

}  // namespace
