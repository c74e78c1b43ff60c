// The timed event every song reader produces and the engine plays.
#pragma once
#include "support/shared_tables.h"

struct MidiEvent {
    int32 time;  // MIDI ticks while read, output samples after grooming
    uint8 type, channel, a, b;
};
static_assert(sizeof(MidiEvent) == 8, "MidiEvent is 8 bytes");

// A singly linked node that holds its event by value.
struct MidiEventList {
    MidiEvent event;
    MidiEventList *next;
};

// The codes are positional: a name inserted in the middle shifts every later one up to ME_STEP,
// which the assert below catches, while two swapped names can slip past it. New codes fit after
// ME_STEP and below 254, since MidiEvent keeps the type in a uint8.
enum {
    ME_NONE, ME_NOTEOFF, ME_NOTEON, ME_KEYPRESSURE, ME_PROGRAM, ME_CHANNEL_PRESSURE, ME_PITCHWHEEL,
    ME_TONE_BANK_MSB, ME_TONE_BANK_LSB, ME_MODULATION_WHEEL, ME_BREATH, ME_FOOT, ME_MAINVOLUME,
    ME_BALANCE, ME_PAN, ME_EXPRESSION, ME_SUSTAIN, ME_PORTAMENTO_TIME_MSB, ME_PORTAMENTO_TIME_LSB,
    ME_PORTAMENTO, ME_PORTAMENTO_CONTROL, ME_DATA_ENTRY_MSB, ME_DATA_ENTRY_LSB, ME_SOSTENUTO,
    ME_SOFT_PEDAL, ME_HARMONIC_CONTENT, ME_RELEASE_TIME, ME_ATTACK_TIME, ME_BRIGHTNESS,
    ME_REVERB_EFFECT, ME_TREMOLO_EFFECT, ME_CHORUS_EFFECT, ME_CELESTE_EFFECT, ME_PHASER_EFFECT,
    ME_RPN_INC, ME_RPN_DEC, ME_NRPN_LSB, ME_NRPN_MSB, ME_RPN_LSB, ME_RPN_MSB, ME_ALL_SOUNDS_OFF,
    ME_RESET_CONTROLLERS, ME_ALL_NOTES_OFF, ME_MONO, ME_POLY, ME_RANDOM_PAN, ME_SET_PATCH,
    ME_DRUMPART, ME_KEYSHIFT, ME_TEMPO, ME_CHORUS_TEXT, ME_LYRIC, ME_GSLCD, ME_MARKER,
    ME_INSERT_TEXT, ME_TEXT, ME_KARAOKE_LYRIC, ME_MASTER_VOLUME, ME_RESET, ME_NOTE_STEP,
    ME_PATCH_OFFS, ME_TIMESIG, ME_WRD, ME_SHERRY, ME_BARMARKER, ME_STEP,
    ME_LAST = 254,
    ME_EOT = 255,
};
static_assert(ME_KEYSHIFT == 48 && ME_TEMPO == 49 && ME_STEP == 65, "codes as the readers write them");

// Relies on the enum's order: ME_NONE (0) and everything from ME_TEMPO (49) up give false, so a
// new channel event must lie inside the range.
inline bool is_channel_event(int type) { return type >= ME_NOTEOFF && type <= ME_KEYSHIFT; }
