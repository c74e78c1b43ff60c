// The channel reverb against the exact network (tests/player/output/
// reverb_model.h).  The program keeps its filters untruncated, so the two may
// part by rounding: the 16-bit output may differ by 1 in at most 0.1 % of the
// samples, over noise with stretches of every length (ring wraps inside and
// at their ends), and in silence the program reaches exact zero within half a
// second of the model and then takes the quiet path.  Its SSE2 and AVX2 code
// give the same bytes.  Real modules are measured in the player's tests.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/player/output/effects_device.h"
#include "tests/player/output/reverb_model.h"
#include "player/output/effects.h"

using namespace effectstest;
using namespace reverbmodel;

namespace {

struct Case {
    const char *name;
    int32 rate;
    bool full_scale;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ReverbNetwork : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override {
        reverb_widest_code(true);
        init_effect();
    }
};

// Noise in stretches of 1..2048 frames: 2 s of sound, silence until 50 s
// (dry and send), sound again until 60 s.  Run with each vector width.
TEST_P(ReverbNetwork, StaysWithinRoundingOfTheExactNetworkAndDiesAwayWithIt) {
    const Case c = GetParam();
    use_device(c.rate);
    std::vector<int32> outputs[2];
    for (int wide = 0; wide < 2; wide++) {
        reverb_widest_code(wide == 1);
        init_reverb(c.rate);
        Model m(c.rate);
        Divergence div, quiet_div;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int32> wide_v(INT32_MIN, INT32_MAX), narrow(-(1 << 24), 1 << 24);
        std::uniform_int_distribution<int32> frames(1, 2048);
        const int64 total = 60LL * c.rate, silence_from = 2LL * c.rate, silence_to = 50LL * c.rate;
        int64 done = 0, quiet_from = -1;
        std::vector<int32> mine, model;
        while (done < total) {
            const int32 n = frames(rng);
            const bool sounding = done < silence_from || done > silence_to;
            std::vector<int32> a(2 * n), b(2 * n);
            for (int32 i = 0; i < 2 * n; i++) {
                a[i] = sounding ? (c.full_scale ? wide_v(rng) : narrow(rng)) : 0;
                b[i] = sounding ? narrow(rng) : 0;
            }
            both(m, b, a, 54, mine, model);
            (sounding ? div : quiet_div).add(done, mine, model);
            outputs[wide].insert(outputs[wide].end(), mine.begin(), mine.end());
            if (!sounding) {
                if (reverb_quiet() && quiet_from < 0) quiet_from = done + n;
                if (quiet_from >= 0) {
                    ASSERT_TRUE(reverb_quiet()) << "left the quiet path in silence at " << done;
                }
            }
            done += n;
        }
        EXPECT_LE(div.worst, 1);
        EXPECT_LE(div.share(), 0.001) << div.differing << " of " << div.samples;
        EXPECT_LE(quiet_div.worst, 1);
        ASSERT_GE(quiet_div.last_loud_frame[1], silence_from) << "the exact network rings into the silence";
        EXPECT_LE(quiet_div.last_loud_frame[0], quiet_div.last_loud_frame[1] + c.rate / 2);
        ASSERT_GE(quiet_from, 0) << "never took the quiet path";
        EXPECT_LE(quiet_from, std::max(quiet_div.last_loud_frame[0], quiet_div.last_loud_frame[1]) + c.rate / 2);
        if (!have_avx2()) break;
    }
    if (have_avx2()) {
        EXPECT_TRUE(outputs[0] == outputs[1]) << "SSE2 and AVX2 code gave different bytes";
    } else {
        GTEST_LOG_(INFO) << "this CPU has no AVX2: only the SSE2 code ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReverbNetwork,
                         ::testing::Values(Case{"At44100", 44100, false}, Case{"At32000FullScale", 32000, true},
                                           Case{"At8000FullScale", 8000, true}, Case{"At4000", 4000, false},
                                           Case{"At65000", 65000, false}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Sends held at the ends of their range, each sent twice at full level so
// that the send itself saturates: the low-pass's sums then pass the int32
// range, where the exact network holds its value at the bound every frame.
// Full scale below zero with short pulses above it, a full-scale square
// wave (saturation in both directions and the way back from it), and
// full-scale noise.
struct Loud {
    const char *name;
    int32 (*sample)(int64 frame, std::mt19937 &rng);
};
void PrintTo(const Loud &c, std::ostream *os) { *os << c.name; }

class ReverbNetworkFullScale : public ::testing::TestWithParam<Loud> {
  protected:
    void TearDown() override {
        reverb_widest_code(true);
        init_effect();
    }
};

TEST_P(ReverbNetworkFullScale, StaysWithinRoundingOfTheExactNetwork) {
    constexpr int32 rate = 22050;
    use_device(rate);
    std::vector<int32> outputs[2];
    for (int wide = 0; wide < 2; wide++) {
        reverb_widest_code(wide == 1);
        init_reverb(rate);
        Model m(rate);
        Divergence div;
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32> frames(1, 2048);
        std::vector<int32> mine, model;
        for (int64 done = 0; done < 30 * rate;) {
            const int32 n = frames(rng);
            std::vector<int32> loud(2 * n);
            for (int32 i = 0; i < 2 * n; i++) loud[i] = GetParam().sample(done + i / 2, rng);
            for (int send = 0; send < 2; send++) {
                set_ch_reverb(loud.data(), 2 * n, 127);
                m.send(loud.data(), 2 * n, 127);
            }
            mine.assign(2 * n, 0), model.assign(2 * n, 0);
            do_ch_reverb(mine.data(), 2 * n);
            m.run(model.data(), 2 * n);
            div.add(done, mine, model);
            outputs[wide].insert(outputs[wide].end(), mine.begin(), mine.end());
            done += n;
        }
        EXPECT_LE(div.worst, 1) << (wide ? "AVX2" : "SSE2");
        EXPECT_LE(div.share(), 0.001) << div.differing << " of " << div.samples;
        if (!have_avx2()) break;
    }
    if (have_avx2()) {
        EXPECT_TRUE(outputs[0] == outputs[1]) << "SSE2 and AVX2 code gave different bytes";
    } else {
        GTEST_LOG_(INFO) << "this CPU has no AVX2: only the SSE2 code ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ReverbNetworkFullScale,
    ::testing::Values(Loud{"PulsesAboveFullScaleBelowZero",
                           [](int64 f, std::mt19937 &) { return f % 200 < 4 ? INT32_MAX : -INT32_MAX; }},
                      Loud{"SquareWave", [](int64 f, std::mt19937 &) { return f % 2205 < 1102 ? INT32_MAX : INT32_MIN; }},
                      Loud{"Noise",
                           [](int64, std::mt19937 &rng) {
                               return std::uniform_int_distribution<int32>(INT32_MIN, INT32_MAX)(rng);
                           }}),
    [](const ::testing::TestParamInfo<Loud> &i) { return std::string(i.param.name); });

// The block loop may send fewer samples than the network then reads, or
// more (an odd count leaves its last sample for the next call), and its
// sends may differ in length: what was not sent reads as silence, what was
// sent and not read waits in place, and nothing read is heard twice.
TEST(ReverbNetworkSends, SendsOfAnyLengthReachTheNetworkOnce) {
    use_device(22050);
    for (int wide = 0; wide < 2; wide++) {
        reverb_widest_code(wide == 1);
        init_reverb(22050);
        Model m(22050);
        Divergence div;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int32> v(-(1 << 26), 1 << 26), len(0, 4096);
        std::vector<int32> loud(4096), dry(4096), mine, model;
        for (int block = 0; block < 300; block++) {
            const int32 first = len(rng), second = len(rng), run = len(rng) | (block % 3 == 0);
            for (auto *b : {&loud, &dry})
                for (int32 &x : *b) x = v(rng);
            set_ch_reverb(loud.data(), first, 127);
            set_ch_reverb(dry.data(), second, 40);
            m.send(loud.data(), first, 127);
            m.send(dry.data(), second, 40);
            mine.assign(run, 0), model.assign(run, 0);
            do_ch_reverb(mine.data(), run);
            m.run(model.data(), run);
            div.add(0, mine, model);
        }
        EXPECT_LE(div.worst, 1) << (wide ? "AVX2" : "SSE2");
        EXPECT_LE(div.share(), 0.001) << div.differing << " of " << div.samples;
        if (!have_avx2()) break;
    }
    reverb_widest_code(true);
    init_effect();
}

// Dry signal only once the network has died away: silence in the send gives
// back exactly the scaled dry signal, and sound in the send rings again.
TEST(ReverbNetworkQuiet, DiesAwayToTheDrySignalAndRingsAgain) {
    use_device(32000);
    init_reverb(32000);
    std::vector<int32> blk(4096);
    blk[0] = 1 << 30;
    set_ch_reverb(blk.data(), 4096, 127);
    do_ch_reverb(blk.data(), 4096);
    EXPECT_FALSE(reverb_quiet());
    for (int i = 0; i < 400; i++) {
        std::fill(blk.begin(), blk.end(), 0);
        do_ch_reverb(blk.data(), 4096);
    }
    EXPECT_TRUE(reverb_quiet());
    std::vector<int32> dry(4096, 1000);
    blk = dry;
    set_ch_reverb(blk.data(), 4096, 0);
    do_ch_reverb(blk.data(), 4096);
    for (int32 v : blk) ASSERT_EQ(v, 550);
    std::fill(blk.begin(), blk.end(), 0);
    blk[0] = 1 << 24;
    set_ch_reverb(blk.data(), 4096, 127);
    do_ch_reverb(blk.data(), 4096);
    EXPECT_FALSE(reverb_quiet());
    int nonzero = 0;
    for (int i = 2; i < 4096; i++) nonzero += blk[i] != 0;
    EXPECT_GT(nonzero, 0) << "the network rings after its quiet spell";
    init_effect();
}

}  // namespace
