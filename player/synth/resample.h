// The resampler: a voice's sample data at the output rate and the voice's
// pitch, following forward and ping-pong loops, vibrato and portamento.
#pragma once
#include "player/synth/voice_table.h"

extern int16 resample_buffer[AUDIO_BUFFER_SIZE];
extern int32 resample_buffer_offset;
extern int32 reduce_quality_flag;
extern int32 no_4point_interpolation;

// Increments are kept inside this range so no step divides by zero and no
// run overruns its counters.
constexpr int32 MIN_SAMPLE_INCREMENT = 1;
constexpr int32 MAX_SAMPLE_INCREMENT = 1 << 24;
int32 clamp_increment(int64 inc);

// The sample's loop can be followed without leaving its data; a loop that
// cannot is played as plain data.
inline bool loop_fits(const Sample *sp) {
    return sp->loop_start >= 0 && sp->loop_start < sp->loop_end && sp->loop_end <= sp->data_length;
}

enum { MODE_LOOP = 0, MODE_PLAIN = 1, MODE_BIDIR = 2 };

// The quality settings at their defaults, the buffer empty.
void resample_reset(void);

int16 *resample_voice(int v, int32 *countptr);
int32 update_vibrato(Voice *vp, int sign);
int vib_phase_to_inc_ptr(int phase);
int32 rs_update_porta(int v);
// A voice's pitch after a portamento step; the engine's own recomputation,
// which reads the voice's channel.
extern void (*portamento_pitch_update)(int v);
// The step for the voice's current frequency: frequency x sample rate /
// (output rate x root frequency) x 4096, rounded and clamped.
int32 compute_increment(const Voice *vp, double factor);
