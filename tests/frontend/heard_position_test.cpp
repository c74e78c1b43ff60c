// Seeking, pausing and the time shown with the audio device act on what is
// heard, not on what the engine has rendered ahead into the device's ring.
// The song plays through the device into a capture file on the mixer's fast
// clock; what the file holds so far is what has been heard.  Every quarter
// second of the song starts a short beep of its own pitch, so the captured
// audio tells which moment of the song it came from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/dart_output.h"
#include "platform/media.h"
#include "player/engine_fixture.h"
#include "player/output/audio_queue.h"
#include "player/dispatch/commands.h"
#include "run_program.h"

using namespace enginetest;

namespace {

constexpr int32 RATE = 32000;
constexpr int32 BEEP_EVERY = RATE / 4;
constexpr int BEEPS = 64;  // 16 s of song
constexpr int FIRST_NOTE = 48;
constexpr double CLOCK = 4;  // the mixer plays four times faster than real time

std::string sink_path;
double sink_seconds() {
    struct stat st {};
    if (stat(sink_path.c_str(), &st) != 0) return 0;
    return static_cast<double>(st.st_size) / 4 / RATE;
}

// The interface: at each poll the test decides from what the sink has
// received; every display event is kept with the sink's position then.
std::function<int(int32 *)> on_read;
struct Shown {
    int32 seconds;
    double heard;
};
std::vector<Shown> shown;
int heard_read(int32 *valp) { return on_read ? on_read(valp) : CMD_NONE; }
void heard_event(ControlEvent *e) {
    if (e->type == EV_CURRENT_TIME) shown.push_back({static_cast<int32>(e->v1), sink_seconds()});
}
int quiet_cmsg(int, int, const char *, ...) { return 0; }
ControlMode heard_ctl = {"heard", 'h', 0, 0, 1, 0, nullptr, nullptr, nullptr, heard_read, quiet_cmsg, heard_event};

void short_sleep(int64) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// One beep as found in the capture: where it starts and the song moment its
// pitch names.
struct Beep {
    double at, song_time;
};

std::vector<Beep> beeps_in(const std::string &bytes) {
    std::vector<double> left;
    const int16 *p = reinterpret_cast<const int16 *>(bytes.data());
    for (size_t i = 0; i + 1 < bytes.size() / 2; i += 2) left.push_back(p[i]);
    std::vector<Beep> found;
    size_t quiet = 1000;
    for (size_t i = 0; i < left.size(); i++) {
        bool loud = std::fabs(left[i]) > 100;
        if (loud && quiet >= 400) {
            // Both halves of the first 50 ms must agree on the pitch, else
            // this is a fragment cut short by a discard.
            double f1 = crossing_frequency(left, i + 100, i + 900, RATE);
            double f2 = crossing_frequency(left, i + 900, i + 1700, RATE);
            if (f1 > 0 && std::fabs(f1 / f2 - 1) < 0.01) {
                int note = static_cast<int>(std::lround(69 + 12 * std::log2(f1 / 440)));
                found.push_back({static_cast<double>(i) / RATE,
                                 static_cast<double>((note - FIRST_NOTE) * BEEP_EVERY) / RATE});
            }
        }
        quiet = loud ? 0 : quiet + 1;
    }
    return found;
}

struct HeardPosition : EngineTest {
    Patch patch;
    void (*const real_wait)(int64) = pause_wait_hook;
    std::string dir, sink_name;
    const char *saved_name = nullptr;
    int32 saved_params[2] = {0, 0};
    void SetUp() override {
        reset_engine(RATE);
        make_a440(patch, true, true);  // 0.1 s of release after the note ends
        tonebank[0]->tone[0].instrument = &patch.inst;
        dir = make_temp_dir("heard");
        sink_path = dir + "/heard.raw";
        sink_name = "file:" + sink_path;
        saved_name = dart_play_mode.name;
        saved_params[0] = dart_play_mode.extra_param[0];
        saved_params[1] = dart_play_mode.extra_param[1];
        dart_play_mode.name = sink_name.c_str();
        dart_play_mode.rate = RATE;
        dart_play_mode.encoding = ENC_SIGNED | ENC_16BIT;
        dart_play_mode.extra_param[0] = 40;  // the default ring: 2.56 s at 32 kHz
        dart_play_mode.extra_param[1] = 0;
        platform_set_clock_factor(CLOCK);
        ctl = &heard_ctl;
        shown.clear();
        on_read = nullptr;
        pause_wait_hook = short_sleep;
        ASSERT_EQ(dart_play_mode.open_output(), 0);
        play_mode = &dart_play_mode;
        aq_setup();
    }
    void TearDown() override {
        if (dart_state().open) {
            dart_play_mode.acntl(OUT_REQ_DISCARD, nullptr);
            dart_play_mode.close_output();
        }
        dart_play_mode.name = saved_name;
        dart_play_mode.extra_param[0] = saved_params[0];
        dart_play_mode.extra_param[1] = saved_params[1];
        platform_set_clock_factor(1);
        pause_wait_hook = real_wait;
        on_read = nullptr;
        play_pause_flag = 0;
        play_mode = &capture_mode;
        ctl = &script_mode;
        std::filesystem::remove_all(dir);
        EngineTest::TearDown();
    }
    // Plays the beeps through the device and gives back what the sink got.
    std::vector<Beep> play(int *rc = nullptr) {
        Song s;
        for (int k = 0; k < BEEPS; k++) {
            s.on(k * BEEP_EVERY, 0, FIRST_NOTE + k);
            s.off(k * BEEP_EVERY + RATE / 10, 0, FIRST_NOTE + k);
        }
        s.end(BEEPS * BEEP_EVERY);
        int r = render(s);
        if (rc) *rc = r;
        aq_flush(0);  // as the list player does after the last song
        dart_play_mode.close_output();
        return beeps_in(read_file(sink_path));
    }
    // Beeps of the song missing from the capture, counting none after the
    // last one captured; a beep played twice counts as a step back.
    static int beeps_missing(const std::vector<Beep> &b) {
        int missing = 0;
        for (size_t j = 1; j < b.size(); j++) {
            long step = std::lround((b[j].song_time - b[j - 1].song_time) * RATE / BEEP_EVERY);
            EXPECT_GE(step, 1) << "beep " << j << " at " << b[j].at << " goes back";
            if (step > 1) missing += static_cast<int>(step - 1);
        }
        return missing;
    }
    // Song time less capture time of the beeps after the first one that
    // moved; 0 before any command.  Checks that all agree.
    static double shift_after_jump(const std::vector<Beep> &b, double *jump_at) {
        size_t i = 0;
        while (i < b.size() && std::fabs(b[i].song_time - b[i].at) < 0.05) i++;
        EXPECT_LT(i + 3, b.size()) << "the song never moved";
        if (i + 3 >= b.size()) return 0;
        *jump_at = b[i].at;
        double shift = b[i].song_time - b[i].at;
        for (size_t j = i; j < b.size(); j++)
            EXPECT_NEAR(b[j].song_time - b[j].at, shift, 0.01) << "beep " << j << " at " << b[j].at;
        return shift;
    }
};

// The command goes out at the first poll after ten seconds have been heard.
std::function<int(int32 *)> at_ten_seconds(int cmd, int32 value, double *heard_then) {
    return [=, sent = false](int32 *valp) mutable {
        if (sent || sink_seconds() < 10.0) return static_cast<int>(CMD_NONE);
        sent = true;
        *heard_then = sink_seconds();
        *valp = value;
        return cmd;
    };
}

struct SeekCase {
    const char *name;
    int cmd;
    double shift;  // where the song lands, against what was heard
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

struct HeardSeek : HeardPosition, testing::WithParamInterface<SeekCase> {};

TEST_P(HeardSeek, OneSecondFromWhatIsHeard) {
    double heard_then = 0, jump_at = 0;
    on_read = at_ten_seconds(GetParam().cmd, RATE, &heard_then);
    std::vector<Beep> b = play();
    ASSERT_GT(heard_then, 0) << "the command was never sent";
    double shift = shift_after_jump(b, &jump_at);
    EXPECT_NEAR(shift, GetParam().shift, 0.1) << "heard " << heard_then << " s";
    // The jump is heard right after the command, not once the ring is out.
    EXPECT_GE(jump_at, heard_then - 0.1);
    EXPECT_LE(jump_at, heard_then + 0.25 + 0.1);
    std::printf("[ measured ] %s at %.3f s heard: lands %+.3f s from it\n", GetParam().name, heard_then, shift);
}

INSTANTIATE_TEST_SUITE_P(Keys, HeardSeek,
                         testing::Values(SeekCase{"back", CMD_BACK, -1.0}, SeekCase{"forward", CMD_FORWARD, 1.0}),
                         [](const testing::TestParamInfo<SeekCase> &i) { return std::string(i.param.name); });

TEST_F(HeardPosition, PauseAndResumeLoseNoMusic) {
    double heard_then = 0;
    int paused_reads = 0;
    auto pause = at_ten_seconds(CMD_PAUSE_TOGGLE, 0, &heard_then);
    on_read = [&](int32 *valp) {
        if (play_pause_flag) {
            EXPECT_NEAR(sink_seconds(), heard_then, 0.1) << "the device plays on while paused";
            return ++paused_reads == 20 ? static_cast<int>(CMD_PAUSE_TOGGLE) : static_cast<int>(CMD_NONE);
        }
        return pause(valp);
    };
    std::vector<Beep> b = play();
    ASSERT_EQ(paused_reads, 20);
    // Song time and captured time stay together, and every beep is there
    // but at most the one the pause cut short.
    double worst = 0;
    for (const Beep &x : b) worst = std::max(worst, std::fabs(x.song_time - x.at));
    EXPECT_LT(worst, 0.1);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().song_time, static_cast<double>((BEEPS - 1) * BEEP_EVERY) / RATE);
    EXPECT_LE(beeps_missing(b), 1);
    std::printf("[ measured ] pause at %.3f s heard: music lost %.3f s\n", heard_then, worst);
}

// The tempo commands restart where the listener is, too.
TEST_F(HeardPosition, TempoChangeGoesOnFromWhatIsHeard) {
    double heard_then = 0;
    on_read = at_ten_seconds(CMD_TEMPO_UP, 1, &heard_then);
    std::vector<Beep> b = play();
    ASSERT_GT(heard_then, 0);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().song_time, static_cast<double>((BEEPS - 1) * BEEP_EVERY) / RATE);
    EXPECT_LE(beeps_missing(b), 1);
}

