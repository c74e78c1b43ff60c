// Each interpolation run (linear and both four-point kernels), and each of its
// vector variants, against its one-point formula: every fraction, random and
// full-scale points of alternating sign, both directions and odd counts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/interpolation.h"

namespace {

// A kernel's run or one of its variants, all with run's signature.
using Runner = int64_t (*)(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out);

template <class K>
void expect_run_matches_formula(Runner run, const std::vector<int16_t> &d, int32_t inc, int64_t n,
                                int64_t start = -1) {
    std::vector<int16_t> out(n);
    if (start < 0) start = inc > 0 ? 4096 : (static_cast<int64_t>(d.size()) - 3) << 12;
    const int64_t end = run(d.data(), start, inc, n, out.data());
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
void every_case(Runner run = K::run) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full scale" : "random");
        const auto d = points(full, 9000);
        expect_run_matches_formula<K>(run, d, 1, 4096 * 3 + 1);  // every fraction, three times over
        expect_run_matches_formula<K>(run, d, 4093, 8001);
        expect_run_matches_formula<K>(run, d, -1, 4097);
        expect_run_matches_formula<K>(run, d, -2731, 7003);
        expect_run_matches_formula<K>(run, d, 4096, 1);
    }
    // Points chosen at random at every fraction, with the interior sums near their extremes.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767), ends(0, 1);
    std::vector<int16_t> d(4);
    for (int round = 0; round < 64; round++) {
        for (auto &v : d) v = static_cast<int16_t>(round % 2 ? (ends(rng) ? 32767 : -32768) : any(rng));
        std::vector<int16_t> pad = {0, d[0], d[1], d[2], d[3], 0};
        for (int32_t f = 0; f < 4096; f += 2) {
            int16_t two[2];
            run(pad.data() + 2, f, 1, 2, two);
            ASSERT_EQ(two[0], K::at(pad.data() + 2, f)) << f;
            ASSERT_EQ(two[1], K::at(pad.data() + 2, f + 1)) << f + 1;
        }
    }
}

TEST(InterpolationRun, CsplineMatchesItsFormula) { every_case<CsplineKernel>(); }
TEST(InterpolationRun, LagrangeMatchesItsFormula) { every_case<LagrangeKernel>(); }

// Where the vector steps meet the scalar tail, and where the 32-bit lanes
// that carry the fractions wrap: positions past 2^31 and 2^32 (in 1/4096
// points) crossed in both directions.
template <class K>
void vector_edges(Runner run) {
    const auto d = points(false, (size_t{1} << 20) + 9000);
    for (int64_t n = 1; n <= 40; n++) {
        SCOPED_TRACE(n);
        expect_run_matches_formula<K>(run, d, 2731, n);
        expect_run_matches_formula<K>(run, d, -4095, n);
    }
    for (int64_t edge : {int64_t{1} << 31, int64_t{1} << 32}) {
        SCOPED_TRACE(edge);
        expect_run_matches_formula<K>(run, d, 3001, 64, edge - 20 * 3001);
        expect_run_matches_formula<K>(run, d, -3001, 64, edge + 20 * 3001);
        expect_run_matches_formula<K>(run, d, 1, 64, edge - 21);
    }
}

// Every case and the vector edges, for one variant of a kernel.
template <class K>
void variant_matches_formula(const char *name, Runner run) {
    SCOPED_TRACE(name);
    every_case<K>(run);
    vector_edges<K>(run);
}

#ifdef LARKSPIN_AVX2_KERNELS
TEST(InterpolationRun, Sse2VariantsMatchTheirFormulas) {
    variant_matches_formula<CsplineKernel>("cspline", CsplineKernel::run_sse2);
    variant_matches_formula<LinearKernel>("linear", LinearKernel::run_sse2);
    variant_matches_formula<LagrangeKernel>("lagrange", LagrangeKernel::run_sse2);
}

TEST(InterpolationRun, Avx2VariantsMatchTheirFormulas) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2, so run_avx2 cannot run here";
    variant_matches_formula<CsplineKernel>("cspline", CsplineKernel::run_avx2);
    variant_matches_formula<LinearKernel>("linear", LinearKernel::run_avx2);
    variant_matches_formula<LagrangeKernel>("lagrange", LagrangeKernel::run_avx2);
}
#endif

}  // namespace
