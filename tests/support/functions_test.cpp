// Support functions: text-code front, file names, random numbers, IDs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_names.h"
#include "support/manufacturer_id.h"
#include "support/random.h"
#include "support/shared_tables.h"
#include "support/text_code.h"
#include "support/timing.h"

namespace {
// Small tables and fixed inputs check the support functions for text conversion, file names,
// manufacturer IDs, random numbers and timing. The text tests that depend on LANG steer the
// conversion through that variable and the global output_text_code, calling reset_text_codes
// before and after so that one case does not affect the next. The random tests share one
// generator, which a negative argument seeds, so their sequences depend on the calls made before.
struct LangCase {
    const char *lang;  // NULL: unset
    const char *console, *wrd;
};

class TextCodeLang : public testing::TestWithParam<LangCase> {};

TEST_P(TextCodeLang, ChoosesCodesFromLang) {
    const LangCase &c = GetParam();
    // Unset and empty are separate cases: a null lang removes the variable, while "" sets it to an
    // empty value.
    if (c.lang)
        setenv("LANG", c.lang, 1);
    else
        unsetenv("LANG");
    output_text_code = "AUTO";
    reset_text_codes();
    char in[] = "\xa4\xa2x";
    char out[16];
    // The converted text is not checked. The call is there so that the code names are read after a
    // conversion has run under AUTO.
    code_convert(in, out, sizeof out, nullptr, nullptr);
    EXPECT_STREQ(console_text_code(), c.console);
    EXPECT_STREQ(wrd_text_code(), c.wrd);
    reset_text_codes();
    output_text_code = nullptr;
}

// Matching ignores case. "ja" alone selects EUC, yet "ja_JP" does not, so it is no prefix match.
// "xjisk" and "ja_JP.SJIS" both contain "jis" but must give the longer names.
INSTANTIATE_TEST_SUITE_P(
    Table, TextCodeLang,
    testing::Values(LangCase{nullptr, "ASCII", "ASCII"}, LangCase{"", "ASCII", "ASCII"},
                    LangCase{"en_US.ascii", "ASCII", "ASCII"}, LangCase{"NOCNV", "NOCNV", "NOCNV"},
                    LangCase{"ja_JP.eucJP", "EUC", "EUCK"}, LangCase{"ja_JP.ujis", "EUC", "EUCK"},
                    LangCase{"japanese", "EUC", "EUCK"}, LangCase{"ja_JP.SJIS", "SJIS", "SJISK"},
                    LangCase{"xjisk", "JISK", "JISK"}, LangCase{"ja_JP.JIS", "JIS", "JISK"},
                    LangCase{"ja", "EUC", "EUCK"}, LangCase{"ja_JP", "NOCNV", "NOCNV"},
                    LangCase{"C.UTF-8", "NOCNV", "NOCNV"}));
}  // namespace

TEST(CodeConvert, PrintableAsciiIsCopiedAndCut) {
    char in[] = "Hello, world";
    char out[6];
    // Filling the buffer with 'x' means the terminating NUL must come from the conversion. Six
    // bytes hold "Hello" and the NUL, and a one-byte buffer holds just the NUL.
    memset(out, 'x', sizeof out);
    code_convert(in, out, sizeof out, nullptr, "EUC");
    EXPECT_STREQ(out, "Hello");
    char one[1] = {'x'};
    code_convert(in, one, 1, nullptr, nullptr);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'x', 'y'};
    code_convert(in, untouched, 0, nullptr, nullptr);  // no room: nothing done
    EXPECT_EQ(untouched[0], 'x');
}

TEST(CodeConvert, AsciiDumpWithLangUnset) {
    unsetenv("LANG");
    output_text_code = "AUTO";
    reset_text_codes();
    // Both the high byte and the newline are unprintable in ASCII, so each becomes a dot.
    char in[] = "Ti\xb6tle\n";
    char out[32];
    code_convert(in, out, sizeof out, nullptr, nullptr);
    EXPECT_STREQ(out, "Ti.tle.");
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // escape.
    char inplace[] = "a\x01" "b";
    // With a null output the input buffer is converted in place, and the size covers its NUL.
    code_convert(inplace, nullptr, sizeof inplace, nullptr, nullptr);
    EXPECT_STREQ(inplace, "a.b");
    reset_text_codes();
    output_text_code = nullptr;
}

TEST(CodeConvert, NamedCodes) {
    char in[] = "a\x80" "b";
    char out[8];
    // Code names are accepted in any case. NOCNV passes byte 0x80 through, while ASCII replaces it
    // with a dot.
    code_convert(in, out, sizeof out, nullptr, "NoCnv");
    EXPECT_STREQ(out, "a\x80" "b");
    code_convert(in, out, sizeof out, nullptr, "ascii");
    EXPECT_STREQ(out, "a.b");
}

