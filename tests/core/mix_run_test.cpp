// The mixer's vector runs against the scalar sums: every layout, counts
// that are and are not whole vector steps, gains up to 8191 and sums that
// pass the int32_t range both ways.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/mix_run.h"

namespace {

using namespace mix_runs;

using Run = int32_t (*)(const int16_t *, int32_t *, int32_t, int32_t, int32_t);

// One implementation of the mix, held as plain function pointers so that the test can pick a
// layout at run time although every layout is its own template instantiation. The slots of run
// must follow the numeric order of Layout, since the test indexes them with an int and compares
// that same int with MONO.
struct Variant {
    const char *name;
    bool available;
    bool held;   // false: only for sums that stay inside the range
    Run run[5];  // by layout
};
// gtest finds this overload by argument lookup and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

template <template <Layout, bool> class F, bool Held>
Variant make(const char *name, bool available) {
    return {name, available, Held,
            {F<MYSTERY, Held>::call, F<CENTER, Held>::call, F<SINGLE_LEFT, Held>::call, F<SINGLE_RIGHT, Held>::call,
             F<MONO, Held>::call}};
}

// mix_run covers the whole count itself, so the adapter reports n and the test then checks every
// frame, the scalar tail included.
template <Layout L, bool Held>
struct Whole {
    static int32_t call(const int16_t *sp, int32_t *lp, int32_t n, int32_t l, int32_t r) {
        mix_run<L, Held>(sp, lp, n, l, r);
        return n;
    }
};
#ifdef __SSE2__
// The vector run returns how many frames it mixed, which may be fewer than n; the test replays
// just that many with the scalar code.
template <Layout L, bool Held>
struct Sse2 {
    static int32_t call(const int16_t *sp, int32_t *lp, int32_t n, int32_t l, int32_t r) {
        return mix_run_sse2<L, Held>(sp, lp, n, l, r);
    }
};
#endif
#ifdef LARKSPIN_AVX2_KERNELS
template <Layout L, bool Held>
struct Avx2 {
    static int32_t call(const int16_t *sp, int32_t *lp, int32_t n, int32_t l, int32_t r) {
        // Without AVX2 the call reports zero frames, so the instruction set is never entered even
        // through the table.
        return cpu_has_avx2() ? mix_run_avx2<L, Held>(sp, lp, n, l, r) : 0;
    }
};
#endif

std::vector<Variant> variants() {
    std::vector<Variant> v = {make<Whole, true>("dispatched", true), make<Whole, false>("dispatched_unheld", true)};
#ifdef __SSE2__
    v.push_back(make<Sse2, true>("sse2", true));
    v.push_back(make<Sse2, false>("sse2_unheld", true));
#endif
#ifdef LARKSPIN_AVX2_KERNELS
    v.push_back(make<Avx2, true>("avx2", cpu_has_avx2()));
    v.push_back(make<Avx2, false>("avx2_unheld", cpu_has_avx2()));
#endif
    return v;
}

template <Layout L>
void scalar(const int16_t *sp, int32_t *lp, int32_t n, int32_t l, int32_t r) {
    mix_run_scalar<L>(sp, lp, n, l, r);
}
// Same slot order as Variant::run; both tables are indexed with the same layout number.
constexpr void (*scalar_run[5])(const int16_t *, int32_t *, int32_t, int32_t, int32_t) = {
    scalar<MYSTERY>, scalar<CENTER>, scalar<SINGLE_LEFT>, scalar<SINGLE_RIGHT>, scalar<MONO>};

class MixRun : public ::testing::TestWithParam<Variant> {};

TEST_P(MixRun, MatchesTheScalarSums) {
    const Variant &var = GetParam();
    if (!var.available) GTEST_SKIP() << "this processor has no " << var.name;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(-32768, 32767), gain(0, 8191), start(INT32_MIN, INT32_MAX);
    for (int layout = 0; layout < 5; layout++) {
        // MONO has one sum per frame, the other layouts an interleaved pair.
        const int32_t stride = layout == MONO ? 1 : 2;
        for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 44, 63, 2048}) {
            for (int kind = 0; kind < (var.held ? 3 : 1); kind++) {  // small sums, near the top, near the bottom
                SCOPED_TRACE("layout " + std::to_string(layout) + " count " + std::to_string(n) + " kind " +
                             std::to_string(kind));
                // The spare samples keep vector loads that reach past n inside the buffer.
                std::vector<int16_t> sp(n + 16);
                for (auto &s : sp) s = static_cast<int16_t>(kind ? (sample(rng) % 2 ? 32767 : -32768) : sample(rng));
                // One frame more than the run covers on each side: a run must not touch it.
                std::vector<int32_t> buf((n + 2) * stride);
                // Kind 0 starts within about 2^29 of zero, so adding at most 32768 * 8191 =
                // 268402688 cannot leave the range. Kinds 1 and 2 start at most 8191 * 9000 =
                // 73719000 from a limit, so one full-scale product of the right sign crosses it.
                for (auto &b : buf)
                    b = kind == 0 ? start(rng) / 4 : (kind == 1 ? INT32_MAX - gain(rng) * 9000 : INT32_MIN + gain(rng) * 9000);
                std::vector<int32_t> want = buf;
                const int32_t l = kind ? 8191 : gain(rng), r = kind ? 8191 : gain(rng);
                const int32_t done = var.run[layout](sp.data(), buf.data() + stride, n, l, r);
                ASSERT_LE(done, n);
                ASSERT_GE(done, 0);
                // The scalar code repeats only the done frames on the copy. Comparing whole
                // buffers then also catches writes to the guard frames or beyond the reported
                // count.
                scalar_run[layout](sp.data(), want.data() + stride, done, l, r);
                ASSERT_EQ(buf, want);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MixRun, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant> &i) { return std::string(i.param.name); });

}  // namespace
