// Playing, stopping, seeking and pausing a song through command strings,
// measured on the audio the mixer captured.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver_host.h"

namespace {
using namespace std::chrono_literals;

constexpr size_t BUFFER_BYTES = 8192;
constexpr ULONG NOTIFY_ABORTED = 2u << 16;

class PlayControl : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_host_setup();
        window = platform_create_window();
    }
    void TearDown() override {
        mci("close s wait");
        platform_destroy_window(window);
    }
    void open(const std::string &song) { ASSERT_EQ(mci("open " + song + " type sequencer alias s wait").rc, 0u); }
    void play_then_pause() {
        ASSERT_EQ(mci("play s notify", window).rc, 0u);
        std::this_thread::sleep_for(30ms);
        ASSERT_EQ(mci("pause s").rc, 0u);
    }
    // The next notification's value, 0xFFFFFFFF when none came.
    ULONG notified() {
        PlatformNotification n{};
        if (!next_notification(window, &n)) return 0xFFFFFFFF;
        EXPECT_EQ(n.msg_type, MM_MCINOTIFY);
        return n.value;
    }
    uint32_t window = 0;
};

TEST_F(PlayControl, PlayWithWaitRendersTheSongAndItsTail) {
    const std::string cap = capture_to("wait.raw");
    open(write_song("a.mid", 1));
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s length"), 3000u);
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s position"), 3000u);  // clamped to the song
    const auto audio = read_capture(cap);
    // One second of song and the two-second tail, in 16-bit stereo.
    EXPECT_EQ(audio.size() * 2, 3 * BYTES_PER_SECOND);
    EXPECT_LT(onset(audio), 1000u);  // the instrument's attack
    EXPECT_GT(rms(audio, 2205, 19845), 1000);
    EXPECT_EQ(strongest(audio, 2205, 19845, {392, 415.3, 440, 466.2, 493.9}), 440);
    EXPECT_LT(rms(audio, 55125, 66150), 50);  // silent by the end of the tail
    // Both channels carry the note.
    double right = 0;
    for (size_t i = 2205; i < 19845; i++) right += std::abs(int(audio[2 * i + 1]));
    EXPECT_GT(right / 17640, 500);
}

