// The channel reverb against a plain frame-at-a-time model of the network:
// same sends and taps to the bit, over full-scale noise, stretches of every
// length (ring wraps inside and at their ends) and silences long enough for
// the network to die away to zero and start again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/player/output/effects_device.h"
#include "player/output/effects.h"

using namespace effectstest;

namespace {

int32 sat(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32>(v);
}
int32 sat(int64 v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32>(v)); }

// The network one frame at a time, every value widened before it is held.
struct Model {
    struct Half {
        std::vector<int32> b0, b1, b2, b3;
        int32 hpf = 0, lpf = 0, epf = 0;
    } l, r;
    int32 len[4], pos[4] = {}, ta = 0, tb = 0;
    std::vector<int32> effect, direct;

    explicit Model(int32 rate) : effect(4096), direct(4096) {
        const double ms[4] = {5.3, 10.5, 44.12, 21.0};
        for (int k = 0; k < 4; k++) len[k] = static_cast<int32>(rate * ms[k] / 1000);
        for (Half *h : {&l, &r}) {
            h->b0.assign(len[0], 0);
            h->b1.assign(len[1], 0);
            h->b2.assign(len[2], 0);
            h->b3.assign(len[3], 0);
        }
    }
    int32 half(Half &h, int32 x, int32 cross, bool negate) {
        h.lpf = sat(0.45 * h.lpf + 0.55 * (static_cast<double>(tb) + h.b2[pos[2]]) + 0.125 * cross);
        int32 tap = h.b3[pos[3]], old0 = h.b0[pos[0]];
        h.b3[pos[3]] = old0;
        h.b0[pos[0]] = negate ? sat(-static_cast<int64>(h.lpf)) : h.lpf;
        int32 t = sat(0.5 * (static_cast<double>(x) + h.hpf));
        h.hpf = sat(static_cast<int64>(t) - x);
        h.b2[pos[2]] = sat(0.9 * (old0 - 0.12 * x));
        h.epf = sat(0.4 * h.epf + 0.48 * tap);
        tb = h.b1[pos[1]];
        h.b1[pos[1]] = t;
        ta = tap;
        return tap;
    }
    void send(const int32 *buf, int32 n, int32 level) {
        double f = level * 0.55 / 127;
        for (int32 i = 0; i < n; i++) {
            direct[i] = sat(static_cast<int64>(direct[i]) + buf[i]);
            effect[i] = sat(f * buf[i] + effect[i]);
        }
    }
    void run(int32 *buf, int32 n) {
        for (int32 i = 0; i + 1 < n; i += 2) {
            int32 x = effect[i], d = direct[i];
            effect[i] = direct[i] = 0;
            int32 tap = half(l, x, ta, true);
            buf[i] = sat(0.55 * d + tap + l.epf);
            x = effect[i + 1], d = direct[i + 1];
            effect[i + 1] = direct[i + 1] = 0;
            tap = half(r, x, tap, false);
            buf[i + 1] = sat(0.55 * d + tap + r.epf);
            for (int k = 0; k < 4; k++)
                if (++pos[k] >= len[k]) pos[k] = 0;
        }
    }
};

struct Case {
    const char *name;
    int32 rate;
    bool full_scale;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ReverbNetwork : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override { init_effect(); }
};

TEST_P(ReverbNetwork, MatchesTheFrameModelThroughSoundAndSilence) {
    const Case c = GetParam();
    use_device(c.rate);
    init_reverb(c.rate);
    Model m(c.rate);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32> wide(INT32_MIN, INT32_MAX), narrow(-(1 << 24), 1 << 24);
    std::uniform_int_distribution<int32> frames(1, 2048);
    // Sound, then silence in the send for longer than the network rings, then sound again.
    const int64 total = 60LL * c.rate;
    int64 done = 0;
    int64 checked = 0;
    while (done < total) {
        const int32 n = frames(rng);
        const bool sounding = done < 2LL * c.rate || done > 50LL * c.rate;
        std::vector<int32> a(2 * n), b(2 * n), mine(2 * n), theirs(2 * n);
        for (int32 i = 0; i < 2 * n; i++) {
            a[i] = sounding ? (c.full_scale ? wide(rng) : narrow(rng)) : 0;
            b[i] = narrow(rng);
        }
        mine = b;
        theirs = b;
        set_ch_reverb(a.data(), 2 * n, 127);
        // In the silences only the dry signal: no send of it to the network.
        const int32 level = sounding ? 54 : 0;
        set_ch_reverb(mine.data(), 2 * n, level);
        do_ch_reverb(mine.data(), 2 * n);
        m.send(a.data(), 2 * n, 127);
        m.send(theirs.data(), 2 * n, level);
        m.run(theirs.data(), 2 * n);
        ASSERT_EQ(mine, theirs) << "stretch of " << n << " frames at frame " << done;
        checked += n;
        done += n;
    }
    EXPECT_EQ(checked, done);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReverbNetwork,
                         ::testing::Values(Case{"At44100", 44100, false}, Case{"At32000FullScale", 32000, true},
                                           Case{"At8000FullScale", 8000, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Dry signal only once the network has died away: silence in the send gives
// back exactly the scaled dry signal, and sound in the send rings again.
TEST(ReverbNetworkQuiet, DiesAwayToTheDrySignalAndRingsAgain) {
    use_device(32000);
    init_reverb(32000);
    std::vector<int32> blk(4096);
    blk[0] = 1 << 30;
    set_ch_reverb(blk.data(), 4096, 127);
    do_ch_reverb(blk.data(), 4096);
    for (int i = 0; i < 400; i++) {
        std::fill(blk.begin(), blk.end(), 0);
        do_ch_reverb(blk.data(), 4096);
    }
    std::vector<int32> dry(4096, 1000);
    blk = dry;
    set_ch_reverb(blk.data(), 4096, 0);
    do_ch_reverb(blk.data(), 4096);
    for (int32 v : blk) ASSERT_EQ(v, 550);
    std::fill(blk.begin(), blk.end(), 0);
    blk[0] = 1 << 24;
    set_ch_reverb(blk.data(), 4096, 127);
    do_ch_reverb(blk.data(), 4096);
    int nonzero = 0;
    for (int i = 2; i < 4096; i++) nonzero += blk[i] != 0;
    EXPECT_GT(nonzero, 0) << "the network rings after its quiet spell";
    init_effect();
}

}  // namespace
