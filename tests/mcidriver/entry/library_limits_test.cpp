// The library loaded into a host as the media layer loads it: where its
// instruments cannot be had, the host keeps running and the device says so.
#include <gtest/gtest.h>

#include <unistd.h>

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

// No larkspin.cfg anywhere along the search path: the open fails rather
// than play the song in silence, and names the places it tried.
TEST_F(LibraryLimits, AMissingConfigurationFailsTheOpen) {
    const std::string installed = LARKSPIN_DATADIR "/larkspin.cfg";
    if (access(installed.c_str(), F_OK) == 0)
        GTEST_SKIP() << "the installed configuration " << installed << " is found last and hides this case";
    testing::internal::CaptureStderr();
    const Reply r = mci("open " + write_song("quiet.mid", 1) + " type sequencer alias s wait");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rc, MCIERR_FILE_NOT_FOUND);
    for (const std::string &place : {std::string("larkspin.cfg"), config_dir.path + "/larkspin.cfg", installed})
        EXPECT_NE(err.find("larkspin:   " + place + ": No such file or directory\n"), std::string::npos)
            << place << " in\n" << err;
}

}  // namespace
