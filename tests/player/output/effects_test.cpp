// Output-stage effects measured on stretches built in the test: the reverb
// network's taps and reset, the left-right delay across stretches, noise
// shaping by output encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/player/output/effects_device.h"
#include "player/output/effects.h"

using namespace effectstest;

namespace {

struct Effects : ::testing::Test {
    void SetUp() override {
        use_device(32000);
        effect_lr_mode = -1;
        effect_lr_delay_msec = 25;
        noise_sharp_type = 0;
        // Runs after the settings above because it is what puts them into effect. Tests that
        // change a setting call it again for the same reason.
        init_effect();
    }
    void TearDown() override {
        effect_lr_mode = -1;
        effect_lr_delay_msec = 25;
        noise_sharp_type = 0;
        opt_reverb_control = 1;
        init_effect();
    }
    // Runs count frames of silence (an impulse of v at frame 0 of the left
    // send) through the channel reverb, in 2048-frame stretches.
    std::vector<int32> reverb_run(int frames, int32 v) {
        std::vector<int32> out;
        std::vector<int32> block(4096);
        // Whole stretches only: a count that is not a multiple of 2048 is rounded up, and the
        // result holds two samples per frame.
        for (int done = 0; done < frames; done += 2048) {
            std::fill(block.begin(), block.end(), 0);
            if (done == 0) block[0] = v;
            // The block is both the send and the place for the result: its content is handed over
            // here, then do_ch_reverb writes the output over it.
            set_ch_reverb(block.data(), 4096, 127);
            do_ch_reverb(block.data(), 4096);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }
};

// Samples are interleaved, so side 0 is left and side 1 is right. The search starts at frame from,
// and -1 means that side stays silent.
int first_nonzero_frame(const std::vector<int32> &x, int side, int from) {
    for (size_t i = 2 * from + side; i < x.size(); i += 2)
        if (x[i] != 0) return static_cast<int>(i / 2);
    return -1;
}

TEST_F(Effects, ReverbTapsComeAtTheNetworkLengths) {
    init_reverb(32000);
    auto out = reverb_run(8192, 1 << 24);
    EXPECT_EQ(out[0], static_cast<int32>(0.55 * (1 << 24))) << "the dry signal at 0.55";
    // rpt1 + rpt0 + rpt3 frames: 336 + 169 + 672 at 32000 Hz.
    EXPECT_EQ(first_nonzero_frame(out, 1, 0), 336 + 169 + 672);
    // The search starts at frame 1 because frame 0 holds the dry impulse. The left side's own
    // reverb must come later than the right side's first tap at frame 1177.
    EXPECT_GT(first_nonzero_frame(out, 0, 1), 336 + 169 + 672);
    int32 tail = 0;
    for (size_t i = 2 * 4000; i < out.size(); i++) tail = std::max(tail, std::abs(out[i]));
    EXPECT_GT(tail, 0) << "the network rings on";
}

TEST_F(Effects, ReverbLengthsFollowTheRate) {
    init_reverb(44100);
    auto out = reverb_run(8192, 1 << 24);
    // Each length is truncated on its own before adding: 463 + 233 + 926 gives frame 1622.
    EXPECT_EQ(first_nonzero_frame(out, 1, 0), static_cast<int>(44100 * 10.5 / 1000) +
                                                  static_cast<int>(44100 * 5.3 / 1000) +
                                                  static_cast<int>(44100 * 21.0 / 1000));
}

TEST_F(Effects, NoTailIntoTheNextSong) {
    init_reverb(32000);
    // Fills the delay lines with sound. Without the second init_reverb this would ring on into the
    // silent run below.
    reverb_run(2048, 1 << 24);
    init_reverb(32000);  // as at every song end
    auto out = reverb_run(8192, 0);
    for (int32 v : out) ASSERT_EQ(v, 0);
}

TEST_F(Effects, ReverbOffLeavesTheSignalAndFixedLevelReverbsAll) {
    std::vector<int32> in(4096, 0);
    in[0] = 1 << 24;
    opt_reverb_control = 0;
    auto a = in;
    // do_effect counts frames, so 2048 covers all 4096 samples, whereas the channel reverb calls
    // above count samples.
    do_effect(a.data(), 2048);
    EXPECT_EQ(a, in);
    opt_reverb_control = -64;  // -EFreverb=1,64
    init_effect();
    auto b = in;
    do_effect(b.data(), 2048);
    EXPECT_NE(b, in);
    // The right sample of frame 1177, where the first tap arrives at 32000 Hz.
    EXPECT_NE(b[2 * (336 + 169 + 672) + 1], 0);
    // A reverb command from the interface changes nothing: the same input
    // after one gives the same reverb.
    init_effect();
    reverb_rc_event(CMD_VOLUME, 5);
    auto c = in;
    do_effect(c.data(), 2048);
    EXPECT_EQ(c, b);
}

TEST_F(Effects, MonoReverbRunsOnTheWholeSignal) {
    use_device(32000, true);
    // Must follow use_device, which turns the reverb off.
    opt_reverb_control = 1;
    init_effect();
    std::vector<int32> x(2048, 0);
    x[0] = 1 << 24;
    do_effect(x.data(), 2048);
    // The mono path keeps 0.7 of the dry signal, not the 0.55 of the stereo network.
    EXPECT_EQ(x[0], static_cast<int32>(0.7 * (1 << 24)));
    int nz = 0;
    for (int i = 1; i < 2048; i++) nz += x[i] != 0;
    EXPECT_GT(nz, 0);
}

TEST_F(Effects, LeftRightDelayIsExactAndContinuousAcrossStretches) {
    opt_reverb_control = 0;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        effect_lr_mode = mode;
        init_effect();
        std::vector<int32> in, out;
        int frame = 0;
        // Full blocks with a short stretch between them.
        for (int n : {2048, 2048, 300, 2048, 2048}) {
            std::vector<int32> b(2 * n);
            for (int i = 0; i < n; i++) {
                // Rising values with a different factor and sign on each side: a lost, repeated or
                // swapped frame cannot match by chance. The ramp runs on across stretches through
                // frame.
                b[2 * i] = (frame + i + 1) * 3;
                b[2 * i + 1] = -(frame + i + 1) * 5;
            }
            in.insert(in.end(), b.begin(), b.end());
            do_effect(b.data(), n);
            out.insert(out.end(), b.begin(), b.end());
            frame += n;
        }
        // Mode 0 delays the left side and mode 1 the right. The other side must pass through
        // unchanged.
        const int side = mode, other = 1 - mode;
        for (int f = 0; f < frame; f++) {
            ASSERT_EQ(out[2 * f + other], in[2 * f + other]) << f;
            // Silence until the delay line has filled; frame 800 then gives input frame 0, which
            // is 3 on the left or -5 on the right.
            int32 want = f < 800 ? 0 : in[2 * (f - 800) + side];
            ASSERT_EQ(out[2 * f + side], want) << f;
        }
    }
}

TEST_F(Effects, RotatingDelayStartsOnTheLeftAndCrossfades) {
    opt_reverb_control = 0;
    effect_lr_mode = 2;
    init_effect();
    std::vector<int32> b(4096, 1000);
    do_effect(b.data(), 2048);
    EXPECT_EQ(b[0], 0) << "the left side is delayed first";
    EXPECT_EQ(b[1], 1000);
    // Frame 900 lies past the 800-frame delay, so the delayed left side now carries the constant
    // input.
    EXPECT_EQ(b[2 * 900], 1000);
}

TEST_F(Effects, NoiseShapingOnlyOnEightBitLinearOutput) {
    opt_reverb_control = 0;
    struct Case {
        int32 encoding;
        int type;
        bool shaped;
    } cases[] = {{ENC_SIGNED, 1, true},          {0, 4, true},
                 {ENC_SIGNED, 0, false},         {ENC_SIGNED | ENC_16BIT, 2, false},
                 {ENC_ULAW, 3, false},           {ENC_ALAW, 3, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " type " << c.type);
        device.encoding = c.encoding;
        noise_sharp_type = c.type;
        init_effect();
        std::vector<int32> x(4096);
        // The peak of about 2100000 is roughly one 8-bit step (1 << 21 = 2097152), so plain
        // truncation would lose nearly all of the signal.
        for (int i = 0; i < 4096; i++) x[i] = static_cast<int32>(300000 * std::sin(i * 0.01)) * 7;
        auto y = x;
        do_effect(y.data(), 2048);
        if (!c.shaped) {
            EXPECT_EQ(y, x);
            continue;
        }
        double err = 0;
        for (int i = 0; i < 4096; i++) {
            // Shaped output must already lie on 8-bit steps, so that the later conversion has
            // nothing left to cut off.
            ASSERT_EQ(y[i] % (1 << 21), 0);
            err += static_cast<double>(y[i]) - x[i];
        }
        EXPECT_LT(std::fabs(err / 4096), 1 << 21) << "the error is fed back, not accumulated";
    }
}

}  // namespace
