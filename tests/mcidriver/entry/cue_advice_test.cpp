// Cue points and position advice, as notifications reach a window while
// a song plays.
#include <gtest/gtest.h>

#include <vector>

#include "driver_host.h"

namespace {
class CueAdvice : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_host_setup();
        window = platform_create_window();
        ASSERT_EQ(mci("open " + write_song("c.mid", 1) + " type sequencer alias s wait").rc, 0u);
    }
    void TearDown() override {
        mci("close s wait");
        platform_destroy_window(window);
    }
    // Plays to the end and gathers what reached the window, by type.
    std::vector<PlatformNotification> play_and_collect() {
        EXPECT_EQ(mci("play s wait").rc, 0u);
        std::vector<PlatformNotification> out;
        PlatformNotification n{};
        while (next_notification(window, &n, 300)) out.push_back(n);
        return out;
    }
    static std::vector<ULONG> values(const std::vector<PlatformNotification> &ns, uint16_t type) {
        std::vector<ULONG> v;
        for (const auto &n : ns)
            if (n.msg_type == type) v.push_back(n.value);
        return v;
    }
    uint32_t window = 0;
};

TEST_F(CueAdvice, CuePointsFireInOrderInMediaTime) {
    for (const char *at : {"300", "100", "200"})
        ASSERT_EQ(mci(std::string("setcuepoint s on at ") + at, window).rc, 0u);
    // In milliseconds the point is given in ms, but it fires in media time.
    ASSERT_EQ(mci("set s time format milliseconds").rc, 0u);
    ASSERT_EQ(mci("setcuepoint s on at 500", window).rc, 0u);
    const auto got = play_and_collect();
    EXPECT_EQ(values(got, MM_MCICUEPOINT), (std::vector<ULONG>{100, 200, 300, 1500}));
    // Fired points are gone.
    EXPECT_EQ(values(play_and_collect(), MM_MCICUEPOINT), std::vector<ULONG>{});
}

TEST_F(CueAdvice, TheTableHoldsFiftyAndDeletesOnlyWhatItHolds) {
    for (int i = 1; i <= 50; i++) ASSERT_EQ(mci("setcuepoint s on at " + std::to_string(i * 10), window).rc, 0u);
    EXPECT_EQ(mci("setcuepoint s on at 5", window).rc, MCIERR_CUEPOINT_LIMIT_REACHED);
    EXPECT_EQ(mci("setcuepoint s off at 15").rc, MCIERR_CUEPOINT_NOT_FOUND);
    EXPECT_EQ(mci("setcuepoint s off at 20").rc, 0u);
    EXPECT_EQ(mci("setcuepoint s on at 5", window).rc, 0u);
    // Past the song's end a point could never fire.
    EXPECT_EQ(mci("setcuepoint s on at 3001", window).rc, MCIERR_INVALID_CUEPOINT);
    const auto fired = values(play_and_collect(), MM_MCICUEPOINT);
    ASSERT_EQ(fired.size(), 50u);
    EXPECT_EQ(fired[0], 5u);
    EXPECT_EQ(fired[1], 10u);
    EXPECT_EQ(fired[2], 30u);  // 20 was deleted
}

TEST_F(CueAdvice, APointInsideTheFirstBufferFiresWithIt) {
    // 278 units are byte 8173 of the first 8192-byte buffer; 279 are past it.
    ASSERT_EQ(mci("setcuepoint s on at 279", window).rc, 0u);
    ASSERT_EQ(mci("setcuepoint s on at 278", window).rc, 0u);
    ASSERT_EQ(mci("setpositionadvise s on every 3000", window).rc, 0u);
    const auto got = play_and_collect();
    ASSERT_GE(got.size(), 3u);
    // 278 fires with the first buffer, 279 with the second, the advice for
    // one second much later.  Back in media time the byte positions 8173 and
    // 8202 read 277 and 278.
    EXPECT_EQ(got[0].msg_type, MM_MCICUEPOINT);
    EXPECT_EQ(got[0].value, 277u);
    EXPECT_EQ(got[1].msg_type, MM_MCICUEPOINT);
    EXPECT_EQ(got[1].value, 278u);
    EXPECT_EQ(got[2].msg_type, MM_MCIPOSITIONCHANGE);
    EXPECT_EQ(got[2].value, 3000u);
}

TEST_F(CueAdvice, PositionAdviceOncePerBufferForTheNextMultiple) {
    // An interval wider than a buffer: every multiple once.
    ASSERT_EQ(mci("setpositionadvise s on every 300", window).rc, 0u);
    auto got = values(play_and_collect(), MM_MCIPOSITIONCHANGE);
    // Three seconds of audio (8820-byte steps): 300 to 8700; 9000 is where it ends.
    ASSERT_EQ(got.size(), 29u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], 300 * (i + 1));
    // An interval narrower than a buffer: one for each buffer, the next
    // multiple after the buffer's start (2940 bytes against 8192).
    ASSERT_EQ(mci("seek s to start").rc, 0u);
    ASSERT_EQ(mci("setpositionadvise s on every 100", window).rc, 0u);
    got = values(play_and_collect(), MM_MCIPOSITIONCHANGE);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], 100u);  // bytes 2940 in the first buffer
    EXPECT_EQ(got[1], 300u);  // 8820: 5880 is skipped
    EXPECT_EQ(got[2], 600u);  // 17640 for the buffer from 16384
    // 32 whole buffers; the last part (2456 bytes from 262144) ends exactly
    // on the multiple 264600 without passing it.
    EXPECT_EQ(got.size(), 32u);
    ASSERT_EQ(mci("setpositionadvise s off").rc, 0u);
    EXPECT_EQ(values(play_and_collect(), MM_MCIPOSITIONCHANGE).size(), 0u);
}

TEST_F(CueAdvice, LoadAndCloseClearCuePointsAndAdvice) {
    ASSERT_EQ(mci("setcuepoint s on at 100", window).rc, 0u);
    ASSERT_EQ(mci("setpositionadvise s on every 300", window).rc, 0u);
    ASSERT_EQ(mci("load s " + write_song("c2.mid", 1) + " wait").rc, 0u);
    EXPECT_TRUE(play_and_collect().empty());
    ASSERT_EQ(mci("setcuepoint s on at 100", window).rc, 0u);
    ASSERT_EQ(mci("close s wait").rc, 0u);
    ASSERT_EQ(mci("open " + write_song("c3.mid", 1) + " type sequencer alias s wait").rc, 0u);
    EXPECT_TRUE(play_and_collect().empty());
}

TEST_F(CueAdvice, RefusedWithoutASong) {
    ASSERT_EQ(mci("close s wait").rc, 0u);
    ASSERT_EQ(mci("open sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("setcuepoint s on at 100", window).rc, MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(mci("setpositionadvise s on every 100", window).rc, MCIERR_FILE_NOT_FOUND);
}
}  // namespace
