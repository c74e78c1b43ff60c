// The interpolation formulas: linear and Lagrange pass through the points,
// Lagrange follows a straight line, the smoothed cubic stays within a step
// of it, and full-scale points of alternating sign neither overflow nor
// leave the 16-bit range.
#include <gtest/gtest.h>

#include "core/interpolation.h"

TEST(Interpolation, LinearAndLagrangeGiveThePointAtFractionZero) {
    for (int32_t s1 : {-32768, -1, 0, 1234, 32767}) {
        EXPECT_EQ(interp_linear(s1, 77, 0), s1);
        EXPECT_EQ(interp_lagrange(-500, s1, 900, -20000, 0), s1);
    }
}

TEST(Interpolation, StraightLineIsFollowed) {
    // Points -1000, 0, 1000, 2000: the value at fraction f is f * 1000 / 4096.
    for (int32_t f : {0, 1024, 2048, 3072, 4095}) {
        const int32_t want = f * 1000 / 4096;
        EXPECT_EQ(interp_linear(0, 1000, f), want) << f;
        EXPECT_NEAR(interp_lagrange(-1000, 0, 1000, 2000, f), want, 1) << f;
        EXPECT_NEAR(interp_cspline(-1000, 0, 1000, 2000, f), want, 2) << f;
    }
}

TEST(Interpolation, FullScaleAlternatingPointsStayInRange) {
    for (int32_t f = 0; f < 4096; f += 97) {
        for (int32_t y : {interp_cspline(32767, -32768, 32767, -32768, f), interp_lagrange(32767, -32768, 32767, -32768, f),
                          interp_cspline(-32768, 32767, -32768, 32767, f), interp_lagrange(-32768, 32767, -32768, 32767, f)}) {
            EXPECT_GE(y, -32768) << f;
            EXPECT_LE(y, 32767) << f;
        }
    }
    EXPECT_EQ(clip_int16(40000), 32767);
    EXPECT_EQ(clip_int16(-40000), -32768);
}
