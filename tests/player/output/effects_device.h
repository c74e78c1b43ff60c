// The device the output-stage effects' tests run on: a rate and a channel
// count, nothing written.  The reverb starts off, as the engine's tests
// leave it.
#pragma once
#include "player/common/engine_options.h"
#include "support/shared_tables.h"

namespace effectstest {

inline PlayMode device = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "effects", 'T', "effects",
                          nullptr, nullptr, nullptr, nullptr};

inline void use_device(int32 rate, bool mono = false) {
    device.rate = rate;
    device.encoding = ENC_SIGNED | ENC_16BIT | (mono ? ENC_MONO : 0);
    play_mode = &device;
    opt_reverb_control = 0;
}

}  // namespace effectstest
