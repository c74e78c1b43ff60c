// Voice allocation and notes: finding samples and voices for a note,
// starting, ending and killing notes, chorus voices, and the pitch and
// amplitude a voice takes from its channel.
#pragma once
#include "player/common/midi_event.h"
#include "player/synth/voice_table.h"

extern int32 prescanning_flag;
// Notes the song being played asked for, and those of them that found a
// sample to play.
extern int32 notes_asked, notes_sounded;
// The voice limit, one past the highest voice in use, and the notes cut for
// a new one or lost for want of one.
extern int32 voices;
extern int32 upper_voices;
extern int32 cut_notes, lost_notes;
void note_on(MidiEvent *e);
void note_off(MidiEvent *e);
int find_samples(MidiEvent *e, int *vlist);
int select_play_sample(Sample *splist, int nsp, int note, int *vlist, MidiEvent *e);
int find_voice(MidiEvent *e);
int find_free_voice(void);
int reduce_voice(void);
void start_note(MidiEvent *e, int i, int vid, int cnt);
void finish_note(int i);
void kill_note(int i);
void kill_all_voices(void);
void reset_voices(void);
// Every voice free, the limit and the counts at their defaults, the pitch
// hook the engine's own.
void voices_reset(void);
void new_chorus_voice(int v, int level);
void new_chorus_voice_alternate(int v, int level);
void set_voice_timeout(Voice *vp, int ch, int note);
void all_notes_off(int c);
void all_sounds_off(int c);
int new_vidq(int ch, int note);
int last_vidq(int ch, int note);
void recompute_freq(int v);
void recompute_amp(int v);
Instrument *play_midi_load_instrument(int dr, int bk, int prog);
// Frees a voice and reports it; the one way the engine frees a slot.
void free_voice(int v);
// Reports the ends that the resampler and the mixer counted on a voice.
void report_voice_end(int v);
// The mixer's envelope steps, with the end reported; 1 when the voice ended.
int recompute_envelope(int v);
int apply_envelope_to_amp(int v);
int voice_loudness(const Voice *vp);
// A pre-resampled drum: cheap to keep, so the voice cutters spare it.
bool protected_voice(const Voice *vp);
int sounding_note(int ch, int note);
