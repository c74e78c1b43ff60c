// The GUS patch records both loaders share: each field from its offset,
// the strip rule's cases, and the point conversions in the in-place layouts
// the loaders read into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gus_patch_format.h"

namespace {

TEST(GusPatchFormat, PatchHeaderMagicAndCounts) {
    uint8_t h[GUS_PATCH_HEADER_SIZE] = {};
    // The 22 bytes are two strings with their NULs, 12 bytes and then 10, which puts the last NUL
    // at h[21].
    std::memcpy(h, "GF1PATCH110\0ID#000002\0", 22);
    // Three different counts, so that a field read from another's offset shows.
    h[82] = 1, h[151] = 2, h[198] = 3;
    EXPECT_TRUE(gus_is_patch_header(h));
    const GusPatchHeader p = gus_decode_patch_header(h);
    EXPECT_EQ(p.instruments, 1);
    EXPECT_EQ(p.layers, 2);
    EXPECT_EQ(p.samples, 3);
    h[10] = '0';
    EXPECT_TRUE(gus_is_patch_header(h)) << "version 1.00";
    h[21] = 'x';
    EXPECT_FALSE(gus_is_patch_header(h)) << "the NUL after the id is part of the magic";
}

TEST(GusPatchFormat, SampleHeaderFieldsFromTheirOffsets) {
    // Every byte its own value, so a field read from a neighbour's offset
    // shows.
    uint8_t h[GUS_SAMPLE_HEADER_SIZE];
    // The byte at offset k holds k + 100, so the expected numbers below name their offsets: 107 is
    // offset 7 and 155 is offset 55.
    for (int i = 0; i < GUS_SAMPLE_HEADER_SIZE; i++) h[i] = static_cast<uint8_t>(i + 100);
    const GusSampleHeader s = gus_decode_sample_header(h);
    // Built here apart from the decoder under test. The casts come before the shifts because a
    // byte of 128 or more shifted by 24 would not fit a signed int. The high and root frequencies
    // have such top bytes, 129 and 133, so their expected values are negative.
    auto le32 = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    EXPECT_EQ(s.fractions, 107);
    EXPECT_EQ(s.data_length, le32(8));
    EXPECT_EQ(s.loop_start, le32(12));
    EXPECT_EQ(s.loop_end, le32(16));
    EXPECT_EQ(s.sample_rate, 120 | 121 << 8);
    EXPECT_EQ(s.low_freq, static_cast<int32_t>(le32(22)));
    EXPECT_EQ(s.high_freq, static_cast<int32_t>(le32(26)));
    EXPECT_EQ(s.root_freq, static_cast<int32_t>(le32(30)));
    EXPECT_EQ(s.panning, 136);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s.envelope_rate[i], 137 + i);
        EXPECT_EQ(s.envelope_offset[i], 143 + i);
    }
    EXPECT_EQ(s.tremolo_sweep, 149);
    EXPECT_EQ(s.tremolo_rate, 150);
    EXPECT_EQ(s.tremolo_depth, 151);
    EXPECT_EQ(s.vibrato_sweep, 152);
    EXPECT_EQ(s.vibrato_rate, 153);
    EXPECT_EQ(s.vibrato_depth, 154);
    EXPECT_EQ(s.modes, 155);
}

// One input to gus_sample_modes with its expected result. In these cases a strip option of 1
// removes the feature, -1 lets the sample's own data decide, and 0 or 2 leaves it alone.
struct StripCase {
    const char *name;
    uint8_t modes;
    int strip_loop, strip_envelope;
    const char *rates;  // six envelope rate bytes
    uint8_t last_offset;
    uint8_t want_modes;
    bool loop_removed;
    GusEnvelopeStrip envelope;
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const StripCase &c, std::ostream *os) { *os << c.name; }

constexpr uint8_t LOOP = GUS_LOOPING, SUS = GUS_SUSTAIN, ENV = GUS_ENVELOPE, PP = GUS_PINGPONG, B16 = GUS_16BIT;
// The loop is settled before the envelope, as StrippedLoopThenNoLoop shows: option 1 takes the
// loop away, then -1 finds no loop and drops the envelope, leaving modes 0. A loop that stays also
// gains the sustain bit. The offsets 99 and 100 pin both sides of the limit, and OtherValuesKeep
// has question mark rates that must be ignored because its option is not -1.
const StripCase strip_cases[] = {
    {"LoopingIsSustained", LOOP | ENV, 0, 0, "\x01\x02\x03\x04\x05\x06", 0, LOOP | SUS | ENV, false,
     GusEnvelopeStrip::none},
    {"RuleKeepsASustainedLoop", LOOP | ENV | B16, -1, -1, "\x01\x02\x03\x04\x05\x06", 0, LOOP | SUS | ENV | B16, false,
     GusEnvelopeStrip::none},
    {"StripLoop", LOOP | PP | ENV, 1, 0, "\x01\x02\x03\x04\x05\x06", 0, ENV, true, GusEnvelopeStrip::none},
    {"StripLoopWithNothingToStrip", ENV, 1, 0, "\x01\x02\x03\x04\x05\x06", 0, ENV, false, GusEnvelopeStrip::none},
    {"StripEnvelope", LOOP | ENV, 0, 1, "\x01\x02\x03\x04\x05\x06", 0, LOOP | SUS, false, GusEnvelopeStrip::removed},
    {"StripAbsentEnvelopeSaysNothing", LOOP, 0, 1, "\x01\x02\x03\x04\x05\x06", 0, LOOP | SUS, false,
     GusEnvelopeStrip::none},
    {"NoLoop", SUS | ENV, -1, -1, "\x01\x02\x03\x04\x05\x06", 0, 0, false, GusEnvelopeStrip::no_loop},
    {"StrippedLoopThenNoLoop", LOOP | ENV, 1, -1, "\x01\x02\x03\x04\x05\x06", 0, 0, true, GusEnvelopeStrip::no_loop},
    {"QuestionMarkRates", LOOP | ENV, -1, -1, "??????", 0, LOOP | SUS, false, GusEnvelopeStrip::weirdness},
    {"LastOffsetOf100", LOOP | ENV, -1, -1, "\x01\x02\x03\x04\x05\x06", 100, LOOP | SUS, false,
     GusEnvelopeStrip::weirdness},
    {"LastOffsetOf99", LOOP | ENV, -1, -1, "\x01\x02\x03\x04\x05\x06", 99, LOOP | SUS | ENV, false,
     GusEnvelopeStrip::none},
    {"PingPongWithoutSustain", PP | ENV, -1, -1, "\x01\x02\x03\x04\x05\x06", 0, PP, false,
     GusEnvelopeStrip::no_sustain},
    {"OtherValuesKeep", SUS | ENV, 0, 2, "??????", 0, SUS | ENV, false, GusEnvelopeStrip::none},
};

