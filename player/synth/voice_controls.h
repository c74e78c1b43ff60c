// What the voices take from the engine above them: the channel records,
// the master volume, the display events of a note, the options a note
// starts with, the song's key offset and time scale, and the channel's
// portamento steps.  The dispatch and the song loop set them.
#pragma once
#include <cstdint>

#include "player/synth/channel.h"

extern double master_volume;
extern int32 opt_surround_chorus;
extern int32 opt_overlap_voice_allow, opt_nrpn_vibrato, opt_modulation_wheel, opt_portamento;
extern int32 note_key_offset;
extern double midi_time_ratio;
extern int32 opt_realtime_playing;

// The channels cleared and the values above at their defaults.
void voice_controls_reset(void);

void ctl_mode_event(int type, int trace, intptr_t arg1, intptr_t arg2);
// The display event of a voice's status.
void ctl_note_event(int noteID);

// The channel's portamento steps from its time controllers and the output
// rate; with portamento off or no time, the channel's and its voices'
// portamento ends.
void update_portamento_controls(int ch);
void drop_portamento(int ch);
