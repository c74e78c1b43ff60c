// The library's voice envelopes, tremolo and gains, and the mixing of a
// voice's points into the 32-bit block buffer.
#pragma once
#include <cstdint>

int recompute_envelope(int v);
int update_envelope(int v);
void apply_envelope_to_amp(int v);
void update_tremolo(int v);
int update_signal(int v);
// Adds count frames of voice v into buf (interleaved stereo, or mono).
void mix_voice(int32_t *buf, int v, int32_t count);
