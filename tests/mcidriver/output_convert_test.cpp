// The library output's conversions of 32-bit mix samples: the clipped
// 16-bit and unsigned 8-bit values, over counts that are and are not whole
// vector steps.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "mcidriver/lib_dart_output.h"

namespace {

const std::vector<int32_t> edges = {INT32_MAX, INT32_MIN, 8192, 8191, -1, 0, -8192, 1 << 21, -(1 << 21), 300 << 13};

TEST(OutputConvert, SixteenBitClipsAndShifts) {
    const std::vector<int16_t> want = {32767, -32768, 1, 0, -1, 0, -1, 256, -256, 300};
    for (int32_t n : {1, 7, 8, 9, 17}) {
        std::vector<int32_t> in(n);
        for (int32_t i = 0; i < n; i++) in[i] = edges[i % edges.size()];
        std::vector<int16_t> out(n + 1, 0x5A5A);
        s32copytos16(in.data(), n, out.data());
        for (int32_t i = 0; i < n; i++) EXPECT_EQ(out[i], want[i % want.size()]) << "count " << n << " at " << i;
        EXPECT_EQ(out[n], 0x5A5A) << "written past the count";
    }
}

TEST(OutputConvert, EightBitIsUnsigned) {
    const std::vector<uint8_t> want = {0xFF, 0x00, 0x80, 0x80, 0x7F, 0x80, 0x7F, 0x81, 0x7F, 0x81};
    std::vector<uint8_t> out(edges.size() + 1, 0x5A);
    s32copytou8(edges.data(), static_cast<int32_t>(edges.size()), out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), want);
    EXPECT_EQ(out.back(), 0x5A);
}

}  // namespace
