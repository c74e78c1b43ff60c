// The engine's voice table: one record per sounding voice, its statuses and
// pan modes, and the block size the voices render in.  The resampler and the
// mixer see the engine through this record only.
#pragma once
#include "player/common/engine_options.h"
#include "player/common/instrument_records.h"

constexpr int MAX_VOICES = 256;
constexpr int AUDIO_BUFFER_BITS = 11;
constexpr int AUDIO_BUFFER_SIZE = 1 << AUDIO_BUFFER_BITS;  // frames of one block
constexpr int DEFAULT_VOICES = 64;
constexpr int MAX_AMPLIFICATION = 800;
constexpr int MAX_SAMPLES_PER_NOTE = 32;

enum {
    VOICE_FREE = 1,
    VOICE_ON = 2,
    VOICE_SUSTAINED = 4,
    VOICE_OFF = 8,
    VOICE_DIE = 16,
};
enum {
    PANNED_MYSTERY = 0,
    PANNED_LEFT = 1,
    PANNED_RIGHT = 2,
    PANNED_CENTER = 3,
};

struct cache_hash;

struct Voice {
    uint8 status, channel, note, velocity;
    int32 vid;
    Sample *sample;
    int32 orig_frequency, frequency, sample_offset, sample_increment;
    int32 envelope_volume, envelope_target, envelope_increment;
    int32 tremolo_sweep, tremolo_sweep_position, tremolo_phase, tremolo_phase_increment;
    int32 vibrato_sweep, vibrato_sweep_position;
    int32 left_mix, right_mix;
    double left_amp, right_amp, tremolo_volume;
    int32 vibrato_sample_increment[32];
    int32 vibrato_delay, vibrato_phase;
    int32 orig_vibrato_control_ratio, vibrato_control_ratio;
    int32 vibrato_depth, vibrato_control_counter;
    int32 envelope_stage, control_counter, panning, panned;
    int32 modulation_wheel;
    int32 porta_control_ratio, porta_control_counter, porta_dpb, porta_pb;
    int32 delay;
    int32 timeout;  // frame at which a sustained voice ends; -1 none
    cache_hash *cache;
    // The channel's envelope-rate overrides (0 = the sample's own), live;
    // NULL for none.
    const int32 *envelope_rate_override;
    int32 ended;  // ends the kernels counted and the engine has not yet reported
};

extern Voice voice[MAX_VOICES];

// How the resampler and the mixer end a voice: they mark it free and count
// the end; the engine, which knows the interface, reports it.
inline void end_voice(Voice *vp) {
    vp->status = VOICE_FREE;
    vp->ended++;
}
