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
