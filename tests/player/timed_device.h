// An output device that reports its own timing (MODE_TIMING) on a fake
// clock, in no device list: the timed features (adaptive polyphony, WRD
// scripts) are tested through it.  The test sets the queue fill it reports.
#pragma once
#include "engine_fixture.h"
#include "player/output/audio_queue.h"

namespace enginetest {

inline double fake_time = 10.0;
inline double fake_now() { return fake_time; }
inline void fake_sleep(int64 usec) { fake_time += static_cast<double>(usec) / 1e6; }

constexpr int32 TIMED_RATE = 8000, TIMED_QUEUE_FRAMES = 8000;
inline int32 device_fill = 0;  // frames the device says it holds

inline int timed_acntl(int request, void *arg) {
    int32 *out = static_cast<int32 *>(arg);
    switch (request) {
    case OUT_REQ_QUEUE_SIZE: *out = TIMED_QUEUE_FRAMES * 4; return 0;
    case OUT_REQ_FILLED: *out = device_fill; return 0;
    case OUT_REQ_FILLABLE: *out = TIMED_QUEUE_FRAMES; return 0;
    case OUT_REQ_PLAYED: return -1;
    default: return 0;
    }
}

inline PlayMode timed_mode = {TIMED_RATE, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING, -1, {0, 0, 0, 0, 0},
                              "timed", 'T', "timed", cap_open, cap_close, cap_output, timed_acntl};

// The engine at the device's rate, a sine patch on program 0, and the
// device and its fake clock in place until the test's end.
struct TimedEngineTest : EngineTest {
    Patch patch;
    double (*const wall_now)(void) = aq_clock_now;
    void (*const wall_sleep)(int64) = aq_clock_sleep;
    void SetUp() override {
        reset_engine(TIMED_RATE);
        make_a440(patch);
        tonebank[0]->tone[0].instrument = &patch.inst;
        aq_clock_now = fake_now;
        aq_clock_sleep = fake_sleep;
        play_mode = &timed_mode;
        aq_setup();
    }
    void TearDown() override {
        play_mode = &capture_mode;
        aq_setup();
        aq_clock_now = wall_now;
        aq_clock_sleep = wall_sleep;
        EngineTest::TearDown();
    }
};

}  // namespace enginetest
