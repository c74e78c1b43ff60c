// The resampler's formulas and boundaries and the mixer's gains, fades and
// saturation, driven on single voices with hand-made samples.
#include "engine_fixture.h"
#include "core/interpolation.h"
#include "player/synth/resample_run.h"

using namespace enginetest;

namespace {

TEST(Interpolation, BothFourPointFormulasAreBitExact) {
    struct Point {
        // The result lies between s1 and s2, with s0 and s3 as outer neighbours; f is the fraction
        // of the way in 1/4096 steps, 0 to 4095.
        int s0, s1, s2, s3, f, cspline, lagrange;
    };
    // Expected values are exact, rounding included. For 100, 200, 300, 400 at f = 2048 the
    // midpoint is 250: lagrange gives 250 and cspline 249. At f = 0 lagrange returns s1 itself,
    // while cspline may come out one lower (199 for 200).
    const Point table[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {100, 200, 300, 400, 0, 199, 200},
        {100, 200, 300, 400, 2048, 249, 250},
        {100, 200, 300, 400, 4095, 299, 299},
        {-1000, 500, -250, 3000, 1000, 55, 285},
        {1000, -1000, 1000, -1000, 2048, 0, 0},
        {32767, 32767, 32767, 32767, 3000, 32766, 32767},
        {-32768, 32767, -32768, 32767, 2048, 0, -1},
        {0, 32767, 32767, 0, 2048, 31401, 32767},
        {-5, 7, -11, 13, 1, -1, 5},
        {12345, -2345, 6789, -30000, 3333, -558, 6476},
    };
    for (const Point &p : table) {
        EXPECT_EQ(interp_cspline(p.s0, p.s1, p.s2, p.s3, p.f), p.cspline) << p.s0 << " " << p.f;
        EXPECT_EQ(interp_lagrange(p.s0, p.s1, p.s2, p.s3, p.f), p.lagrange) << p.s0 << " " << p.f;
    }
    EXPECT_EQ(interp_linear(100, 200, 2048), 150);
    // The step is -100 * 1 / 4096, a small negative fraction. Rounded down it is -1 and gives 199;
    // rounding toward zero would give 200.
    EXPECT_EQ(interp_linear(200, 100, 1), 199) << "floor of a negative step";
}

TEST(Interpolation, EdgesOfPlainDataAreLinearAndTheMiddleFourPoint) {
    std::vector<int16> d(16 + SAMPLE_GUARD_POINTS, 0);
    // Squares folded into -1000..999 make a jagged curve, so linear and four-point results can be
    // told apart. The guard points after the 16 samples stay 0.
    for (int i = 0; i < 16; i++) d[i] = static_cast<int16>((i * i * 97) % 2000 - 1000);
    const int64 le = 16 << 12;
    // Offsets carry 12 fraction bits, so this is a step of 1.25 points. Starting at 0.5, the 12
    // outputs run from 0.5 to 14.25 and touch both edges of the data.
    const int32 inc = 4096 + 1024;
    int16 out_c[16] = {}, out_l[16] = {};
    resample_run_t<CsplineKernel>(d.data(), 2048, inc, 12, out_c, 0, le, false);
    resample_run_t<LagrangeKernel>(d.data(), 2048, inc, 12, out_l, 0, le, false);
    for (int k = 0; k < 12; k++) {
        int64 ofs = 2048 + static_cast<int64>(k) * inc;
        int p = static_cast<int>(ofs >> 12), f = static_cast<int>(ofs & 4095);
        // Four points need one sample before the position and two points of room up to the end.
        // Offset 0.5 fails the first test and 14.25 the second, so k = 0 and k = 11 are linear. An
        // offset exactly two points short of the end still passes and reads the first guard point.
        bool four = ofs - 4096 >= 0 && ofs + 8192 <= le;
        int lin = interp_linear(d[p], d[p + 1], f);
        EXPECT_EQ(out_c[k], four ? interp_cspline(d[p - 1], d[p], d[p + 1], d[p + 2], f) : lin) << k;
        EXPECT_EQ(out_l[k], four ? interp_lagrange(d[p - 1], d[p], d[p + 1], d[p + 2], f) : lin) << k;
        if (k == 0) {
            EXPECT_FALSE(four);
        }
    }
    // With the quality reduced everything is linear, in both kernels alike.
    resample_run_t<CsplineKernel>(d.data(), 2048, inc, 12, out_c, 0, le, true);
    resample_run_t<LagrangeKernel>(d.data(), 2048, inc, 12, out_l, 0, le, true);
    EXPECT_EQ(0, memcmp(out_c, out_l, sizeof out_c));
}

// Drives one voice without a song. The voice points at s and s points into data, so both are
// members that outlive the calls made in a test.
struct OneVoice : EngineTest {
    std::vector<int16> data;
    Sample s{};
    void SetUp() override {
        reset_engine();
        reset_midi(0);
    }
    // A voice on slot 0 playing s from offset 0 with the given step.
    Voice &start(int points, int32 inc, int modes, int ls = 0, int le = 0) {
        // The ramp 1000, 1001, ... lets a test read the source position off an output value.
        // Resizing may move the buffer, so s.data is set again below.
        data.assign(points + SAMPLE_GUARD_POINTS, 0);
        for (int i = 0; i < points; i++) data[i] = static_cast<int16>(1000 + i);
        s = Sample{};
        s.data = data.data();
        s.data_length = points << 12;
        s.loop_start = ls << 12;
        s.loop_end = le << 12;
        s.sample_rate = 44100;
        s.root_freq = 440000;
        s.volume = 1.0;
        s.modes = static_cast<uint8>(modes);
        Voice &v = voice[0];
        // Clears offset, phases, gains and envelope state left by an earlier start(), so a test
        // must set its own voice fields after this call.
        memset(&v, 0, sizeof v);
        v.status = VOICE_ON;
        v.sample = &s;
        v.sample_increment = inc;
        v.panned = PANNED_CENTER;
        v.timeout = -1;
        upper_voices = 1;
        return v;
    }
};

TEST_F(OneVoice, PlainDataReachingItsEndExactlyFreesTheVoiceAndDropsTheLastSample) {
    start(10, 4096, SMODE_16BIT);
    // The count works both ways: it goes in as the frames wanted and comes back as the frames
    // delivered.
    int32 n = 64;
    int16 *out = resample_voice(0, &n);
    EXPECT_EQ(n, 10) << "11 made, the last not handed back";
    EXPECT_EQ(voice[0].status, VOICE_FREE);
    // The first point and the last one are linear (the point itself); the
    // four-point formula reaches one guard point at the end.
    for (int i = 0; i < 10; i++) {
        // Frame 8 is the last with two points of room (8 + 2 = 10), so its fourth point is
        // data[10], a guard point of 0. Frame 9 has no such room and is linear.
        bool four = i >= 1 && i <= 8;
        EXPECT_EQ(out[i], four ? interp_cspline(data[i - 1], data[i], data[i + 1], data[i + 2], 0) : 1000 + i) << i;
    }
}

TEST_F(OneVoice, PingPongReflectsAtBothEndsAndKeepsItsDirectionAcrossABend) {
    Voice &v = start(40, 3 * 4096, SMODE_16BIT | SMODE_LOOPING | SMODE_PINGPONG, 10, 20);
    int32 n = 5;  // 0,3,6,9 before the loop, then inside it
    resample_voice(0, &n);
    bool went_back = false;
    // One frame per call exposes the offset after every step; a longer call could leave the loop
    // and return unnoticed.
    for (int k = 0; k < 200; k++) {
        int32 one = 1;
        resample_voice(0, &one);
        EXPECT_GE(v.sample_offset, 10 << 12);
        EXPECT_LE(v.sample_offset, 20 << 12);
        if (v.sample_increment < 0) went_back = true;
    }
    EXPECT_TRUE(went_back);
    // The 200 calls may end in either direction, so step on until the voice runs backwards before
    // recomputing its step.
    while (v.sample_increment > 0) {
        int32 one = 1;
        resample_voice(0, &one);
    }
    v.frequency = v.orig_frequency = 440000;
    // The step's size is worked out afresh from the frequency, which has no direction, so the sign
    // must be carried over from the old step.
    recompute_freq(0);
    EXPECT_LT(v.sample_increment, 0) << "a backward pass keeps its direction";
}

TEST_F(OneVoice, PingPongAttackPlaysForwardToTheLoopWhateverTheStretchLength) {
    // The loop starts after the first call's count, so calls end in the
    // attack; a turn there would play the loop backwards and lose the rest of
    // the attack.  At one point a frame the attack (linear up to the loop
    // start) is the data itself.  Vibrato of depth 0 keeps that step and
    // runs the vibrato variant.
    const int points = 3000, ls = 2500, le = 3000;
    for (bool vib : {false, true})
        for (int32 stretch : {1, 2, 3, 100, 999, 2047, 2048}) {
            SCOPED_TRACE(testing::Message() << (vib ? "vibrato" : "plain") << ", stretch " << stretch);
            Voice &v = start(points, 4096, SMODE_16BIT | SMODE_LOOPING | SMODE_PINGPONG, ls, le);
            s.sample_rate = 44100;
            // Playing at the root frequency makes a recomputed step come to one point a frame
            // again, which the frame-by-frame comparison below relies on.
            v.frequency = v.orig_frequency = static_cast<int32>(s.root_freq);
            if (vib) v.vibrato_control_ratio = 5;
            int made = 0, wrong = 0;
            while (made < ls) {
                // The last call is cut so that the attack ends exactly on the loop start: a
                // stretch of 999 gives calls of 999, 999 and 502 frames.
                int32 n = std::min(stretch, ls - made);
                const int16 *out = resample_voice(0, &n);
                // A call that delivered nothing would leave made unchanged and this loop would
                // never end.
                ASSERT_GT(n, 0);
                for (int k = 0; k < n; k++)
                    if (out[k] != data[made + k] && wrong++ < 3) ADD_FAILURE() << "frame " << made + k << ": " << out[k] << " for " << data[made + k];
                made += n;
                ASSERT_GT(v.sample_increment, 0) << "turned after frame " << made;
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(v.sample_offset, ls << 12);
            // From the loop start on it turns at the loop end as before.
            int32 n = le - ls + 100;
            // 600 frames are 500 up to the loop end and about 100 back, so the voice must now be
            // moving backwards inside the loop.
            resample_voice(0, &n);
            EXPECT_LT(v.sample_increment, 0);
            EXPECT_GE(v.sample_offset, ls << 12);
            EXPECT_LE(v.sample_offset, le << 12);
        }
}

TEST_F(OneVoice, StepsOutsideTheSaneRangeNeverLeaveTheSample) {
    // A zero step, a step far longer than the data, and a ping-pong loop
    // shorter than the step: all stay inside the data and terminate.
    start(30, 0, SMODE_16BIT);
    // A zero step never reaches the end, so all 100 frames are delivered from the same point.
    int32 n = 100;
    resample_voice(0, &n);
    EXPECT_EQ(n, 100);
    start(30, 0x7FFFFFFF, SMODE_16BIT);
    // Earlier calls write n back, so it is set again before each use. With this step a second
    // addition in 32 bits would overflow, yet the voice has to end.
    n = 100;
    resample_voice(0, &n);
    EXPECT_EQ(voice[0].status, VOICE_FREE);
    // One step is five times the loop's length, so a single reflection is not enough: moving from
    // 10 to 20 and reflecting at 14 gives 8, which is below the loop start at 12.
    Voice &v = start(30, 10 * 4096 + 7, SMODE_16BIT | SMODE_LOOPING | SMODE_PINGPONG, 12, 14);
    for (int k = 0; k < 50; k++) {
        n = 37;
        resample_voice(0, &n);
        EXPECT_GE(v.sample_offset, 12 << 12);
        EXPECT_LE(v.sample_offset, 14 << 12);
    }
    // A loop past the data plays as plain data.
    start(30, 4096, SMODE_16BIT | SMODE_LOOPING, 10, 500);
    n = 100;
    resample_voice(0, &n);
    EXPECT_EQ(voice[0].status, VOICE_FREE);
}

TEST_F(OneVoice, PlainVibratoUpdatesEveryRatioPlusOneSamples) {
    Voice &v = start(4000, 4096, SMODE_16BIT);
    v.frequency = v.orig_frequency = 440000;
    v.vibrato_control_ratio = 5;
    v.vibrato_depth = 20;
    // The phase starts at 0 and moves by one per update, so it counts them. The 13th frame brings
    // the third update; 12 frames would show two.
    int32 n = 13;  // updates at samples 0, 6 and 12
    resample_voice(0, &n);
    EXPECT_EQ(v.vibrato_phase, 3);
}

TEST_F(OneVoice, KilledCentreVoiceFadesInStepsOfOneTwentieth) {
    Voice &v = start(100, 0, SMODE_16BIT);
    // With every point at 1, the mixed value is the gain itself.
    for (auto &x : data) x = 1;
    // The four-point cspline can round a constant down by one, which would turn these ones into
    // zeros.
    reduce_quality_flag = 1;  // linear: the points come back unchanged
    v.sample_increment = 4096;
    // Only the left gain is set, because a centred voice uses it for both sides. A twentieth is
    // 400, so the first frame is already at 7600 and the twentieth at 0.
    v.left_mix = 8000;
    v.status = VOICE_DIE;
    int32 buf[2 * 64] = {};
    mix_voice(buf, 0, 64);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(buf[2 * i], 8000 - 400 * (i + 1)) << i;
        EXPECT_EQ(buf[2 * i + 1], buf[2 * i]);
    }
    EXPECT_EQ(buf[40], 0);
    EXPECT_EQ(v.status, VOICE_FREE);
}

TEST_F(OneVoice, ReleasedVoiceWhoseGainFallsTo15IsFreed) {
    Voice &v = start(1000, 4096, SMODE_16BIT | SMODE_ENVELOPE);
    v.status = VOICE_OFF;
    v.left_amp = 1.0;
    v.envelope_volume = 0;  // vol_table[0] = 1/64: gain 64
    // Returns 0 while the voice lives and 1 once it has been freed. Amplitude 1.0 times 1/64
    // appears as gain 64, so a gain of 4096 stands for 1.0.
    EXPECT_EQ(apply_envelope_to_amp(0), 0);
    EXPECT_EQ(v.left_mix, 64);
    v.left_amp = 15.0 / 64 / 4096 * 64;
    EXPECT_EQ(apply_envelope_to_amp(0), 1);
    EXPECT_EQ(v.status, VOICE_FREE);
}

TEST_F(OneVoice, TremoloOfDepthZeroIsExactlyOne) {
    Voice &v = start(1000, 4096, SMODE_16BIT);
    v.tremolo_phase_increment = 77;
    for (int i = 0; i < 100; i++) {
        update_tremolo(0);
        EXPECT_EQ(v.tremolo_volume, 1.0);
    }
    // The voice reads the depth through its sample pointer, so the change takes effect without a
    // restart.
    s.tremolo_depth = 255;
    double lo = 1;
    for (int i = 0; i < 1000; i++) {
        update_tremolo(0);
        lo = std::min(lo, v.tremolo_volume);
    }
    // The phase moves in fixed steps and may pass near the lowest point without landing on it,
    // hence the tolerance.
    EXPECT_NEAR(lo, 0.5, 0.01);
}

TEST_F(OneVoice, BlockBufferSaturatesInsteadOfWrapping) {
    Voice &v = start(100, 0, SMODE_16BIT);
    for (auto &x : data) x = 32767;
    v.sample_increment = 4096;
    v.left_mix = 8191;
    int32 buf[2 * 16];
    // Leaves headroom of 1000, while one sample adds about 32767 * 8191 = 268 million, so each
    // addition passes the limit.
    for (auto &x : buf) x = INT32_MAX - 1000;
    mix_voice(buf, 0, 16);
    for (int i = 0; i < 32; i++) EXPECT_EQ(buf[i], INT32_MAX) << i;
    for (auto &x : data) x = -32768;
    // The first mix moved the voice on by 16 frames; rewind it so the negative half covers the
    // same stretch.
    v.sample_offset = 0;
    for (auto &x : buf) x = INT32_MIN + 1000;
    mix_voice(buf, 0, 16);
    for (int i = 0; i < 32; i++) EXPECT_EQ(buf[i], INT32_MIN) << i;
}

TEST(FullScale, LoudChordClipsAtFullScaleInTheOutput) {
    Patch p;
    reset_engine();
    make_a440(p, true, false, 32767);
    // The bank keeps the address of p.inst, so p must live until render() has finished.
    tonebank[0]->tone[0].instrument = &p.inst;
    amplification = 800;
    Song s;
    // Twelve neighbouring notes start together, so their peaks pile up far beyond 16 bits.
    for (int n = 60; n < 72; n++) s.on(0, 0, n);
    s.end(8820);
    render(s);
    int16 lo = 0, hi = 0;
    int at_limit = 0;
    for (int16 x : capture.pcm) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        // Extremes alone could also come from wrapped sums, so the samples resting on a limit are
        // counted too.
        at_limit += x == 32767 || x == -32768;
    }
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    EXPECT_GT(at_limit, 1000) << "held at the limits, not wrapped";
}

}  // namespace

