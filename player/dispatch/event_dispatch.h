// Event dispatch: what each event does to the channels and voices, the
// engine options it reads, and the display events it sends.
#pragma once
#include "player/common/midi_event.h"
#include "player/synth/channel.h"
#include "player/synth/voice_controls.h"

extern int32 master_volume_ratio;
extern int32 current_play_tempo;
constexpr int32 DEFAULT_AMPLIFICATION = 70;  // percent
extern int32 amplification;
extern int32 opt_chorus_control;
extern int32 opt_channel_pressure, adjust_panning_immediately;
extern int32 rvid_stale;  // the reverb grouping must be made again

void midi_program_change(int ch, int prog);
int play_event_dispatch(MidiEvent *ev);
// The options and values above at their defaults, no time shown yet.
void event_dispatch_reset(void);
void reset_midi(int playing);
void reset_controllers(int c);
void redraw_controllers(int c);
void reset_drum_controllers(DrumNoteParams *d[], int note);
void play_midi_setup_drums(int ch, int note);
void adjust_amplification(void);
void adjust_master_volume(void);
void set_reverb_level(int ch, int level);
int get_reverb_level(int ch);
int get_chorus_level(int ch);
void make_rvid(void);
int last_rpn_addr(int ch);
void data_entry_msb(int ch, int a, int update_now);
void data_entry_lsb(int ch);
void update_rpn_map(int ch, int addr, int update_now);
int midi_cnv_vib_rate(int rate);
int midi_cnv_vib_depth(int depth);
int midi_cnv_vib_delay(int delay);
void ctl_timestamp(void);
void ctl_updatetime(int32 samples);
void ctl_prog_event(int ch);
void ctl_pause_event(int pause, int32 samples);
const char *channel_instrum_name(int ch);