class GusStrip : public testing::TestWithParam<StripCase> {};

TEST_P(GusStrip, Applies) {
    const StripCase &c = GetParam();
    // The header starts zeroed, so only the modes, the six rates and the last offset differ
    // between cases.
    GusSampleHeader h{};
    h.modes = c.modes;
    std::memcpy(h.envelope_rate, c.rates, 6);
    h.envelope_offset[5] = c.last_offset;
    const GusModes m = gus_sample_modes(h, c.strip_loop, c.strip_envelope);
    EXPECT_EQ(m.modes, c.want_modes);
    EXPECT_EQ(m.loop_removed, c.loop_removed);
    EXPECT_EQ(static_cast<int>(m.envelope), static_cast<int>(c.envelope));
}

// The case names become part of the test names, so a new one must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, GusStrip, testing::ValuesIn(strip_cases),
                         [](const testing::TestParamInfo<StripCase> &i) { return std::string(i.param.name); });

TEST(GusPatchFormat, SixteenBitPointsInPlace) {
    // Low byte first: 0x01, 0x80 is 0x8001, which is -32767 as a signed point.
    const uint8_t bytes[] = {0x01, 0x80, 0xFF, 0x7F, 0x34, 0x12};
    std::vector<int16_t> pts(3);
    std::memcpy(pts.data(), bytes, sizeof bytes);
    // Source and destination are the same memory, as when a loader reads straight into its points.
    gus_points_16(reinterpret_cast<const uint8_t *>(pts.data()), 3, pts.data());
    EXPECT_EQ(pts, (std::vector<int16_t>{-32767, 32767, 0x1234}));
}

TEST(GusPatchFormat, EightBitPointsExpandFromTheUpperHalf) {
    // The loader reads n bytes into the upper half of n points and expands
    // them downwards over themselves.
    const std::vector<uint8_t> stored = {0x00, 0x7F, 0x80, 0xFF, 0x01, 0x42, 0xC0};
    const int64_t n = static_cast<int64_t>(stored.size());
    std::vector<int16_t> pts(n);
    // Seven points take 14 bytes and the raw bytes fill 7 to 13. Point k is written to bytes 2k
    // and 2k + 1 from byte 7 + k, so going up from k = 0 overwrites no byte still to be read; the
    // last point fills bytes 12 and 13 from byte 13.
    uint8_t *raw = reinterpret_cast<uint8_t *>(pts.data()) + n;
    std::memcpy(raw, stored.data(), stored.size());
    gus_points_8(raw, n, pts.data());
    for (int64_t k = 0; k < n; k++) EXPECT_EQ(pts[k], static_cast<int16_t>(stored[k] << 8)) << k;
    // Moves unsigned points down by half the range: stored 0x00 becomes -32768, 0x80 becomes 0 and
    // 0xFF becomes 0x7F00.
    gus_points_unsigned(pts.data(), n);
    EXPECT_EQ(pts[0], -32768);
    EXPECT_EQ(pts[2], 0);
    EXPECT_EQ(pts[3], 0x7F00);
}

TEST(GusPatchFormat, ReversePlaysForwardWithTheLoopMirrored) {
    std::vector<int16_t> pts = {1, 2, 3, 4, 5};
    // Bytes 2 to 6 hold the values 2 and 3. In the reversed data of 10 bytes they lie at 10 - 6 =
    // 4 to 10 - 2 = 8, so the old end gives the new start.
    int64_t start = 2, end = 6;  // bytes of 16-bit points
    uint8_t modes = GUS_REVERSE | GUS_16BIT;
    gus_reverse(pts.data(), 5, 10, &start, &end, &modes);
    EXPECT_EQ(pts, (std::vector<int16_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 8);
    // The reverse bit must be gone, since the data now runs forward, and the looping bit is set
    // although the input lacked it.
    EXPECT_EQ(modes, GUS_LOOPING | GUS_16BIT);
}

}  // namespace