namespace {

TEST_F(OneVoice, EnvelopeStagesSkipFlatAndRisingReleaseStagesAndEndFreeingTheVoice) {
    Voice &v = start(1000, 4096, SMODE_16BIT | SMODE_LOOPING | SMODE_ENVELOPE, 100, 1000);
    const int32 offs[6] = {100 << 22, 50 << 22, 50 << 22, 80 << 22, 20 << 22, 0};
    for (int i = 0; i < 6; i++) {
        s.envelope_offset[i] = offs[i];
        // Each stage has its own rate, (i + 1) << 20, so the increment shows which stage was
        // chosen.
        s.envelope_rate[i] = (i + 1) << 20;
    }
    v.left_amp = 1.0;  // audible, so the release is not cut short
    v.envelope_stage = 0;
    v.envelope_volume = 0;
    ASSERT_EQ(recompute_envelope(0), 0);
    EXPECT_EQ(v.envelope_target, 100 << 22);
    EXPECT_EQ(v.envelope_increment, 1 << 20) << "attack rises at the first rate";
    // Jumping the volume to its target stands in for playing the frames until the stage ends.
    v.envelope_volume = v.envelope_target;
    recompute_envelope(0);
    EXPECT_EQ(v.envelope_target, 50 << 22);
    EXPECT_EQ(v.envelope_increment, -(2 << 20)) << "decay falls";
    v.envelope_volume = v.envelope_target;
    // Stage 2 has target 50, equal to the current level, so it is passed over at once. Stage 3
    // belongs to the release and waits while the note is on.
    recompute_envelope(0);
    EXPECT_EQ(v.envelope_increment, 0) << "the flat third stage is skipped and the level holds while on";
    EXPECT_EQ(v.envelope_stage, 3);
    // Release starts from level 50 at stage 3, whose target 80 is higher, so stage 4 takes over
    // with target 20 and rate 5 << 20.
    finish_note(0);
    EXPECT_EQ(v.status, VOICE_OFF);
    EXPECT_EQ(v.envelope_target, 20 << 22) << "a release stage never rises: the 80 target is passed over";
    EXPECT_EQ(v.envelope_increment, -(5 << 20));
    v.envelope_volume = v.envelope_target;
    recompute_envelope(0);
    EXPECT_EQ(v.envelope_target, 0);
    v.envelope_volume = 0;
    // Stage 5 was the last, so the call finds no stage to start, frees the voice and returns 1.
    EXPECT_EQ(recompute_envelope(0), 1);
    EXPECT_EQ(v.status, VOICE_FREE);
}

}  // namespace
