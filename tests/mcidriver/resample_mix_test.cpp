// The library's sample path in isolation: loops and ping-pong loops keep
// every position and read inside the sample at any increment, with and
// without vibrato, and a dying voice fades out within 20 frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib_test_host.h"
#include "mcidriver/lib_instrum.h"
#include "mcidriver/lib_mix.h"
#include "mcidriver/lib_resample.h"

namespace {
struct LoopCase {
    const char *name;
    uint8_t modes;
    int32_t increment;  // 12 fraction bits
    int32_t vibrato_ratio;
};
void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

constexpr int32_t POINTS = 300, LOOP_START = 100, LOOP_END = 180;

class LoopBounds : public testing::TestWithParam<LoopCase> {
  protected:
    Sample sample{};
    void SetUp() override {
        install_capture_host();
        // Exactly the points and the guard, so a read past them is caught.
        sample.data = static_cast<int16_t *>(malloc((POINTS + GUARD_POINTS) * sizeof(int16_t)));
        for (int i = 0; i < POINTS + GUARD_POINTS; i++) sample.data[i] = static_cast<int16_t>(i < POINTS ? 1000 + i : 1299);
        sample.data_length = POINTS << 12;
        sample.loop_start = LOOP_START << 12;
        sample.loop_end = (LOOP_END << 12) + 0x800;
        sample.sample_rate = 44100;
        sample.root_freq = 441000;
        sample.vibrato_depth = 200;
        sample.modes = GetParam().modes;
    }
    void TearDown() override {
        free(sample.data);
        restore_records();
    }
};

// The sample is a ramp (point i holds 1000 + i), so a point read at a
// position shows where the voice was: 1000 + the whole points, or one more
// where the fraction rounds up.
void expect_point_at(const int16_t *p, int32_t n, int64_t position) {
    const int64_t whole = 1000 + (position >> 12);
    EXPECT_GE(p[n], whole) << "point " << n << " at position " << position / 4096.0;
    EXPECT_LE(p[n], whole + 1) << "point " << n << " at position " << position / 4096.0;
}

// The first block's points where the position is plain: at steps of the
// increment from 0, a forward loop's positions folded into the loop, a
// ping-pong loop's until its first turn.  A position that falls exactly on
// the loop's end, which may be read on either side, is not checked; with
// vibrato the steps vary, so only the start and that the voice advances.
void expect_first_points(const LoopCase &c, const int16_t *p) {
    const int64_t ls = int64_t{LOOP_START} << 12, le = (int64_t{LOOP_END} << 12) + 0x800, ll = le - ls;
    if (c.vibrato_ratio) {
        expect_point_at(p, 0, 0);
        EXPECT_GT(p[8], p[0]) << "the voice does not advance";
        return;
    }
    for (int32_t n = 0; n < 64; n++) {
        int64_t q = int64_t{n} * c.increment;
        if (q > le) {
            if (c.modes & MODES_PINGPONG) return;  // turned round
            if ((q - ls) % ll == 0) continue;
            q = ls + (q - ls) % ll;
        }
        expect_point_at(p, n, q);
    }
}

TEST_P(LoopBounds, PositionsAndPointsStayInTheLoop) {
    const LoopCase &c = GetParam();
    Voice &v = voice[0];
    v = Voice{};
    v.status = VOICE_ON;
    v.sample = &sample;
    v.frequency = 441000;
    v.sample_increment = c.increment;
    v.vibrato_control_ratio = c.vibrato_ratio;
    for (int block = 0; block < 200; block++) {
        int32_t count = AUDIO_BUFFER_SIZE;
        const int16_t *p = resample_voice(0, &count);
        ASSERT_EQ(count, AUDIO_BUFFER_SIZE);
        if (block == 0) expect_first_points(c, p);
        for (int32_t i = 0; i < count; i++) {
            ASSERT_GE(p[i], 1000) << "block " << block << " point " << i;
            ASSERT_LE(p[i], 1000 + POINTS) << "block " << block << " point " << i;
        }
        ASSERT_GE(v.sample_offset, block == 0 && (c.modes & MODES_PINGPONG) ? 0 : sample.loop_start - std::abs(v.sample_increment));
        ASSERT_LE(v.sample_offset, sample.loop_end + std::abs(v.sample_increment));
        if (c.modes & MODES_PINGPONG) {
            ASSERT_GE(v.sample_offset, sample.loop_start);
            ASSERT_LE(v.sample_offset, sample.loop_end);
        }
    }
    // A looping voice that is on never ends.
    EXPECT_EQ(v.status, VOICE_ON);
}

constexpr uint8_t LOOP = MODES_LOOPING | MODES_SUSTAIN;
constexpr uint8_t PINGPONG = MODES_LOOPING | MODES_PINGPONG | MODES_SUSTAIN;
const LoopCase loop_cases[] = {
    {"LoopHalfSpeed", LOOP, 2048, 0},
    {"LoopOddStep", LOOP, 15155, 0},
    {"LoopStepLongerThanLoop", LOOP, 200 << 12, 0},
    {"LoopVibrato", LOOP, 4096, 3},
    {"PingPongHalfSpeed", PINGPONG, 2048, 0},
    {"PingPongOddStep", PINGPONG, 15155, 0},
    {"PingPongStepLongerThanLoop", PINGPONG, 150 << 12, 0},
    {"PingPongVibrato", PINGPONG, 7000, 5},
};
INSTANTIATE_TEST_SUITE_P(Resample, LoopBounds, testing::ValuesIn(loop_cases),
                         [](const testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

// A ping-pong voice with vibrato starts before its loop: the attack plays
// forward, point for point at one point a frame, up to the loop start.
TEST(PingPongVibrato, AttackPlaysForwardFromTheFirstPoint) {
    install_capture_host();
    Sample s{};
    s.data = static_cast<int16_t *>(malloc((POINTS + GUARD_POINTS) * sizeof(int16_t)));
    for (int i = 0; i < POINTS + GUARD_POINTS; i++) s.data[i] = static_cast<int16_t>(10 * std::min(i, POINTS - 1));
    s.data_length = POINTS << 12;
    s.loop_start = LOOP_START << 12;
    s.loop_end = LOOP_END << 12;
    s.sample_rate = 44100;
    s.root_freq = 441000;
    s.modes = MODES_LOOPING | MODES_PINGPONG | MODES_SUSTAIN;
    s.vibrato_depth = 0;  // the vibrato runs but keeps the note's own increment
    Voice &v = voice[0];
    v = Voice{};
    v.status = VOICE_ON;
    v.sample = &s;
    v.frequency = 441000;
    v.sample_increment = 4096;
    v.vibrato_control_ratio = 7;
    int32_t count = 2 * LOOP_START;
    const int16_t *p = resample_voice(0, &count);
    ASSERT_EQ(count, 2 * LOOP_START);
    for (int i = 0; i <= LOOP_START; i++) ASSERT_EQ(p[i], s.data[i]) << "point " << i;
    // Then on to the loop end, and back from there.
    for (int i = LOOP_START; i <= LOOP_END; i++) ASSERT_EQ(p[i], s.data[i]) << "point " << i;
    EXPECT_EQ(p[LOOP_END + 1], s.data[LOOP_END - 1]);
    free(s.data);
    restore_records();
}

TEST(PlainResample, EndFreesTheVoiceAndReturnsWhatWasLeft) {
    install_capture_host();
    Sample s{};
    s.data = static_cast<int16_t *>(calloc(100 + GUARD_POINTS, sizeof(int16_t)));
    s.data_length = 100 << 12;
    s.sample_rate = 44100;
    s.root_freq = 441000;
    Voice &v = voice[0];
    v = Voice{};
    v.status = VOICE_ON;
    v.sample = &s;
    v.sample_increment = 4096;
    int32_t count = 2048;
    resample_voice(0, &count);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(v.status, VOICE_FREE);
    free(s.data);
    restore_records();
}

// 200 points of one value, looped whole (the caller frees the data).
Sample constant_loop(int16_t value) {
    Sample s{};
    s.data = static_cast<int16_t *>(malloc((200 + GUARD_POINTS) * sizeof(int16_t)));
    for (int i = 0; i < 200 + GUARD_POINTS; i++) s.data[i] = value;
    s.data_length = s.loop_end = 200 << 12;
    s.sample_rate = 44100;
    s.root_freq = 441000;
    s.modes = MODES_LOOPING | MODES_SUSTAIN;
    return s;
}

TEST(DyingVoice, FadesWithinTwentyFrames) {
    CaptureHost &host = install_capture_host();
    Sample s = constant_loop(10000);
    Voice &v = voice[0];
    v = Voice{};
    v.sample = &s;
    v.sample_increment = 4096;
    v.status = VOICE_DIE;
    v.panned = PANNED_CENTER;
    v.left_mix = 5000;
    std::vector<int32_t> buf(2 * AUDIO_BUFFER_SIZE, 0);
    mix_voice(buf.data(), 0, AUDIO_BUFFER_SIZE);
    EXPECT_EQ(v.status, VOICE_FREE);
    int last_nonzero = -1;
    for (int i = 0; i < AUDIO_BUFFER_SIZE; i++) {
        if (buf[2 * i]) last_nonzero = i;
        if (i > 0) {
            EXPECT_LE(buf[2 * i], buf[2 * i - 2]) << i;
        }
        EXPECT_EQ(buf[2 * i], buf[2 * i + 1]);
    }
    EXPECT_LT(last_nonzero, FADE_FRAMES);
    EXPECT_LT(buf[0], 10000 * 5000);
    EXPECT_GT(buf[0], 10000 * 4500);
    (void)host;
    free(s.data);
    restore_records();
}

// Hours into a held note the tremolo phase passes the int32 range: it
// wraps round (a whole number of sine periods) instead of overflowing.
TEST(Tremolo, PhaseWrapsPastTheInt32Range) {
    install_capture_host();
    Sample s = constant_loop(1000);
    s.tremolo_depth = 100;
    Voice &v = voice[0];
    v = Voice{};
    v.sample = &s;
    v.status = VOICE_ON;
    v.tremolo_phase_increment = 1000;
    v.tremolo_phase = INT32_MAX - 500;
    update_tremolo(0);
    EXPECT_EQ(v.tremolo_phase, INT32_MIN + 499);
    // The wrap is 2^32 / 32 = 2^27 sine steps, whole periods of 1024.
    const double want = 1.0 - (std::sin(((INT32_MIN + 499) >> 5) * 2.0 * M_PI / 1024) + 1.0) * (100 << 7) / 131072.0;
    EXPECT_NEAR(v.tremolo_volume, want, 1e-6);
    const double before = 1.0 - (std::sin(((INT32_MAX - 500 + int64_t{1000}) >> 5) * 2.0 * M_PI / 1024) + 1.0) *
                                    (100 << 7) / 131072.0;
    EXPECT_NEAR(v.tremolo_volume, before, 1e-6) << "the tremolo goes on where it was";
    v = Voice{};
    free(s.data);
    restore_records();
}

TEST(Mixing, SaturatesInsteadOfWrapping) {
    install_capture_host();
    Sample s = constant_loop(32767);
    std::vector<int32_t> buf(2 * 64, 0);
    for (int k = 0; k < 32; k++) {
        Voice &v = voice[k];
        v = Voice{};
        v.sample = &s;
        v.sample_increment = 4096;
        v.status = VOICE_ON;
        v.panned = PANNED_CENTER;
        v.left_mix = 8191;
        mix_voice(buf.data(), k, 64);
    }
    for (int32_t x : buf) EXPECT_EQ(x, INT32_MAX);
    for (int k = 0; k < 32; k++) voice[k] = Voice{};
    free(s.data);
    restore_records();
}
}  // namespace
