// The library loaded into a host as the media layer loads it: where its
// instruments cannot be had, the host keeps running and the device says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/temp_dir.h"
#include "driver_host.h"
#include "player/gus_patch_writer.h"

namespace {

class LibraryLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_host_setup();
        setenv("LARKSPINDIR", config_dir.path.c_str(), 1);  // this test's configuration, not the host's
    }
    void TearDown() override {
        mci("close s wait");
        driver_host_setup();
    }
    TempDir config_dir;
};

TEST_F(LibraryLimits, APatchOverTheMemoryLimitLeavesTheDeviceNotReady) {
    // One sample of more data than the library may allocate at once.
    gus::Patch p;
    gus::PatchSample s;
    s.root_freq = 440000;
    s.points(std::vector<int16_t>(1100000, 1000));
    p.samples.push_back(s);
    ASSERT_TRUE(gus::write_file(config_dir.path + "/big.pat", gus::build(p)));
    config_dir.file("larkspin.cfg", "dir " + config_dir.path + "\nbank 0\n0 big.pat\n");

    ASSERT_EQ(mci("open " + write_song("big.mid", 1) + " type sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "not ready");
    EXPECT_EQ(mci("play s wait").rc, MCIERR_DEVICE_NOT_READY);
    // The host goes on: the same device takes a song it can play.
    config_dir.file("larkspin.cfg", "dir " LARKSPIN_TESTDATA "/freepats\nbank 0\n0 Tone_000/079_Ocarina.pat\n");
    ASSERT_EQ(mci("close s wait").rc, 0u);
    ASSERT_EQ(mci("open " + write_song("small.mid", 1) + " type sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "stopped");
}

TEST_F(LibraryLimits, AMissingConfigurationLoadsTheSongAndPlaysItSilently) {
    const std::string cap = capture_to("silent.raw");
    ASSERT_EQ(mci("open " + write_song("quiet.mid", 1) + " type sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("status s mode").text, "stopped");
    EXPECT_EQ(mci_number("status s length"), 3000u);
    ASSERT_EQ(mci("play s wait").rc, 0u);
    const auto audio = read_capture(cap);
    EXPECT_EQ(audio.size() * 2, 3 * BYTES_PER_SECOND);
    EXPECT_EQ(onset(audio, 1), std::string::npos);  // not one sample above silence
}

}  // namespace
