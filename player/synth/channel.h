// The engine's state of the 32 MIDI channels and the per-drum-note
// overrides that the event dispatch keeps and the voices read.
#pragma once
#include <type_traits>

#include "player/common/engine_options.h"
#include "player/common/instrument_records.h"
#include "player/instruments/instrument.h"

struct DrumNoteParams {
    int32 panning;  // -1 unset
    int32 envelope_rate[6];
    int32 random_pan;
};
static_assert(sizeof(DrumNoteParams) == 32, "drum-note record is 32 bytes");

struct ChannelState {
    int8 bank_msb, bank_lsb, bank, program, volume, expression, sustain, panning;
    uint8 mono, portamento;
    int8 modulation_wheel, key_shift, chorus_level, reverb_level;
    int32 reverb_id;
    uint8 special_sample;
    int32 pitchbend;
    double pitchfactor;
    uint8 porta_time_msb, porta_time_lsb;
    int32 porta_control_ratio, porta_dpb;
    int32 last_note_fine;
    DrumNoteParams *drums[128];
    int32 vibrato_ratio, vibrato_delay, vibrato_depth;
    uint8 rpnmap[24];
    uint8 rpn_lsb, rpn_msb, nrpn_selected;
    int32 data_entry_locked;
    int32 mapID;
    AltAssign *altassign;
    int32 lasttime;
    int32 random_pan;
    int32 envelope_rate[6];  // overrides; 0 = the sample's own
};

// RPN parameter indices of rpnmap.
enum {
    NRPN_ADDR_0108 = 0, NRPN_ADDR_0109 = 1, NRPN_ADDR_010A = 2,
    NRPN_ADDR_1C00 = 15,
    RPN_ADDR_0000 = 19, RPN_ADDR_0001 = 20, RPN_ADDR_0002 = 21,
    RPN_ADDR_7F7F = 22, RPN_ADDR_FFFF = 23,
    RPN_MAX_DATA_ADDR = 24,
};

extern ChannelState channel[MAX_CHANNELS];

// The per-channel default program; the configuration writes it.  Written so
// that it reads one value or one per channel, whichever the loader keeps.
template <class T>
inline int default_program_value(const T &dp, int ch) {
    if constexpr (std::is_array_v<T>)
        return dp[ch];
    else
        return dp;
}
inline int channel_default_program(int ch) { return default_program_value(default_program, ch & 31); }
