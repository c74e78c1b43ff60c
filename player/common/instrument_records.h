// The records every player folder shares: a sample as the engine plays it,
// an instrument, a tracker module's special patch, and a drum set's
// exclusive note group.  The loaders fill them; the engine only reads them.
#pragma once
#include "support/shared_tables.h"

enum {
    SMODE_16BIT = 0x01,
    SMODE_UNSIGNED = 0x02,
    SMODE_LOOPING = 0x04,
    SMODE_PINGPONG = 0x08,
    SMODE_REVERSE = 0x10,
    SMODE_SUSTAIN = 0x20,
    SMODE_ENVELOPE = 0x40,
};

constexpr int FRACTION_BITS = 12;
constexpr int32 FRACTION_MASK = (1 << FRACTION_BITS) - 1;

// Points of silence after every sample's data, so interpolation near the
// end never reads past it.
constexpr int SAMPLE_GUARD_POINTS = 8;

typedef int16 sample_t;

struct Sample {
    int32 loop_start, loop_end, data_length;  // points << FRACTION_BITS
    int32 sample_rate, low_freq, high_freq, root_freq;
    int8 panning, note_to_use;
    int32 envelope_rate[6], envelope_offset[6];
    double volume;
    sample_t *data;
    int32 tremolo_sweep_increment, tremolo_phase_increment;
    int32 vibrato_sweep_increment, vibrato_control_ratio;
    uint8 tremolo_depth, vibrato_depth, modes;
    int8 owns_data;
    uint8 low_velocity, high_velocity;
    // Serial number given at load; keys the resample cache so renders do
    // not depend on addresses.
    uint32 serial;
};

// Instruments, their sample arrays, owned sample data, special patches and
// their names are allocated with the C allocator (safe_malloc,
// safe_large_malloc, safe_strdup): free_instrument and free_special_patch
// release them with free().
struct Instrument {
    int32 type;
    int32 samples;
    Sample *sample;
};

struct SpecialPatch {
    int32 type;
    int32 samples;
    Sample *sample;
    char *name;
    int32 sample_offset;
};

// One exclusive note group of a drum set.
struct AltAssign {
    uint32 bits[4];
    AltAssign *next;
};
