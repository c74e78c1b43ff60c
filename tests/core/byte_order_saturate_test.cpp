// The byte-order decoders on bytes with the top bit set (no sign spreads),
// and the saturating int32 conversion at and past its ends.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/byte_order.h"
#include "core/saturate.h"

TEST(ByteOrder, LittleAndBigEndian) {
    const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(le16(b), 0x3412u);
    EXPECT_EQ(be16(b), 0x1234u);
    EXPECT_EQ(le32(b), 0x78563412u);
    EXPECT_EQ(be32(b), 0x12345678u);
    const char high[4] = {'\xFF', '\xFE', '\x80', '\x81'};
    EXPECT_EQ(le16(high), 0xFEFFu);
    EXPECT_EQ(be32(high), 0xFFFE8081u);
    EXPECT_EQ(le32(high), 0x8180FEFFu);
}

TEST(Saturate, IntegersAndReals) {
    EXPECT_EQ(saturate_int32(int64_t{INT32_MAX} + 1), INT32_MAX);
    EXPECT_EQ(saturate_int32(int64_t{INT32_MIN} - 1), INT32_MIN);
    EXPECT_EQ(saturate_int32(int64_t{-5}), -5);
    EXPECT_EQ(saturate_int32(1e300), INT32_MAX);
    EXPECT_EQ(saturate_int32(-std::numeric_limits<double>::infinity()), INT32_MIN);
    EXPECT_EQ(saturate_int32(std::nan("")), 0);
    EXPECT_EQ(saturate_int32(-2.9), -2) << "truncates toward zero";
}

// The scalar and both vector adds hold a sum where the widened sum would be
// clamped, on both sides and at the ends exactly.
TEST(Saturate, AddsHoldTheirSumsAtTheRange) {
    const int32_t pairs[][2] = {{INT32_MAX, 1},  {INT32_MIN, -1}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN},
                                {INT32_MAX, -1}, {INT32_MIN, 1},  {INT32_MAX, INT32_MIN}, {-7, 5},
                                {1 << 30, 1 << 30}, {-(1 << 30), -(1 << 30) - 1}};
    for (const auto &p : pairs) {
        const int32_t want = saturate_int32(int64_t{p[0]} + p[1]);
        EXPECT_EQ(saturating_add(p[0], p[1]), want) << p[0] << " + " << p[1];
#ifdef __SSE2__
        int32_t four[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(four),
                         saturating_add_x4(_mm_set_epi32(0, 3, p[1], p[0]), _mm_set_epi32(0, 4, p[0], p[1])));
        EXPECT_EQ(four[0], want);
        EXPECT_EQ(four[1], want);
        EXPECT_EQ(four[2], 7) << "a lane that does not overflow keeps its sum";
#endif
    }
}
