// Each kernel's run against its one-point formula: every fraction, random
// and full-scale points of alternating sign, both directions and odd counts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/interpolation.h"

namespace {

template <class K>
void expect_run_matches_formula(const std::vector<int16_t> &d, int32_t inc, int64_t n) {
    std::vector<int16_t> out(n);
    // Positions count 1/4096ths of a point: the bits above the low 12 pick the point, the low 12
    // are the fraction. The formula reads one point before and two after, so forward runs start at
    // point 1 and backward runs at size - 3.
    const int64_t start = inc > 0 ? 4096 : (static_cast<int64_t>(d.size()) - 3) << 12;
    const int64_t end = K::run(d.data(), start, inc, n, out.data());
    // The run must return the position after its last output, so that a caller can continue from
    // there.
    EXPECT_EQ(end, start + n * inc);
    int64_t ofs = start;
    for (int64_t k = 0; k < n; k++, ofs += inc)
        ASSERT_EQ(out[k], K::at(d.data() + (ofs >> 12), static_cast<int32_t>(ofs & 4095)))
            << "output " << k << " at point " << (ofs >> 12) << " fraction " << (ofs & 4095);
}

std::vector<int16_t> points(bool full_scale, size_t n) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<int16_t> d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = full_scale ? static_cast<int16_t>(i % 2 ? -32768 : 32767) : static_cast<int16_t>(any(rng));
    return d;
}

template <class K>
void every_case() {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full scale" : "random");
        const auto d = points(full, 9000);
        expect_run_matches_formula<K>(d, 1, 4096 * 3 + 1);  // every fraction, three times over
        // Just under one point per output: 8001 outputs cover about 7995 points, which stays
        // inside the 9000.
        expect_run_matches_formula<K>(d, 4093, 8001);
        expect_run_matches_formula<K>(d, -1, 4097);
        expect_run_matches_formula<K>(d, -2731, 7003);
        expect_run_matches_formula<K>(d, 4096, 1);
    }
    // Points chosen at random at every fraction, with the interior sums near their extremes.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767), ends(0, 1);
    std::vector<int16_t> d(4);
    for (int round = 0; round < 64; round++) {
        // Odd rounds put each point at one end of the range or the other; even rounds draw from
        // the whole range.
        for (auto &v : d) v = static_cast<int16_t>(round % 2 ? (ends(rng) ? 32767 : -32768) : any(rng));
        // With pad + 2 as the base, d[0] to d[3] lie at -1 to +2, the four points the formula
        // uses.
        std::vector<int16_t> pad = {0, d[0], d[1], d[2], d[3], 0};
        // Each run gives the outputs for f and f + 1, hence the step of two; the last pair is 4094
        // and 4095, still within the same point.
        for (int32_t f = 0; f < 4096; f += 2) {
            int16_t two[2];
            K::run(pad.data() + 2, f, 1, 2, two);
            ASSERT_EQ(two[0], K::at(pad.data() + 2, f)) << f;
            ASSERT_EQ(two[1], K::at(pad.data() + 2, f + 1)) << f + 1;
        }
    }
}

TEST(FourPointRun, CsplineMatchesItsFormula) { every_case<CsplineKernel>(); }
TEST(FourPointRun, LagrangeMatchesItsFormula) { every_case<LagrangeKernel>(); }

}  // namespace