// Back to the previous file only within the first two seconds heard.
TEST_F(HeardPosition, PreviousWithinTwoSecondsHeardGoesToThePreviousFile) {
    double heard_then = 0;
    on_read = [&](int32 *) {
        if (heard_then == 0 && sink_seconds() >= 1.5) {
            heard_then = sink_seconds();
            return static_cast<int>(CMD_PREV);
        }
        return static_cast<int>(CMD_NONE);
    };
    int rc = 0;
    play(&rc);
    EXPECT_EQ(rc, CMD_PREV_FILE) << "heard " << heard_then << " s";
}

TEST_F(HeardPosition, TimeShownIsWhatTheSinkHasReceived) {
    int32 last = -1;
    double worst = 0;
    int polls = 0;
    auto distance = [](int32 secs, double heard) {
        return heard < secs ? secs - heard : heard >= secs + 1 ? heard - (secs + 1) : 0.0;
    };
    // Also at every poll, so a time that is not updated is caught too; the
    // song's tail after its end is not counted in the time.
    on_read = [&](int32 *) {
        if (!shown.empty() && current_event && current_event->type != ME_EOT) {
            polls++;
            last = shown.back().seconds;
            worst = std::max(worst, distance(last, sink_seconds()));
        }
        return static_cast<int>(CMD_NONE);
    };
    std::vector<Beep> b = play();
    ASSERT_GT(polls, 100);
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(last, 12);
    for (const Shown &s : shown) worst = std::max(worst, distance(s.seconds, s.heard));
    EXPECT_LT(worst, 0.1);
    std::printf("[ measured ] time shown: at most %.3f s from what the sink has received\n", worst);
}

