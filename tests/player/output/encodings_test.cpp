// Sample encodings: converter boundaries, packing in place, the G.711
// codes against sox as a reference coder, converter choice, the
// consistency rule and the display names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/output/encodings.h"
#include "test_messages.h"
#include "common/test_tools.h"

namespace {

using Converter = void (*)(int32 *, int32);

// One converter with its input samples and the exact bytes expected at the start of the buffer, in
// memory order.
struct ConvertCase {
    const char *name;
    Converter conv;
    std::vector<int32> in;
    std::vector<uint8> out;
};

const int32 MAXV = INT32_MAX, MINV = INT32_MIN;

// Full scale is 1 << 28, and anything beyond it is clipped. One 16-bit step is 8192 and one 8-bit
// step is 1 << 21. Conversion rounds down: 8191 gives 0, while -1 gives -1 (0xFF 0xFF). The
// unsigned forms add half the range, so 0 becomes 0x8000 or 0x80, and the names ending in x store
// the high byte first.
const ConvertCase convert_cases[] = {
    {"s16", s32tos16, {MAXV, MINV, 8192, 8191, -1, 0}, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
    {"u16", s32tou16, {MAXV, MINV, 0, -8192}, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F}},
    {"s16x", s32tos16x, {MAXV, MINV, 8192, -1}, {0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01, 0xFF, 0xFF}},
    {"u16x", s32tou16x, {MAXV, 0, 8192}, {0xFF, 0xFF, 0x80, 0x00, 0x80, 0x01}},
    {"s8", s32tos8, {MAXV, MINV, 1 << 21, (1 << 21) - 1, -1, 0}, {0x7F, 0x80, 0x01, 0x00, 0xFF, 0x00}},
    {"u8", s32tou8, {MAXV, MINV, 0, -(1 << 21)}, {0xFF, 0x00, 0x80, 0x7F}},
    // Silence, the clip codes at full scale and the smallest steps.
    {"ulaw", s32toulaw, {0, MAXV, MINV, -4 << 13, 4 << 13}, {0xFF, 0x80, 0x00, 0x7E, 0xFE}},
    {"alaw", s32toalaw, {0, MAXV, MINV, 8 << 13, -8 << 13, 16 << 13, -20 << 13},
     {0xD5, 0xAA, 0x2A, 0xD5, 0x55, 0xD4, 0x54}},
};

class ConvertBoundaries : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertBoundaries, GivesTheClippedCodesPackedAtTheStart) {
    const ConvertCase &c = GetParam();
    std::vector<int32> buf = c.in;
    buf.push_back(0x5A5A5A5A);  // a guard beyond the samples stays untouched
    c.conv(buf.data(), static_cast<int32>(c.in.size()));
    // The converters work in place and leave narrower samples packed from the first byte, so the
    // int32 buffer is read back as bytes.
    const uint8 *bytes = reinterpret_cast<const uint8 *>(buf.data());
    EXPECT_EQ(std::vector<uint8>(bytes, bytes + c.out.size()), c.out);
    EXPECT_EQ(buf.back(), 0x5A5A5A5A);
}

INSTANTIATE_TEST_SUITE_P(AllConverters, ConvertBoundaries, testing::ValuesIn(convert_cases),
                         [](const testing::TestParamInfo<ConvertCase> &i) { return std::string(i.param.name); });