TEST(FileNames, CheckFileExtension) {
    // With decompress set, one known compression suffix may follow the extension; .xz is not among
    // them. A bare ".mid" matches, but ".mid.gz" does not.
    struct {
        const char *name, *ext;
        int decompress, want;
    } cases[] = {
        {"song.mid", ".mid", 0, 1},      {"SONG.MID", ".mid", 0, 1},     {"song.mid.gz", ".mid", 1, 1},
        {"SONG.MID.BZ2", ".mid", 1, 1},  {"song.mid.gz", ".mid", 0, 0},  {".mid", ".mid", 0, 0},
        {"a.mid.lzh", ".mid", 1, 1},     {"a.mid.shn", ".mid", 1, 1},    {"a.mid.xz", ".mid", 1, 0},
        {"a.pat.Z", ".pat", 1, 1},       {"mid", ".mid", 1, 0},          {".mid.gz", ".mid", 1, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(check_file_extension(c.name, c.ext, c.decompress), c.want) << c.name << " " << c.ext;
}

TEST(FileNames, PathcmpOrder) {
    // A trailing separator does not count in the comparison.
    EXPECT_EQ(pathcmp("dir/", "dir", 0), 0);
    EXPECT_GT(pathcmp("a/b", "a-b", 0), 0);
    // The separator ranks above ordinary characters here, although '/' comes before 'b' in ASCII.
    EXPECT_GT(pathcmp("a/b", "ab", 0), 0);
    EXPECT_LT(pathcmp("A", "a", 0), 0);
    EXPECT_EQ(pathcmp("A.MID", "a.mid", 1), 0);
    EXPECT_EQ(pathcmp("", "", 0), 0);
    EXPECT_GT(pathcmp("\xe9", "z", 0), 0);  // bytes compare unsigned
}

TEST(FileNames, SortPathname) {
    std::vector<std::string> names = {"a/x.mid", "b.mid", "A.MID", "a.mid", "a-b.mid"};
    // The sort reorders these pointers and leaves the strings where they are, so names must
    // outlive ptrs.
    std::vector<char *> ptrs;
    for (auto &n : names) ptrs.push_back(n.data());
    sort_pathname(ptrs.data(), static_cast<int>(ptrs.size()));
    std::vector<std::string> got(ptrs.begin(), ptrs.end());
    // a.mid and A.MID are equal ignoring case, so they sit together.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "a-b.mid");
    EXPECT_TRUE((got[1] == "A.MID" && got[2] == "a.mid") || (got[1] == "a.mid" && got[2] == "A.MID"));
    // The separator ranks after '.', so "a/x.mid" follows both spellings of "a.mid".
    EXPECT_EQ(got[3], "a/x.mid");
    EXPECT_EQ(got[4], "b.mid");
    // The result points at the separator itself, not past it, and is null when there is none.
    EXPECT_STREQ(pathsep_strchr("a/b/c"), "/b/c");
    EXPECT_STREQ(pathsep_strrchr("a/b/c"), "/c");
    EXPECT_EQ(pathsep_strchr("abc"), nullptr);
}

TEST(ManufacturerId, Str2mID) {
    // An ID is a known name in any case or exactly two hex digits, so "41" gives 0x41, not decimal
    // 41. Anything else gives 0.
    struct {
        const char *text;
        int id;
    } cases[] = {{"GS", 0x41}, {"gs", 0x41}, {"Xg", 0x43}, {"gm", 0x7E}, {"7f", 0x7F},
                 {"41", 0x41}, {"zz", 0},    {"4", 0},     {"", 0},      {"4g", 0}};
    for (auto &c : cases) EXPECT_EQ(str2mID(c.text), c.id) << c.text;
}

TEST(IntRand, StaysBelowNForEveryN) {
    // Zero and negative arguments come back unchanged, and a negative one also seeds the
    // generator.
    EXPECT_EQ(int_rand(-5), -5);
    EXPECT_EQ(int_rand(0), 0);
    // Every n up to 300 is tried, then steps of 997 reach 69093, which takes the range past 65536.
    for (int n = 1; n <= 70000; n += (n < 300 ? 1 : 997)) {
        for (int k = 0; k < 200; k++) {
            int r = int_rand(n);
            ASSERT_GE(r, 0);
            ASSERT_LT(r, n);
        }
    }
    int big = 0;
    // With the largest int as n, a result equal to n would still fit in an int, so the upper limit
    // needs its own check.
    for (int k = 0; k < 100000; k++) big = std::max(big, int_rand(2147483647));
    EXPECT_LT(big, 2147483647);
}

TEST(IntRand, SameSeedSameSequence) {
    int_rand(-42);
    std::vector<int> a, b;
    for (int i = 0; i < 50; i++) a.push_back(int_rand(1000));
    // Seeding again with the same value must restart the sequence; the different seed further down
    // must give another one.
    int_rand(-42);
    for (int i = 0; i < 50; i++) b.push_back(int_rand(1000));
    EXPECT_EQ(a, b);
    int_rand(-43);
    std::vector<int> c;
    for (int i = 0; i < 50; i++) c.push_back(int_rand(1000));
    EXPECT_NE(a, c);
}

TEST(IntRand, ShuffleKeepsEveryName) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; i++) names.push_back(std::string(1, 'f').append(std::to_string(i)));
    std::vector<char *> ptrs;
    for (auto &n : names) ptrs.push_back(n.data());
    int_rand(-7);
    randomize_string_list(ptrs.data(), 20);
    std::vector<std::string> got(ptrs.begin(), ptrs.end());
    // The shuffled order is not predicted. Sorting both lists shows that no name was lost or
    // repeated, which works because f0 to f19 are all distinct.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Timing, UsleepAndClock) {
    double t0 = get_current_calender_time();
    EXPECT_EQ(lrk::usleep(20000), 0);
    double dt = get_current_calender_time() - t0;
    // 20000 microseconds are 0.02 s. The lower limit leaves 1 ms for clock differences, and the
    // upper one is wide to allow for a busy machine.
    EXPECT_GE(dt, 0.019);
    EXPECT_LT(dt, 1.0);
}
