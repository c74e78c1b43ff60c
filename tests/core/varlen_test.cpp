// The variable-length number decoder: one to four bytes, the end of the
// input inside a number, and a fifth continuation byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/varlen.h"

namespace {

// One input with its expected outcome. The value counts only when result is VARLEN_OK; used is the
// number of bytes the decoder may take from the input.
struct VarlenCase {
    const char *name;
    std::vector<int> bytes;
    VarlenResult result;
    int32_t value;
    size_t used;
};

class Varlen : public testing::TestWithParam<VarlenCase> {};

TEST_P(Varlen, Decodes) {
    const VarlenCase &c = GetParam();
    size_t at = 0;
    int32_t v = -7;
    // At the end of the input this returns -1 without moving at, so used counts real bytes only:
    // {0x81, 0x80} ends with at equal to 2.
    auto next = [&] { return at < c.bytes.size() ? c.bytes[at++] : -1; };
    EXPECT_EQ(decode_varlen(next, &v), c.result);
    EXPECT_EQ(v, c.result == VARLEN_OK ? c.value : -7) << "the value is left alone on failure";
    EXPECT_EQ(at, c.used) << "no byte is read past the number";
}

// Each byte adds seven bits, high group first: 0xC0 0x80 0x00 gives 0x40 << 14 = 0x100000. In
// FiveBytes the fourth byte still has its top bit set, so decoding fails there and the fifth stays
// unread.
INSTANTIATE_TEST_SUITE_P(Core, Varlen,
                         testing::Values(VarlenCase{"Zero", {0x00, 0x55}, VARLEN_OK, 0, 1},
                                         VarlenCase{"OneByteMax", {0x7F}, VARLEN_OK, 127, 1},
                                         VarlenCase{"TwoBytes", {0x81, 0x00}, VARLEN_OK, 128, 2},
                                         VarlenCase{"ThreeBytes", {0xC0, 0x80, 0x00}, VARLEN_OK, 0x100000, 3},
                                         VarlenCase{"FourByteMax", {0xFF, 0xFF, 0xFF, 0x7F}, VARLEN_OK, 0x0FFFFFFF, 4},
                                         VarlenCase{"EmptyInput", {}, VARLEN_SHORT, 0, 0},
                                         VarlenCase{"EndsInsideNumber", {0x81, 0x80}, VARLEN_SHORT, 0, 2},
                                         VarlenCase{"FiveBytes", {0x81, 0x81, 0x81, 0x81, 0x01}, VARLEN_TOO_LONG, 0, 4}),
                         [](const testing::TestParamInfo<VarlenCase> &i) { return std::string(i.param.name); });

}  // namespace
