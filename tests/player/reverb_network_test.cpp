// The channel reverb against the exact network, one frame at a time with
// every filter value truncated as it is stored (the model below).  The
// program keeps its filters untruncated, so the two may part by rounding:
// the 16-bit output may differ by 1 in at most 0.1 % of the samples, over
// noise with stretches of every length (ring wraps inside and at their
// ends), over real modules with 48 s of silence after them, and in that
// silence the program reaches exact zero within half a second of the model
// and then takes the quiet path.  Its SSE2 and AVX2 code give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/simd_target.h"
#include "engine_fixture.h"
#include "player/instruments/instrument.h"
#include "player/output/effects.h"
#include "player/output/encodings.h"
#include "streams/input_file.h"

using namespace enginetest;

namespace {

bool have_avx2() {
#ifdef LARKSPIN_AVX2_KERNELS
    return cpu_has_avx2();
#else
    return false;
#endif
}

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

std::vector<int16> as16(std::vector<int32> v) {
    s32tos16(v.data(), static_cast<int32>(v.size()));
    const int16 *p = reinterpret_cast<const int16 *>(v.data());
    return std::vector<int16>(p, p + v.size());
}

// How far the program's 16-bit output strays from the model's, and where
// each last left silence.
struct Divergence {
    int64 samples = 0, differing = 0, last_loud_frame[2] = {-1, -1};
    int worst = 0;
    void add(int64 first_frame, const std::vector<int32> &mine, const std::vector<int32> &model) {
        const std::vector<int16> a = as16(mine), b = as16(model);
        for (size_t i = 0; i < a.size(); i++) {
            const int d = std::abs(a[i] - b[i]);
            worst = std::max(worst, d);
            differing += d != 0;
            if (mine[i]) last_loud_frame[0] = first_frame + static_cast<int64>(i / 2);
            if (model[i]) last_loud_frame[1] = first_frame + static_cast<int64>(i / 2);
        }
        samples += static_cast<int64>(a.size());
    }
    double share() const { return samples ? static_cast<double>(differing) / samples : 0; }
};

// One stretch through the program's network and the model: the send at
// level (also the dry signal) and a second send at full level.
void both(Model &m, std::vector<int32> signal, std::vector<int32> loud, int32 level, std::vector<int32> &mine,
          std::vector<int32> &model) {
    const int32 n = static_cast<int32>(signal.size());
    mine = signal;
    model = signal;
    set_ch_reverb(loud.data(), n, 127);
    set_ch_reverb(mine.data(), n, level);
    do_ch_reverb(mine.data(), n);
    m.send(loud.data(), n, 127);
    m.send(model.data(), n, level);
    m.run(model.data(), n);
}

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
    reset_engine(c.rate);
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

// Sends held at the ends of their range (full scale below zero with short
// pulses above it, sent twice): the low-pass saturates and the ring values
// it sums add up past the int32 range.  The vector widths still agree.
TEST(ReverbNetworkFullScale, VectorWidthsAgreeWhereRingSumsPassTheInt32Range) {
    if (!have_avx2()) GTEST_SKIP() << "this CPU has no AVX2: only the SSE2 code runs";
    reset_engine(22050);
    std::vector<int32> outputs[2];
    for (int wide = 0; wide < 2; wide++) {
        reverb_widest_code(wide == 1);
        init_reverb(22050);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32> frames(1, 2048);
        for (int64 done = 0; done < 4 * 22050;) {
            const int32 n = frames(rng);
            std::vector<int32> loud(2 * n), out(2 * n, 0);
            for (int32 i = 0; i < 2 * n; i++) loud[i] = (done + i / 2) % 200 < 4 ? INT32_MAX : -INT32_MAX;
            set_ch_reverb(loud.data(), 2 * n, 127);
            set_ch_reverb(loud.data(), 2 * n, 127);
            do_ch_reverb(out.data(), 2 * n);
            outputs[wide].insert(outputs[wide].end(), out.begin(), out.end());
            done += n;
        }
    }
    reverb_widest_code(true);
    init_effect();
    EXPECT_TRUE(outputs[0] == outputs[1]) << "SSE2 and AVX2 code gave different bytes";
}

// The block loop may send fewer samples than the network then reads, or
// more (an odd count leaves its last sample for the next call), and its
// sends may differ in length: what was not sent reads as silence, what was
// sent and not read waits in place, and nothing read is heard twice.
TEST(ReverbNetworkSends, SendsOfAnyLengthReachTheNetworkOnce) {
    reset_engine(22050);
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
    reset_engine(32000);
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

// A real module rendered dry, sent to the network as the block loop sends
// channels without a level of their own, in its blocks, then 48 s of
// silence.
class ReverbOnModules : public ::testing::TestWithParam<const char *> {
  protected:
    void TearDown() override {
        free_special_patch(-1);
        init_effect();
    }
};

#ifdef LARKSPIN_LONG_TESTS
std::vector<int16> render_dry(const std::string &path) {
    reset_engine(44100);
    ctl->verbosity = 0;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    snprintf(current_filename, sizeof current_filename, "%s", path.c_str());
    current_file_info = get_midi_file_info(current_filename, 1);
    InputFile *tf = open_with_mem(bytes.data(), static_cast<long>(bytes.size()), 0);
    int32 count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &samples, current_filename);
    close_file(tf);
    if (!ev) return {};
    init_mblock(&playmidi_pool);
    play_midi(ev, samples);
    reuse_mblock(&playmidi_pool);
    free(ev);
    return capture.pcm;
}
#endif

TEST_P(ReverbOnModules, StaysWithinRoundingOfTheExactNetworkThroughTheSongAndTheSilenceAfter) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "real songs render in the optimised configuration only";
#else
    const std::string path = std::string(LARKSPIN_TESTDATA) + "/mod/" + GetParam();
    const std::vector<int16> dry = render_dry(path);
    ASSERT_GT(dry.size(), 2u * 44100 * 20) << path;
    const int32 rate = 44100, block = 2 * AUDIO_BUFFER_SIZE;
    init_reverb(rate);
    Model m(rate);
    Divergence song, silence;
    // The engine's 32-bit mix: the 16-bit samples back at their level, with
    // low bits of their own.
    uint32 noise = 1;
    int64 at = 0;
    std::vector<int32> signal(block), none(block), mine, model;
    for (size_t i = 0; i < dry.size(); i += block) {
        const size_t n = std::min<size_t>(block, dry.size() - i);
        signal.assign(n, 0);
        for (size_t k = 0; k < n; k++) signal[k] = dry[i + k] * 8192 + static_cast<int32>((noise = noise * 1664525u + 1013904223u) >> 19);
        both(m, signal, std::vector<int32>(n, 0), 54, mine, model);
        song.add(at, mine, model);
        at += static_cast<int64>(n / 2);
    }
    const int64 song_end = at;
    int64 quiet_from = -1;
    for (int64 f = 0; f < 48LL * rate; f += AUDIO_BUFFER_SIZE) {
        both(m, none, none, 54, mine, model);
        silence.add(at, mine, model);
        at += AUDIO_BUFFER_SIZE;
        if (reverb_quiet() && quiet_from < 0) quiet_from = at;
        if (quiet_from >= 0) {
            ASSERT_TRUE(reverb_quiet()) << "left the quiet path in silence at frame " << at;
        }
    }
    printf("%s: %lld of %lld samples differ (%.4f %%), by at most %d; after the song %.3f s to silence "
           "(the exact network %.3f s), quiet after %.3f s\n",
           GetParam(), static_cast<long long>(song.differing), static_cast<long long>(song.samples),
           100 * song.share(), song.worst, (silence.last_loud_frame[0] + 1 - song_end) / double(rate),
           (silence.last_loud_frame[1] + 1 - song_end) / double(rate), (quiet_from - song_end) / double(rate));
    EXPECT_LE(song.worst, 1);
    EXPECT_LE(song.share(), 0.001);
    EXPECT_LE(silence.worst, 1);
    ASSERT_GE(silence.last_loud_frame[1], song_end) << "the exact network rings on after the song";
    EXPECT_LE(silence.last_loud_frame[0], silence.last_loud_frame[1] + rate / 2);
    ASSERT_GE(quiet_from, 0) << "never took the quiet path";
    EXPECT_LE(quiet_from, silence.last_loud_frame[0] + rate / 2);
#endif
}

INSTANTIATE_TEST_SUITE_P(Modules, ReverbOnModules,
                         ::testing::Values("area1-game.mod", "area3-game.mod", "high-score.mod", "over-theme.mod",
                                           "tecnoballz.mod"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             for (char &ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

}  // namespace