// A long block crosses the converters' internal chunks; every sample must
// land where a one-sample conversion puts it.
TEST(Encodings, LongBlockPacksLikeSingleSamples) {
    for (Converter conv : {s32tos16, s32tou16x, s32tos8, s32toulaw, s32toalaw}) {
        // The odd 7 leaves a remainder after any power-of-two chunk, so the tail is tested along
        // with the full chunks.
        const int32 n = 4096 + 7;
        std::vector<int32> buf(n);
        // The unsigned product wraps modulo 2^32 and spreads the samples over the whole int32
        // range, including values that clip.
        for (int32 i = 0; i < n; i++) buf[i] = static_cast<int32>((i * 2654435761u) ^ (i << 7));
        // Kept because the conversion overwrites its input, and the single-sample runs below need
        // the original values.
        const std::vector<int32> orig = buf;
        conv(buf.data(), n);
        const int32 width = (conv == s32tos16 || conv == s32tou16x) ? 2 : 1;
        const uint8 *bytes = reinterpret_cast<const uint8 *>(buf.data());
        for (int32 i = 0; i < n; i++) {
            int32 one = orig[i];
            // The same converter on one sample leaves its code in the first width bytes of one,
            // and that must equal the bytes at i * width in the long run.
            conv(&one, 1);
            ASSERT_EQ(std::memcmp(bytes + i * width, &one, width), 0) << "sample " << i;
        }
    }
}

// The process id keeps test processes running at the same time from overwriting each other's
// files.
std::string temp_path(const char *suffix) {
    return testing::TempDir() + "enc_" + std::to_string(getpid()) + suffix;
}