TEST_F(HeardPosition, DeviceCountsWhatItHasNotPlayed) {
    platform_set_clock_factor(0.001);  // nothing finishes playing during the test
    EXPECT_EQ(aq_device_unplayed(), 0);
    std::vector<char> block(8192, 0);
    ASSERT_EQ(dart_play_mode.output_data(block.data(), 8192), 0);
    ASSERT_EQ(dart_play_mode.output_data(block.data(), 4096), 0);
    ASSERT_EQ(dart_play_mode.output_data(block.data(), 8192), 0);
    // The oldest is playing and counts as half heard.
    EXPECT_EQ(aq_device_unplayed(), 1024 + 1024 + 2048);
    EXPECT_EQ(dart_unplayed_frames(), 1024 + 1024 + 2048);
    // Another device asks nothing of this one.
    play_mode = &capture_mode;
    EXPECT_EQ(aq_device_unplayed(), 0);
    play_mode = &dart_play_mode;
    EXPECT_EQ(dart_play_mode.acntl(OUT_REQ_DISCARD, nullptr), 0);
    EXPECT_EQ(aq_device_unplayed(), 0);
    // The audio queue's own requests are refused as before.
    int32 v = 0;
    for (int req : {OUT_REQ_PLAYED, OUT_REQ_FILLED, OUT_REQ_FILLABLE, OUT_REQ_QUEUE_SIZE})
        EXPECT_EQ(dart_play_mode.acntl(req, &v), -1) << req;
    EXPECT_EQ(aq_samples(), -1);
    dart_play_mode.close_output();
    EXPECT_EQ(aq_device_unplayed(), 0);
}

}  // namespace