TEST_F(PlayControl, OpenWithoutAnElementThenLoad) {
    ASSERT_EQ(mci("open sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "not ready");
    EXPECT_EQ(mci("play s").rc, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(mci_number("status s length"), 0u);
    EXPECT_EQ(mci_number("status s position"), 0u);
    EXPECT_EQ(mci("load s " + host_dir() + "/missing.mid").rc, MCIERR_FILE_NOT_FOUND);
    ASSERT_EQ(mci("load s " + write_song("b.mid", 2) + " wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s length"), 6000u);
}

TEST_F(PlayControl, ABadSongLeavesTheDeviceNotReady) {
    ASSERT_EQ(mci("open sequencer alias s wait").rc, 0u);
    ASSERT_EQ(mci("load s " + std::string(LARKSPIN_TESTDATA) + "/README.md wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "not ready");
    EXPECT_EQ(mci("play s").rc, MCIERR_DEVICE_NOT_READY);
    // Queued behind a load that then fails, a PLAY is refused once it is reached.
    ASSERT_EQ(mci("load s " + std::string(LARKSPIN_TESTDATA) + "/README.md").rc, 0u);
    EXPECT_EQ(mci("play s wait").rc, MCIERR_DEVICE_NOT_READY);
}

TEST_F(PlayControl, PlayWithNotifyCompletesWithCodeZero) {
    open(write_song("c.mid", 0.5));
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    EXPECT_EQ(notified(), ULONG{MCI_PLAY});
    EXPECT_EQ(mci("status s mode").text, "stopped");
}

TEST_F(PlayControl, CommandsSentWithoutWaitKeepTheirOrder) {
    // open and play without wait: the PLAY waits behind the song's reading.
    ASSERT_EQ(mci("open " + write_song("d.mid", 0.5) + " type sequencer alias s").rc, 0u);
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    EXPECT_EQ(notified(), ULONG{MCI_PLAY});
}

TEST_F(PlayControl, StopCompletesAfterThePlayAndThePositionIsWhatWasHeard) {
    const std::string cap = capture_to("stop.raw");
    open(write_song("e.mid", 20));
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(mci("stop s notify", window).rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(notified(), ULONG{MCI_STOP});
    EXPECT_EQ(mci("status s mode").text, "stopped");
    ASSERT_EQ(mci("set s time format milliseconds").rc, 0u);
    const ULONG ms = mci_number("status s position");
    EXPECT_GT(ms, 0u);
    EXPECT_LT(ms, 20000u);
    const double heard = ms * (BYTES_PER_SECOND / 1000.0);
    const double captured = static_cast<double>(file_size(cap));
    // The sink has the buffer that was playing when the stop came, at most.
    EXPECT_GE(captured, heard);
    EXPECT_LE(captured, heard + BUFFER_BYTES + 100);
}

TEST_F(PlayControl, SeekWhilePlayingEndsThePlayAndTheNextPlayStartsThere) {
    const std::string cap = capture_to("seek.raw");
    // A short low note, silence, and the note at five seconds.
    open(write_song("f.mid", {{0, 0.2, 57}, {5, 1}}));
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(mci("seek s to 13500 notify", window).rc, 0u);  // 4.5 s
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(notified(), ULONG{MCI_SEEK});
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s position"), 13500u);
    const size_t first = file_size(cap) / 4;
    ASSERT_EQ(mci("play s wait").rc, 0u);
    auto audio = read_capture(cap);
    audio.erase(audio.begin(), audio.begin() + static_cast<long>(first * 2));
    // Half a second in, not five; the low note is not heard.
    const size_t at = onset(audio);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(static_cast<double>(at), 11025, 2048 + 500);
}

TEST_F(PlayControl, SeekWhileStoppedPlacesTheNextPlayAndIsClampedToTheSong) {
    const std::string cap = capture_to("rewind.raw");
    open(write_song("g.mid", 1));
    ASSERT_EQ(mci("play s wait").rc, 0u);
    const size_t once = file_size(cap);
    ASSERT_EQ(mci("seek s to start").rc, 0u);
    EXPECT_EQ(mci_number("status s position"), 0u);
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_EQ(file_size(cap), 2 * once);  // played whole again
    ASSERT_EQ(mci("seek s to 999999").rc, 0u);
    EXPECT_EQ(mci_number("status s position"), 3000u);
    ASSERT_EQ(mci("seek s to end").rc, 0u);
    ASSERT_EQ(mci("play s wait").rc, 0u);  // only the tail is left
    EXPECT_NEAR(static_cast<double>(file_size(cap) - 2 * once), 2.0 * BYTES_PER_SECOND, BUFFER_BYTES);
}

TEST_F(PlayControl, SeekWithoutATargetIsRefused) {
    const uint16_t id = open_direct(write_song("h.mid", 1));
    ASSERT_NE(id, 0);
    MCI_SEEK_PARMS p{0, 3000};
    ASSERT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, &p, 0), 0u);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_WAIT, &p, 0), MCIERR_MISSING_PARAMETER);
    MCI_STATUS_PARMS st{0, 0, 5, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &st, 0), MCI_INTEGER_RETURNED << 16);
    EXPECT_EQ(st.ulReturn, 3000u);
    MCI_GENERIC_PARMS c{0};
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &c, 0), 0u);
}