bool have_sox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// sox rounds to the law's resolution before coding, so the inputs are
// exact 14-bit (mu-law) or 13-bit (A-law) values where rounding and the
// truncation of the converters agree.
std::vector<uint8> sox_encode(const std::vector<int16> &pcm, const char *law) {
    const std::string in = temp_path(".in.raw"), out = temp_path(".out.raw");
    {
        // The inner block closes the stream, so all samples are on disk before sox opens the file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    // Raw files have no header, so the input format is spelled out. -D turns dithering off, as
    // random noise would make the codes differ from run to run.
    const std::string cmd = "sox -D -r 8000 -e signed -b 16 -c 1 -t raw " + in + " -e " + law + " -t raw " +
                            out + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty vector, which the caller's size
    // check catches.
    std::vector<uint8> codes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return codes;
}

TEST(Encodings, G711CodesMatchSox) {
    if (!have_sox()) TEST_TOOL_MISSING("sox is not installed");
    struct Law {
        const char *name;
        Converter conv;
        int step;
    };
    // The step is the law's resolution in 16-bit units: 4 leaves 14 significant bits for mu-law,
    // and 8 leaves 13 for A-law.
    for (const Law &law : {Law{"u-law", s32toulaw, 4}, Law{"a-law", s32toalaw, 8}}) {
        std::vector<int16> pcm;
        // The counter is an int because an int16 could never reach 32768 and end the loop. This
        // gives 16384 values for mu-law and 8192 for A-law.
        for (int x = -32768; x < 32768; x += law.step) pcm.push_back(static_cast<int16>(x));
        const std::vector<uint8> want = sox_encode(pcm, law.name);
        // Stops here if sox failed or wrote too little, since the comparison below indexes both
        // arrays by the same i.
        ASSERT_EQ(want.size(), pcm.size()) << law.name;
        std::vector<int32> buf(pcm.size());
        // Scales a 16-bit value to the converters' input range, where one 16-bit step is 8192. The
        // extreme, -32768 * 8192, is -(1 << 28) and fits in an int32.
        for (size_t i = 0; i < pcm.size(); i++) buf[i] = static_cast<int32>(pcm[i]) * 8192;
        law.conv(buf.data(), static_cast<int32>(buf.size()));
        const uint8 *got = reinterpret_cast<const uint8 *>(buf.data());
        int mismatches = 0;
        // The counter goes up on every mismatch, but only the first five are printed, so a broken
        // table does not flood the log.
        for (size_t i = 0; i < pcm.size(); i++)
            if (got[i] != want[i] && mismatches++ < 5)
                ADD_FAILURE() << law.name << " x=" << pcm[i] << " got " << int(got[i]) << " sox " << int(want[i]);
        EXPECT_EQ(mismatches, 0) << law.name;
    }
}

// The index is the low 14 bits of the value in two's complement, so the upper half of the table
// holds the negatives: 0x2000 is -8192 and 0x3FFF is -1.
TEST(Encodings, TablesAreIndexedByTheFourteenBitValue) {
    EXPECT_EQ(s2u_table[0], 0xFF);
    EXPECT_EQ(s2a_table[0], 0xD5);
    EXPECT_EQ(s2u_table[0x1FFF], 0x80);  // 8191: clipped positive
    EXPECT_EQ(s2u_table[0x2000], 0x00);  // -8192: clipped negative
    EXPECT_EQ(s2u_table[0x3FFF], 0x7E);  // -1
}

// The bytes field is the expected return value, the size of the whole output, while head may list
// only the first few of those bytes.
struct ChoiceCase {
    int32 enc, frames, bytes;
    std::vector<uint8> head;  // the first output bytes of samples 8192, -8192, ...
};

TEST(Encodings, GeneralConvertChoosesByEncodingAndCountsBytes) {
    const ChoiceCase cases[] = {
        {ENC_SIGNED | ENC_16BIT, 2, 8, {0x01, 0x00, 0xE0, 0xFF}},
        {ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, 2, 8, {0x00, 0x01, 0xFF, 0xE0}},
        {ENC_16BIT | ENC_BYTESWAP, 2, 8, {0x80, 0x01, 0x7F, 0xE0}},
        {ENC_16BIT, 2, 8, {0x01, 0x80, 0xE0, 0x7F}},
        {ENC_MONO | ENC_SIGNED | ENC_16BIT, 2, 4, {0x01, 0x00, 0xE0, 0xFF}},
        {ENC_16BIT | ENC_ULAW | ENC_SIGNED, 1, 4, {0x01, 0x00}},  // 16-bit wins
        {ENC_MONO | ENC_ULAW, 2, 2, {0xFF, 0x7E}},
        {ENC_ALAW | ENC_SIGNED, 1, 2, {0xD5, 0x55}},
        {ENC_SIGNED, 1, 2, {0x00, 0xFF}},
        {0, 1, 2, {0x80, 0x7F}},
    };
    PlayMode pm{};
    PlayMode *saved = play_mode;
    // The converter choice reads the encoding from play_mode, so it is pointed at a local mode
    // whose encoding changes with each case.
    play_mode = &pm;
    for (const ChoiceCase &c : cases) {
        pm.encoding = c.enc;
        // For 16-bit cases the first two samples become 1 and -32, that is 0x0001 and 0xFFE0,
        // whose bytes all differ enough to show a swap or a wrong sign offset.
        std::vector<int32> buf = {8192, -8192 * 32, 1 << 21, -(1 << 21)};
        // For linear 8-bit, 0 and -1 lie on either side of zero: 0x00 and 0xFF signed, 0x80 and
        // 0x7F unsigned.
        if (!(c.enc & ENC_16BIT)) buf = {0, -1, 0, 0};
        // The laws need a larger negative value, since -1 is below their resolution. Here -8 << 13
        // gives 0x7E in mu-law and 0x55 in A-law.
        if (!(c.enc & ENC_16BIT) && (c.enc & (ENC_ULAW | ENC_ALAW))) buf = {0, -8 << 13, 0, 0};
        // The result counts bytes, not samples: 2 stereo frames of 16 bits give 8, and 2 mono
        // mu-law frames give 2.
        EXPECT_EQ(general_output_convert(buf.data(), c.frames), c.bytes) << output_encoding_string(c.enc);
        const uint8 *b = reinterpret_cast<const uint8 *>(buf.data());
        EXPECT_EQ(std::vector<uint8>(b, b + c.head.size()), c.head) << output_encoding_string(c.enc);
    }
    // Restored before pm goes out of scope. The loop uses only EXPECT checks, so a failing case
    // cannot leave early and keep play_mode pointing at a dead object.
    play_mode = saved;
}

// Flags in include are added and those in exclude removed; want is the result after flags that do
// not go together have been dropped as well.
struct ValidateCase {
    int32 enc, include, exclude, want;
    const char *notice;  // NULL: none expected
};

TEST(Encodings, ValidateMakesFlagsConsistentAndTellsTheChange) {
    // Byte swapping goes when 16-bit goes, and 16-bit and signed go when a law is set. The mono
    // case gains a byte swap without a notice: its display name is "16bit (mono)" either way.
    const ValidateCase cases[] = {
        {ENC_16BIT | ENC_SIGNED | ENC_ALAW, 0, 0, ENC_ALAW,
         "Notice: Audio encoding is changed `16bit' to `A-law'"},
        {ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, 0, ENC_16BIT, ENC_SIGNED,
         "Notice: Audio encoding is changed `16bit (swap)' to `8bit'"},
        {ENC_MONO | ENC_SIGNED | ENC_16BIT, ENC_BYTESWAP, 0, ENC_MONO | ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP,
         nullptr},
        {ENC_SIGNED | ENC_16BIT, ENC_SIGNED, ENC_BYTESWAP, ENC_SIGNED | ENC_16BIT, nullptr},
        {ENC_ULAW, ENC_SIGNED | ENC_BYTESWAP, ENC_ULAW | ENC_ALAW, ENC_SIGNED,
         "Notice: Audio encoding is changed `U-law' to `8bit'"},
        // Both laws cannot be written at once; mu-law is what gets converted.
        {ENC_ULAW | ENC_ALAW | ENC_MONO, 0, 0, ENC_ULAW | ENC_MONO, nullptr},
    };
    for (const ValidateCase &c : cases) {
        MessageCapture cap;
        EXPECT_EQ(validate_encoding(c.enc, c.include, c.exclude), c.want) << c.enc;
        if (c.notice) {
            // An ASSERT, because the checks below index the first message and must not run on an
            // empty list.
            ASSERT_EQ(captured_messages().size(), 1u) << c.notice;
            EXPECT_EQ(captured_messages()[0].text, c.notice);
            EXPECT_EQ(captured_messages()[0].type, MSG_WARNING);
            EXPECT_EQ(captured_messages()[0].level, LEVEL_PROGRESS);
        } else {
            EXPECT_TRUE(captured_messages().empty()) << c.enc;
        }
    }
}

TEST(Encodings, DisplayNames) {
    const struct {
        int32 enc;
        const char *mono, *stereo;
    } names[] = {
        {ENC_16BIT | ENC_BYTESWAP | ENC_SIGNED, "16bit (mono)", "16bit (swap)"},
        {ENC_16BIT | ENC_BYTESWAP, "unsigned 16bit (mono)", "unsigned 16bit (swap)"},
        {ENC_16BIT | ENC_SIGNED, "16bit (mono)", "16bit"},
        {ENC_16BIT, "unsigned 16bit (mono)", "unsigned 16bit"},
        {ENC_ULAW, "U-law (mono)", "U-law"},
        {ENC_ALAW, "A-law (mono)", "A-law"},
        {ENC_SIGNED, "8bit (mono)", "8bit"},
        {0, "unsigned 8bit (mono)", "unsigned 8bit"},
    };
    for (const auto &n : names) {
        // Mono names do not mention byte swapping, so the swapped and unswapped 16-bit rows expect
        // the same mono text.
        EXPECT_STREQ(output_encoding_string(n.enc | ENC_MONO), n.mono);
        EXPECT_STREQ(output_encoding_string(n.enc), n.stereo);
    }
    // Two channels of two bytes make 4; one mono mu-law sample makes 1.
    EXPECT_EQ(encoding_bytes_per_frame(ENC_SIGNED | ENC_16BIT), 4);
    EXPECT_EQ(encoding_bytes_per_frame(ENC_MONO | ENC_ULAW), 1);
}

}  // namespace
