// The library's resampler: a voice's 16-bit points at the output rate by
// linear interpolation, through its loop, ping-pong loop and vibrato.
#pragma once
#include <cstdint>

// The voice's points for the next *count frames (fewer when its data ends;
// the voice is then free).  The points live in a buffer shared by all
// voices, or in the sample itself when it was pre-resampled.
const int16_t *resample_voice(int v, int32_t *count);
// The increment of a voice's frequency for its sample, at least 1.
int32_t voice_increment(int v, double frequency);
