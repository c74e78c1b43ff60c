// The records the library's engine shares between its event player and its
// sample path: events, samples, instruments, tone banks, channels and
// voices, and the engine's fixed settings.
#pragma once
#include <cstdint>

// The library's event: channel before type, unlike the player's record.
struct MidiEvent {
    int32_t time;
    uint8_t channel, type, a, b;
};
static_assert(sizeof(MidiEvent) == 8, "an event is 8 bytes");

enum : uint8_t {
    LME_NONE = 0,
    LME_NOTEON = 1,
    LME_NOTEOFF = 2,
    LME_KEYPRESSURE = 3,
    LME_MAINVOLUME = 4,
    LME_PAN = 5,
    LME_SUSTAIN = 6,
    LME_EXPRESSION = 7,
    LME_PITCHWHEEL = 8,
    LME_PROGRAM = 9,
    LME_TEMPO = 10,
    LME_PITCH_SENS = 11,
    LME_ALL_SOUNDS_OFF = 12,
    LME_RESET_CONTROLLERS = 13,
    LME_ALL_NOTES_OFF = 14,
    LME_TONE_BANK = 15,
    LME_EOT = 99,
};

constexpr uint8_t MODES_16BIT = 0x01;
constexpr uint8_t MODES_UNSIGNED = 0x02;
constexpr uint8_t MODES_LOOPING = 0x04;
constexpr uint8_t MODES_PINGPONG = 0x08;
constexpr uint8_t MODES_REVERSE = 0x10;
constexpr uint8_t MODES_SUSTAIN = 0x20;
constexpr uint8_t MODES_ENVELOPE = 0x40;

struct Sample {
    int32_t loop_start, loop_end, data_length, sample_rate, low_freq, high_freq, root_freq;
    int32_t envelope_rate[6], envelope_offset[6];
    float volume;
    int16_t *data;
    int32_t tremolo_sweep_increment, tremolo_phase_increment, vibrato_sweep_increment, vibrato_control_ratio;
    uint8_t tremolo_depth, vibrato_depth, modes, panning, note_to_use;
};

struct Instrument {
    int32_t samples;
    Sample *sample;
};

// An entry's instrument: NULL not needed, MAGIC_LOAD_INSTRUMENT to be loaded.
#define MAGIC_LOAD_INSTRUMENT (reinterpret_cast<Instrument *>(-1))

struct ToneEntry {
    char *name;
    Instrument *instrument;
    int32_t note, amp, pan, strip_loop, strip_envelope, strip_tail;
};

struct ToneBank {
    ToneEntry tone[128];
};

extern ToneBank *tonebank[128];
extern ToneBank *drumset[128];
extern ToneBank standard_tonebank, standard_drumset;
extern Instrument *default_instrument;
extern int32_t default_program;
extern char def_instr_name[256];
// The one place the banks beyond 0 are made; NULL when memory is refused.
ToneBank *new_tone_bank();

struct MidiChannel {
    int32_t bank, program, volume, sustain, panning, pitchbend, expression, mono, pitchsens;
    float pitchfactor;
};

enum : uint8_t { VOICE_FREE = 0, VOICE_ON = 1, VOICE_SUSTAINED = 2, VOICE_OFF = 3, VOICE_DIE = 4 };
enum : int32_t { PANNED_MYSTERY = 0, PANNED_LEFT = 1, PANNED_RIGHT = 2, PANNED_CENTER = 3 };

struct Voice {
    uint8_t status, channel, note, velocity;
    Sample *sample;
    int32_t orig_frequency, frequency, sample_offset, sample_increment, envelope_volume, envelope_target,
        envelope_increment, tremolo_sweep, tremolo_sweep_position, tremolo_phase, tremolo_phase_increment,
        vibrato_sweep, vibrato_sweep_position, left_mix, right_mix;
    float left_amp, right_amp, tremolo_volume;
    int32_t vibrato_sample_increment[32];
    int32_t vibrato_phase, vibrato_control_ratio, vibrato_control_counter, envelope_stage, control_counter,
        panning, panned;
};

// Fixed settings: nothing in the library changes them.
constexpr int32_t MAX_VOICES = 48;
constexpr int32_t LIB_VOICES = 32;
constexpr int32_t LIB_AMPLIFICATION = 70;
constexpr int32_t MAX_AMPLIFICATION = 800;
constexpr uint32_t LIB_DRUMCHANNELS = (1u << 9) | (1u << 15);
constexpr int32_t AUDIO_BUFFER_SIZE = 2048;
constexpr int32_t FADE_FRAMES = 20;
inline bool is_drum_channel(int32_t ch) { return (LIB_DRUMCHANNELS >> ch) & 1; }

extern Voice voice[MAX_VOICES];
extern MidiChannel channel[16];
extern int32_t control_ratio;
extern int32_t amplification;
extern double master_volume;
