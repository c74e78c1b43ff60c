// The GUS patch conversions at known rates, and saturation where a low
// output rate with a large control ratio would overflow 32 bits.
#include <gtest/gtest.h>

#include <climits>

#include "core/gus_conversions.h"

TEST(GusConversions, EnvelopeRateScalesWithControlRatioAndFastDecay) {
    // Mantissa 63 in the fastest range: 63 << 9 per 44.1 kHz frame.
    const int32_t r = gus_envelope_rate(0x3F, 44100, 1, false);
    EXPECT_EQ(r, (63 << 9) << 9);
    EXPECT_EQ(gus_envelope_rate(0x3F, 44100, 44, false), r * 44);
    EXPECT_EQ(gus_envelope_rate(0x3F, 44100, 1, true), 2 * r);
    EXPECT_EQ(gus_envelope_rate(0x3F, 22050, 1, false), 2 * r) << "half the rate, twice the step";
    // Each range above the first is eight times slower.
    EXPECT_EQ(gus_envelope_rate(0x7F, 44100, 1, false), r / 8);
    EXPECT_EQ(gus_envelope_rate(0xFF, 44100, 1, false), r / 512);
    EXPECT_EQ(gus_envelope_rate(0x3F, 1, 255, true), INT32_MAX);
}

TEST(GusConversions, EnvelopeOffsetIsTheLevelsTopByte) {
    EXPECT_EQ(gus_envelope_offset(0), 0);
    EXPECT_EQ(gus_envelope_offset(255), 255 << 22);
}

TEST(GusConversions, TremoloAndVibrato) {
    EXPECT_EQ(gus_tremolo_sweep(0, 44100, 44), 0) << "no sweep";
    EXPECT_EQ(gus_tremolo_sweep(1, 44100, 44), 44 * 19 * (1 << 17) / 44100);
    EXPECT_EQ(gus_tremolo_sweep(1, 1, 1000), INT32_MAX);
    EXPECT_EQ(gus_tremolo_rate(38, 44100, 44), 38 * 1024 * 44 * 32 / (44100 * 38));
    EXPECT_EQ(gus_tremolo_rate(255, 1, 10000), INT32_MAX);
    EXPECT_EQ(gus_vibrato_sweep(0, 100, 44100), 0);
    EXPECT_EQ(gus_vibrato_sweep(1, 1 << 20, 1), INT32_MAX);
    EXPECT_EQ(gus_vibrato_rate(0, 44100), 0);
    EXPECT_EQ(gus_vibrato_rate(38, 44100), 44100 / 64);
}
