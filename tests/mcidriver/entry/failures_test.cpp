// A device that cannot sound says so: a configuration that names no
// instrument fails the open (5019) and says where it looked; a sink that
// cannot be opened fails the open and every play (5006); a sink that
// refuses a write ends the play with its error, which reaches the next
// command when nobody waited for the play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/temp_dir.h"
#include "driver_host.h"

namespace {
using Clock = std::chrono::steady_clock;

ULONG notify_value(uint16_t message, ULONG code) { return message + (code << 16); }

// A window of the test's own for the notifications.
struct Window {
    const uint32_t id = platform_create_window();
    ~Window() { platform_destroy_window(id); }
    // The next notification's value (0xFFFFFFFF: none came).
    ULONG next() const {
        PlatformNotification n{};
        return next_notification(id, &n) ? n.value : 0xFFFFFFFF;
    }
};

class Failures : public ::testing::Test {
  protected:
    void SetUp() override { driver_host_setup(); }
    void TearDown() override {
        mci("close s wait");
        driver_host_setup();  // the host's configuration and sink again
    }
    ULONG notified() { return win.next(); }
    Window win;
    const uint32_t window = win.id;
};

struct SilentCase {
    const char *name;
    const char *here;  // larkspin.cfg in the current folder (nullptr: none)
    const char *dir;   // larkspin.cfg in LARKSPINDIR (nullptr: none)
    std::vector<std::string> tried;  // what standard error names, in order
};
void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.name; }

const SilentCase silent_cases[] = {
    // The README's old recipe on Debian: its source finds nothing.
    {"SourceFindsNothing", nullptr, "dir /nowhere\nsource no-such-freepats.cfg\n",
     {"larkspin.cfg: No such file", "LDIR/larkspin.cfg: read", "no-such-freepats.cfg: No such file",
      "/nowhere/no-such-freepats.cfg: No such file", "LDIR/no-such-freepats.cfg: No such file"}},
    {"OnlyComments", nullptr, "# nothing yet\n", {"LDIR/larkspin.cfg: read"}},
    // The current folder is searched first and hides a good configuration.
    {"CurrentFolderFirst", "source none.cfg\n", "bank 0\n0 Tone_000/079_Ocarina.pat\n",
     {"larkspin.cfg: read", "none.cfg: No such file", "LDIR/none.cfg: No such file"}},
};

class NoInstrument : public Failures, public testing::WithParamInterface<SilentCase> {
  protected:
    void SetUp() override {
        Failures::SetUp();
        const SilentCase &c = GetParam();
        if (c.dir) cfg.file("larkspin.cfg", c.dir);
        setenv("LARKSPINDIR", cfg.path.c_str(), 1);
        if (c.here) here.file("larkspin.cfg", c.here);
        ASSERT_EQ(chdir(here.path.c_str()), 0);
    }
    void TearDown() override {
        Failures::TearDown();
        ASSERT_EQ(chdir(back.c_str()), 0);
    }
    TempDir cfg, here;
    std::string back = std::filesystem::current_path().string();
};

TEST_P(NoInstrument, WaitingOpenFailsAndSaysWhereItLooked) {
    const SilentCase &c = GetParam();
    const std::string song = write_song("silent.mid", 2);
    testing::internal::CaptureStderr();
    const Reply r = mci("open " + song + " alias s wait");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rc, MCIERR_FILE_NOT_FOUND);
    EXPECT_NE(err.find("No instrument is configured"), std::string::npos) << err;
    size_t at = 0;
    for (std::string place : c.tried) {
        if (place.rfind("LDIR/", 0) == 0) place = cfg.path + place.substr(4);
        const size_t found = err.find("larkspin:   " + place, at);
        EXPECT_NE(found, std::string::npos) << place << " in\n" << err;
        if (found != std::string::npos) at = found;
    }
    // No device was left open.
    EXPECT_EQ(mci("status s mode").rc, MCIERR_INVALID_DEVICE_NAME);
}

