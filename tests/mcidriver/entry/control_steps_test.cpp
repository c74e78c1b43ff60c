// The engine settings the library really plays with, measured on what it
// captured: envelopes step every rate / 1000 frames (22 at 22050 Hz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/temp_dir.h"
#include "driver_host.h"
#include "player/gus_patch_writer.h"

namespace {

// A looped constant with a slow enough attack that the gain moves at every
// control step: each step holds the output at one value for exactly the
// control ratio's frames.
TEST(ControlSteps, EnvelopeStepsEveryRateOverAThousandFrames) {
    driver_host_setup();
    TempDir d;
    gus::PatchSample s;
    s.modes = gus::M16 | gus::MLOOP | gus::MSUSTAIN | gus::MENVELOPE;
    s.rate = 22050;
    s.root_freq = 440000;
    std::vector<int16_t> pts(400, 16000);
    s.points(pts);
    s.loop_start = 0;
    s.loop_end = static_cast<int32_t>(s.data.size());
    // Stage 0 rises by one mantissa step of the fastest range a control
    // step (several volume-table entries); the other stages hold.
    const uint8_t rates[6] = {1, 63, 63, 63, 63, 63}, offsets[6] = {250, 250, 250, 0, 0, 0};
    std::copy(rates, rates + 6, s.env_rate);
    std::copy(offsets, offsets + 6, s.env_offset);
    gus::Patch p;
    p.samples = {s};
    ASSERT_TRUE(gus::write_file(d.path + "/steps.pat", gus::build(p)));
    d.file("larkspin.cfg", "dir " + d.path + "\nbank 0\n0 steps.pat\n");
    setenv("LARKSPINDIR", d.path.c_str(), 1);
    const std::string cap = capture_to("steps.raw");
    const std::string song = write_song("steps.mid", 1);
    ASSERT_EQ(mci("open " + song + " type sequencer alias s wait").rc, 0u);
    ASSERT_EQ(mci("play s wait").rc, 0u);
    ASSERT_EQ(mci("close s wait").rc, 0u);
    const auto audio = read_capture(cap);
    ASSERT_GT(audio.size(), 2u * 4000);
    // Runs of one value while the attack rises (the note starts at frame 0).
    std::vector<int> runs;
    int len = 1;
    for (size_t i = 1; i < 2000; i++) {
        if (audio[2 * i] == audio[2 * i - 2]) {
            len++;
            continue;
        }
        ASSERT_GT(audio[2 * i], audio[2 * i - 2]) << "the attack falls at frame " << i;
        runs.push_back(len);
        len = 1;
    }
    ASSERT_GE(runs.size(), 10u) << "the attack must take many steps";
    // The first run starts with the note; the ones after are whole steps.
    const std::vector<int> whole(runs.begin() + 1, runs.end() - 1);
    EXPECT_EQ(whole, std::vector<int>(whole.size(), 22));
}

}  // namespace
