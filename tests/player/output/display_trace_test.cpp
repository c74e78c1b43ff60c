// The display-trace queue: calls run at once without a timing device; with
// one (a test device whose clock the test sets) they wait for the position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/wrd/wrd_dispatch.h"
#include "player/common/engine_options.h"
#include "player/output/audio_queue.h"
#include "player/output/display_trace.h"
#include "tests/player/message_capture.h"

namespace {

// The recorders below append one line per call, so comparing this list checks which calls ran,
// with what arguments and in what order.
std::vector<std::string> calls;
// The position in samples that timing_device reports. It moves only when a test sets it, so no
// test depends on real time.
int32 device_clock = 0;

int timing_acntl(int request, void *arg) {
    // Only the played position is answered. Every other request fails with -1, the answer no_acntl
    // gives to everything.
    if (request != OUT_REQ_PLAYED) return -1;
    *static_cast<int32 *>(arg) = device_clock;
    return 0;
}
int no_acntl(int, void *) { return -1; }

PlayMode timing_device = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING, -1, {0, 0, 0, 0, 0},
                          "timing test device", '%', "", nullptr, nullptr, nullptr, timing_acntl};
PlayMode plain_device = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0},
                         "plain test device", '%', "", nullptr, nullptr, nullptr, no_acntl};

void f0(void) { calls.push_back("f0"); }
void f1(int x) { calls.push_back("f1 " + std::to_string(x)); }
void f2(int x, int y) { calls.push_back("f2 " + std::to_string(x) + " " + std::to_string(y)); }
void fce(ControlEvent *ce) { calls.push_back("ce " + std::to_string(ce->type) + " " + std::to_string(ce->v1)); }
void fvp(void *p) { calls.push_back(std::string("vp ") + static_cast<const char *>(p)); }
void event_rec(ControlEvent *ce) { calls.push_back("event " + std::to_string(ce->type)); }
void apply_rec(int cmd, int, int32 *args) { calls.push_back("wrd " + std::to_string(cmd) + " " + std::to_string(args[0])); }
// The argument is ignored. What is logged is the flush flag at the moment the call runs, which
// shows whether the call came from inside a flush.
void flag_rec(int) { calls.push_back("flag " + std::to_string(trace_flush_flag)); }

struct Trace : ::testing::Test {
    capture::Scope scope;
    // Taken when the fixture is constructed, before SetUp points wrdt at rec, so TearDown can put
    // the real one back.
    WrdtMode *saved_wrdt = wrdt;
    // A copy of the null mode, so the members that SetUp does not replace keep their null
    // behaviour.
    WrdtMode rec = null_wrdt_mode;
    void SetUp() override {
        calls.clear();
        device_clock = 0;
        current_sample = 0;
        capture::control_mode().event = event_rec;
        capture::control_mode().trace_playing = 1;
        rec.apply = apply_rec;
        rec.opened = 1;
        wrdt = &rec;
        init_midi_trace();
    }
    void TearDown() override {
        // The flush comes first because it reports through the event and wrdt recorders, and these
        // must still be installed. It also leaves no waiting call for the next test.
        trace_flush();
        capture::control_mode().event = nullptr;
        capture::control_mode().trace_playing = 0;
        wrdt = saved_wrdt;
    }
    // The queued path needs the audio queue to report the device position.
    bool use_timing_device(void) {
        // Probes with clock 1, a value that neither an idle clock nor a -1 failure could give. The
        // clock then returns to 0, and on false the caller skips its test.
        play_mode = &timing_device;
        device_clock = 1;
        bool known = aq_samples() == 1;
        device_clock = 0;
        return known;
    }
};

}  // namespace

TEST_F(Trace, WithoutTimingEveryCallRunsAtOnce) {
    play_mode = &plain_device;
    ControlEvent ce{EV_LYRIC, 7, 0, 0, 0};
    char text[] = "x";
    push_midi_trace0(f0);
    push_midi_trace1(f1, 5);
    push_midi_trace2(f2, 1, 2);
    push_midi_trace_ce(fce, &ce);
    push_midi_time_vp(-1, fvp, text);
    // A null function is dropped without a trace: the list below has five entries for six pushes.
    push_midi_trace1(nullptr, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"f0", "f1 5", "f2 1 2", "ce 18 7", "vp x"}));
    EXPECT_EQ(trace_wait_samples(), -1);
    EXPECT_EQ(trace_loop(), 0);
    // A closed interface is not called at all.
    calls.clear();
    capture::control_mode().opened = 0;
    push_midi_trace1(f1, 5);
    capture::control_mode().opened = 1;
    EXPECT_TRUE(calls.empty());
}