TEST_F(PlayControl, PauseFreezesThePositionAndResumeGoesOn) {
    open(write_song("i.mid", 30));
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(mci("pause s").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "paused");
    std::this_thread::sleep_for(50ms);
    const ULONG p1 = mci_number("status s position");
    std::this_thread::sleep_for(200ms);  // four seconds of song time
    EXPECT_EQ(mci_number("status s position"), p1);
    ASSERT_EQ(mci("resume s").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "playing");
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(mci_number("status s position"), p1);
    ASSERT_EQ(mci("stop s wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
}

TEST_F(PlayControl, StopSeekAndCloseCompleteWhilePaused) {
    open(write_song("j.mid", 30));
    // STOP while paused, then a new PLAY starts at once (the pause is gone).
    play_then_pause();
    ASSERT_EQ(mci("stop s wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    // SEEK while paused: stopped at the target.
    play_then_pause();
    ASSERT_EQ(mci("seek s to 60000 wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s position"), 60000u);
    // CLOSE while paused.
    play_then_pause();
    ASSERT_EQ(mci("close s wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
}

// Paused with the output ring full, the writer waits for a buffer the
// mixer will not finish; a command must not wait for that.
TEST_F(PlayControl, ACommandSentWhilePausedActsAtOnce) {
    const std::string cap = capture_to("paused.raw");
    // A note at the start and one at 29 s, in a 30-second song.
    open(write_song("n.mid", {{0, 0.5, 57}, {29, 1}}));
    play_then_pause();
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    ASSERT_EQ(mci("seek s to 86700 wait").rc, 0u);  // 28.9 s
    EXPECT_LT(Clock::now() - t0, 400ms);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    const size_t before = file_size(cap) / 4;
    // The rest of the song and the tail: 3.1 s, 155 ms at the test's clock.
    t0 = Clock::now();
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_LT(Clock::now() - t0, 700ms);
    auto audio = read_capture(cap);
    audio.erase(audio.begin(), audio.begin() + static_cast<long>(before * 2));
    EXPECT_NEAR(static_cast<double>(onset(audio)), 2205, 2048 + 500);  // the note at 29 s
}

TEST_F(PlayControl, PlayWhilePausedCompletesAtOnceAndThePauseHolds) {
    open(write_song("o.mid", 30));
    play_then_pause();
    const ULONG held = mci_number("status s position");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);  // the second PLAY, not carried out
    EXPECT_EQ(mci("status s mode").text, "paused");
    EXPECT_EQ(mci_number("status s position"), held);
    // Only RESUME ends the pause; the first PLAY goes on.
    ASSERT_EQ(mci("resume s").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "playing");
    ASSERT_EQ(mci("stop s wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
}

TEST_F(PlayControl, APauseInTheSongsTailHoldsAndAStopEndsIt) {
    // The whole short song fits the output ring at once, so the engine is
    // soon only waiting for the ring to drain.
    open(write_song("m.mid", 0.2));
    play_then_pause();
    std::this_thread::sleep_for(300ms);  // longer than what was left to play
    EXPECT_EQ(mci("status s mode").text, "paused");
    const ULONG held = mci_number("status s position");
    EXPECT_LT(held, 6600u);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(mci("stop s wait").rc, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(mci_number("status s position"), held);
}

TEST_F(PlayControl, StopRightAfterPlayActsOnThatPlay) {
    open(write_song("k.mid", 30));
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    ASSERT_EQ(mci("stop s wait").rc, 0u);
    EXPECT_EQ(notified(), MCI_PLAY + NOTIFY_ABORTED);
    EXPECT_EQ(mci("status s mode").text, "stopped");
}

TEST_F(PlayControl, CloseWithNotifyAndWithWait) {
    open(write_song("l.mid", 1));
    ASSERT_EQ(mci("close s notify", window).rc, 0u);
    EXPECT_EQ(notified(), ULONG{MCI_CLOSE});
    // With wait the worker has ended on return, so a new OPEN follows at once.
    open(write_song("l.mid", 1));
    ASSERT_EQ(mci("close s wait notify", window).rc, 0u);
    open(write_song("l.mid", 1));
    PlatformNotification n{};
    EXPECT_FALSE(next_notification(window, &n, 200));  // wait releases, it does not notify
}
}  // namespace
