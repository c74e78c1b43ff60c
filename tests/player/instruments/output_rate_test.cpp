// The output rate and control ratio every layer reads: one default while no
// device with a rate is set, and the ratio derived from the rate unless set.
#include <gtest/gtest.h>

#include "player/common/engine_options.h"
#include "player/instruments/instrument.h"

namespace {

// Puts chosen values into the globals play_mode and control_ratio, reads back what the rate
// functions and the envelope and vibrato converters make of them, then restores both globals.
struct RateCase {
    const char *name;
    bool device;
    int32 rate, control, want_rate, want_control;
};

TEST(OutputRate, OneDefaultAndTheControlRatioFromTheRate) {
    // The derived ratio is the rate divided by 1000, kept within 1 to 255: 44100 gives 44, 500
    // gives 1 and 400000 gives 255.
    const RateCase cases[] = {
        {"no device", false, 0, 0, 32000, 32},   {"a device without a rate", true, 0, 0, 32000, 32},
        {"44.1 kHz", true, 44100, 0, 44100, 44}, {"below 1 kHz", true, 500, 0, 500, 1},
        {"past 255 kHz", true, 400000, 0, 400000, 255}, {"a ratio set", true, 44100, 10, 44100, 10},
    };
    PlayMode *saved = play_mode;
    const int32 saved_ratio = control_ratio;
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        // play_mode points at this local, which ends with the iteration, so the saved pointer has
        // to be put back after the loop.
        PlayMode pm{};
        pm.rate = c.rate;
        play_mode = c.device ? &pm : nullptr;
        control_ratio = c.control;
        EXPECT_EQ(output_rate(), c.want_rate);
        EXPECT_EQ(output_control_ratio(), c.want_control);
    }
    play_mode = saved;
    control_ratio = saved_ratio;
}

TEST(OutputRate, TheLoaderConvertsAtTheEngineRateWhileNoDeviceIsSet) {
    PlayMode *saved = play_mode;
    const int32 saved_ratio = control_ratio;
    control_ratio = 0;
    PlayMode pm{};
    pm.rate = 32000;
    play_mode = &pm;
    // These are taken at 32000, the default rate, so the same calls without a device must give
    // equal numbers.
    const int32 at_engine_rate = convert_envelope_rate(0x3F), vibrato = convert_vibrato_rate(40);
    play_mode = nullptr;
    EXPECT_EQ(convert_envelope_rate(0x3F), at_engine_rate);
    EXPECT_EQ(convert_vibrato_rate(40), vibrato);
    play_mode = saved;
    control_ratio = saved_ratio;
}

}  // namespace