// Without wait the open reports through its notification and leaves the
// device not ready: no play, no load sounds silent.
TEST_P(NoInstrument, OpenWithoutWaitNotifiesAndLeavesTheDeviceNotReady) {
    const std::string song = write_song("silent.mid", 2);
    testing::internal::CaptureStderr();
    ASSERT_EQ(mci("open " + song + " alias s notify", window).rc, 0u);
    EXPECT_EQ(notified(), notify_value(MCI_OPEN, MCIERR_FILE_NOT_FOUND));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mci("status s mode").text, "not ready");
    EXPECT_EQ(mci("play s wait").rc, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(mci("play s").rc, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(mci("load s " + song + " wait").rc, MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(mci("status s mode").text, "not ready");
}

INSTANTIATE_TEST_SUITE_P(Configurations, NoInstrument, testing::ValuesIn(silent_cases),
                         [](const testing::TestParamInfo<SilentCase> &i) { return std::string(i.param.name); });

// Some instruments missing: the song still opens and sounds with the ones
// that are there.
TEST_F(Failures, PartialConfigurationStillPlays) {
    TempDir cfg;
    cfg.file("larkspin.cfg", "dir " LARKSPIN_TESTDATA "/freepats\nbank 0\n0 Tone_000/079_Ocarina.pat\n1 no-such.pat\n");
    setenv("LARKSPINDIR", cfg.path.c_str(), 1);
    const std::string cap = capture_to("partial.raw");
    ASSERT_EQ(mci("open " + write_song("partial.mid", 1) + " alias s wait").rc, 0u);
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_GT(rms(read_capture(cap), 2205, 19845), 1000);
}

TEST_F(Failures, SinkThatCannotOpenFailsTheOpenAndEveryPlay) {
    const std::string song = write_song("long.mid", 600);  // ten minutes
    setenv("LARKSPIN_AUDIO_SINK", "file:/nonexistent-folder/a.raw", 1);
    const Reply r = mci("open " + song + " alias s wait");
    EXPECT_EQ(r.rc, MCIERR_HARDWARE);
    char text[200];
    mciGetErrorString(r.rc, text, sizeof text);
    EXPECT_STREQ(text, "The sound device could not be opened.");
    EXPECT_EQ(mci("status s mode").rc, MCIERR_INVALID_DEVICE_NAME);

    ASSERT_EQ(mci("open " + song + " alias s notify", window).rc, 0u);
    EXPECT_EQ(notified(), notify_value(MCI_OPEN, MCIERR_HARDWARE));
    const auto t0 = Clock::now();
    EXPECT_EQ(mci("play s wait").rc, MCIERR_HARDWARE);
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    EXPECT_EQ(notified(), notify_value(MCI_PLAY, MCIERR_HARDWARE));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(mci_number("status s position"), 0u);
    EXPECT_EQ(mci("status s mode").text, "stopped");
}

// /dev/full takes the open and refuses every write, as a full disk does.
TEST_F(Failures, RefusedWriteEndsThePlayWithItsError) {
    const std::string song = write_song("long.mid", 600);
    setenv("LARKSPIN_AUDIO_SINK", "file:/dev/full", 1);
    ASSERT_EQ(mci("open " + song + " alias s wait").rc, 0u);
    const auto t0 = Clock::now();
    EXPECT_EQ(mci("play s wait").rc, MCIERR_AUDIO_WRITE_FAILED);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(mci("status s mode").text, "stopped");  // a waiting caller had it: nothing left over
    // Nobody waits: the notification carries it, and so does the next
    // command, once; the one after is served.
    ASSERT_EQ(mci("play s notify", window).rc, 0u);
    EXPECT_EQ(notified(), notify_value(MCI_PLAY, MCIERR_AUDIO_WRITE_FAILED));
    EXPECT_EQ(mci("status s mode").rc, MCIERR_AUDIO_WRITE_FAILED);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_LT(mci_number("status s position"), 3000u);  // nothing was heard
}
}  // namespace
