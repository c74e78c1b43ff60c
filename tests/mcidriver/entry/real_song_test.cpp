// A real song through the library: its length on the capture sink, the
// mixer never left waiting, and mcitalk playing it from a script.  Minutes
// of audio, so only in the optimised configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/shell.h"
#include "common/temp_dir.h"
#include "driver_host.h"

namespace {
const std::string SONG = LARKSPIN_TESTDATA "/midi/music003.mid";

class RealSong : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef LARKSPIN_LONG_TESTS
        GTEST_SKIP() << "renders twenty minutes of audio (configure with -DLARKSPIN_LONG_TESTS=ON)";
#endif
        driver_host_setup(50);
        cfg.file("larkspin.cfg", "dir " LARKSPIN_TESTDATA "/freepats\nsource freepats.cfg\n");
        setenv("LARKSPINDIR", cfg.path.c_str(), 1);
    }
    TempDir cfg;
};

TEST_F(RealSong, PlaysToTheCaptureSinkWithItsLengthAndNoGap) {
    const std::string cap = capture_to("song.raw");
    ASSERT_EQ(mci("open " + SONG + " type sequencer alias s wait").rc, 0u);
    ASSERT_EQ(mci("set s time format milliseconds").rc, 0u);
    const ULONG ms = mci_number("status s length");
    EXPECT_GT(ms, 600000u);
    const size_t records_before = platform_mixer_records().size();
    ASSERT_EQ(mci("play s wait").rc, 0u);
    EXPECT_EQ(mci_number("status s position"), ms);
    // The song and the two-second tail.
    const double expected = (ms + 2000.0) * BYTES_PER_SECOND / 1000;
    EXPECT_NEAR(static_cast<double>(file_size(cap)), expected, 8192);
    EXPECT_EQ(file_size(cap) % 4, 0u);
    // Every buffer reached the mixer before the one ahead of it had ended.
    const auto rec = platform_mixer_records();
    ASSERT_GT(rec.size(), records_before + 1000);
    size_t late = 0;
    for (size_t i = records_before + 1; i < rec.size(); i++)
        if (rec[i].written > rec[i - 1].end) late++;
    EXPECT_EQ(late, 0u);
    const auto audio = read_capture(cap);
    EXPECT_GT(rms(audio, 0, audio.size() / 2), 300);  // music, not silence
    ASSERT_EQ(mci("close s wait").rc, 0u);
}

TEST_F(RealSong, McitalkPlaysItToTheNullSinkFromAScript) {
    TempDir d;
    const std::string script = d.file("play.txt", "open " + SONG +
                                                      " type sequencer alias s wait\nplay s wait\n"
                                                      "status s position\nclose s wait\n");
    const std::string out = run_shell("LARKSPIN_MCI_DRIVER=" LARKSPIN_DRIVER_LIBRARY " LARKSPIN_AUDIO_SINK=null "
                                      "LARKSPIN_CLOCK_FACTOR=100 LARKSPINDIR=" + cfg.path + " " MCITALK_PROGRAM " < " +
                                      script);
    const std::string ok = "Error <The command completed successfully.>\n";
    EXPECT_EQ(out, "MCI>Unchanged\n" + ok + "MCI>Unchanged\n" + ok + "MCI>3599637\n" + ok + "MCI>Unchanged\n" + ok +
                       "MCI>");
}
}  // namespace
