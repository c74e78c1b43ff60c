// Adaptive quality and polyphony with an output that reports its timing:
// a device whose queue fill the test sets, on a fake clock, while many
// voices hold.  A starving device loses voices and lowers the limit; a
// healthy one keeps them; the threshold 0 turns the cutting off.
#include "engine_fixture.h"
#include "player/output/audio_queue.h"
#include "player/synth/sample_processing.h"

using namespace enginetest;

namespace {

double fake_time = 10.0;
double fake_now() { return fake_time; }
void fake_sleep(int64 usec) { fake_time += static_cast<double>(usec) / 1e6; }

constexpr int32 RATE = 8000, QUEUE_FRAMES = 8000;
int32 device_fill = 0;  // frames the device says it holds

int timed_acntl(int request, void *arg) {
    int32 *out = static_cast<int32 *>(arg);
    switch (request) {
    case OUT_REQ_QUEUE_SIZE: *out = QUEUE_FRAMES * 4; return 0;
    case OUT_REQ_FILLED: *out = device_fill; return 0;
    case OUT_REQ_FILLABLE: *out = QUEUE_FRAMES; return 0;
    case OUT_REQ_PLAYED: return -1;
    default: return 0;
    }
}

PlayMode timed_mode = {RATE, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING, -1, {0, 0, 0, 0, 0}, "timed", 'T',
                       "timed", cap_open, cap_close, cap_output, timed_acntl};

struct Adaptive : EngineTest {
    Patch patch;
    int32 saved_cache_size = 0;
    double (*const wall_now)(void) = aq_clock_now;
    void (*const wall_sleep)(int64) = aq_clock_sleep;
    void SetUp() override {
        reset_engine(RATE);
        make_a440(patch);
        tonebank[0]->tone[0].instrument = &patch.inst;
        aq_clock_now = fake_now;
        aq_clock_sleep = fake_sleep;
        play_mode = &timed_mode;
        aq_setup();
        aq_set_soft_queue(0.0, 0.0);
        reduce_voice_threshold = -1;
        auto_reduce_polyphony = 1;
        reset_polyphony_statistics();
        saved_cache_size = allocate_cache_size;
        allocate_cache_size = 0;  // pre-resampled voices are cheap and never cut
    }
    void TearDown() override {
        play_mode = &capture_mode;
        aq_setup();
        aq_clock_now = wall_now;
        aq_clock_sleep = wall_sleep;
        reduce_voice_threshold = -1;
        reduce_quality_flag = 0;
        allocate_cache_size = saved_cache_size;
        EngineTest::TearDown();
    }
    // Sixteen held notes for a few blocks; the voices still sounding at the end.
    int held_notes() {
        Song s;
        for (int i = 0; i < 16; i++) s.on(0, 0, 50 + i);
        s.add(8 * AUDIO_BUFFER_SIZE, ME_MAINVOLUME, 0, 100);
        s.end(8 * AUDIO_BUFFER_SIZE + 1);
        script.at_read[7] = {CMD_STOP, 0};  // stop before the song's end lets the voices go
        render(s);
        int left = 0;
        for (int i = 0; i < upper_voices; i++) left += voice[i].status != VOICE_FREE;
        return left;
    }
};

TEST_F(Adaptive, AStarvingDeviceLosesVoicesAndLowersTheLimit) {
    device_fill = 0;
    int left = held_notes();
    EXPECT_LT(left, 8);
    EXPECT_GE(cut_notes + lost_notes, 8);
    EXPECT_LT(voices, DEFAULT_VOICES);
    EXPECT_GE(voices, 1);
    EXPECT_EQ(reduce_quality_flag, 1);
}

TEST_F(Adaptive, AHealthyDeviceKeepsEveryVoiceAndTheBetterInterpolation) {
    device_fill = QUEUE_FRAMES;
    no_4point_interpolation = 0;
    EXPECT_EQ(held_notes(), 16);
    EXPECT_EQ(cut_notes + lost_notes, 0);
    EXPECT_EQ(voices, DEFAULT_VOICES);
    EXPECT_EQ(reduce_quality_flag, 0);
}

TEST_F(Adaptive, ThresholdZeroOnlyLowersTheQuality) {
    reduce_voice_threshold = 0;
    device_fill = 0;
    EXPECT_EQ(held_notes(), 16);
    EXPECT_EQ(cut_notes + lost_notes, 0);
    EXPECT_EQ(reduce_quality_flag, 1);
}

TEST_F(Adaptive, AnOutputWithoutTimingIsLeftAlone) {
    play_mode = &capture_mode;
    aq_setup();
    EXPECT_EQ(held_notes(), 16);
    EXPECT_EQ(cut_notes + lost_notes, 0);
    EXPECT_EQ(voices, DEFAULT_VOICES);
}

}  // namespace