TEST_F(Trace, WithTimingCallsWaitForThePosition) {
    if (!use_timing_device()) GTEST_SKIP() << "the audio queue reports no device position yet";
    for (int t : {100, 200, 300}) {
        current_sample = t;
        push_midi_trace1(f1, t);
    }
    EXPECT_TRUE(calls.empty());
    device_clock = 250;
    // At 250 the calls stamped 100 and 200 are due and 300 is not. The result is 1 while something
    // still waits and 0 once the queue is empty.
    EXPECT_EQ(trace_loop(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"f1 100", "f1 200"}));
    // The distance from the clock to the head of the queue, 300 - 250. An empty queue gives -1, as
    // the end of this test checks.
    EXPECT_EQ(trace_wait_samples(), 50);
    // Stuck at one position, the head comes one sample nearer on every call.
    EXPECT_EQ(trace_loop(), 1);
    EXPECT_EQ(trace_wait_samples(), 49);
    EXPECT_EQ(trace_loop(), 1);
    EXPECT_EQ(trace_wait_samples(), 48);
    device_clock = 300;
    EXPECT_EQ(trace_loop(), 0);
    EXPECT_EQ(calls.back(), "f1 300");
    EXPECT_EQ(trace_wait_samples(), -1);
}

TEST_F(Trace, PositionZeroRunsNothingAndTheOffsetCounts) {
    if (!use_timing_device()) GTEST_SKIP() << "the audio queue reports no device position yet";
    current_sample = 0;
    push_midi_trace0(f0);
    device_clock = 0;
    // The call is stamped 0 and the clock stands at 0, yet it does not run: position zero counts
    // as not started.
    EXPECT_EQ(trace_loop(), 1);
    EXPECT_TRUE(calls.empty());
    current_sample = 1000;
    push_midi_trace0(f0);
    device_clock = 10;
    // The offset is added to the device position, so 10 + 990 reaches 1000 and both waiting calls
    // become due.
    trace_offset(990);
    EXPECT_EQ(current_trace_samples(), 1000);
    EXPECT_EQ(trace_loop(), 0);
    EXPECT_EQ(calls.size(), 2u);
    // The offset outlives the test, so it is set back here.
    trace_offset(0);
}

TEST_F(Trace, ControlEventsAreCopiedAndFollowedByARefresh) {
    if (!use_timing_device()) GTEST_SKIP() << "the audio queue reports no device position yet";
    current_sample = 10;
    ControlEvent ce{EV_PROGRAM, 3, 0, 0, 0};
    push_midi_trace_ce(fce, &ce);
    ce.v1 = 99;  // the queue holds its own copy
    device_clock = 20;
    EXPECT_EQ(trace_loop(), 0);
    // The 3 shows the value at the time of the push, not the later 99. The event recorder's 19 is
    // the refresh, which plain calls such as f1 do not cause.
    EXPECT_EQ(calls, (std::vector<std::string>{"ce 9 3", "event 19"}));
}

TEST_F(Trace, FlushRunsWaitingCallsBetweenTheSkipCommands) {
    if (!use_timing_device()) GTEST_SKIP() << "the audio queue reports no device position yet";
    current_sample = 500;
    push_midi_trace1(flag_rec, 0);
    push_midi_trace2(f2, 3, 4);
    // The clock is still 0 and the calls are stamped 500, so only the flush can make them run.
    trace_flush();
    EXPECT_EQ(calls, (std::vector<std::string>{"wrd 61 32767", "flag 1", "f2 3 4", "wrd 62 32767", "event 19"}));
    EXPECT_EQ(trace_flush_flag, 0);
    EXPECT_EQ(trace_wait_samples(), -1);
    // The pool is reused after the flush.
    calls.clear();
    // current_sample is still 500, so this call waits until the clock is moved past it to 600.
    push_midi_trace0(f0);
    device_clock = 600;
    EXPECT_EQ(trace_loop(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"f0"}));
}

TEST_F(Trace, LoopHookRunsOnEveryLoop) {
    play_mode = &plain_device;
    set_trace_loop_hook(f0);
    trace_loop();
    trace_loop();
    // Clearing the hook is both the last check, as the third loop adds nothing, and the cleanup
    // for later tests.
    set_trace_loop_hook(nullptr);
    trace_loop();
    EXPECT_EQ(calls, (std::vector<std::string>{"f0", "f0"}));
}
