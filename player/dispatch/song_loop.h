// The song loop: the list player, one song's play, the block loop that
// renders voices up to each event, and the commands, seeking and voice
// limit that act on a playing song.
#pragma once
#include "player/common/midi_event.h"
#include "player/synth/voice_controls.h"
#include "player/synth/voice_table.h"
#include "player/synth/voices.h"
#include "support/mblock.h"
#include "support/shared_tables.h"

extern int32 common_buffer[AUDIO_BUFFER_SIZE * 2];
extern int32 *buffer_pointer;
extern int32 buffered_count;
extern int32 sample_count;
extern MidiEvent *event_list, *current_event;
extern int32 midi_restart_time;
extern int32 check_eot_flag;
extern MemBlockPool playmidi_pool;
extern int32 file_from_stdin;
extern int32 free_instruments_afterwards;

// Songs that failed so far (each was reported): they could not be opened
// or read, or had notes but not one instrument to play them.  The program
// then ends with status 1.
extern int32 failed_songs;

// Ends the list at the first failed write of the output device.
// Puts the engine back as it starts: options at their defaults, no voice,
// no cached sample, the song clock at 0, the per-song pool emptied, and its
// hooks registered.  The output, the interface and the instruments stay.
void engine_reset(void);

int dumb_pass_playing_list(int number_of_files, char *list_of_files[]);
int play_midi_file(char *fn);
int play_midi_load_file(char *fn, MidiEvent **event, int32 *nsamples);
int play_midi(MidiEvent *eventlist, int32 samples);
int play_event(MidiEvent *ev);
int compute_data(int32 count);
void do_compute_data(int32 count);
int check_midi_play_end(MidiEvent *e, int len);
int midi_play_end(void);
void default_ctl_lyric(int lyricid);
void playmidi_stream_init(void);
void playmidi_tmr_reset(void);

// Commands, seeking and the voice limit.
extern int32 play_pause_flag;
extern int32 playmidi_seek_flag;
extern int32 reduce_voice_threshold, auto_reduce_polyphony;
// Set by a restart that leaves current_event on the next event to play.
extern int32 restart_on_first_event;
// Not paused or seeking, the voice limit's options at their defaults and
// no limit saved.
void playback_controls_reset(void);
int apply_controls(void);
void skip_to(int32 until_time);
void seek_forward(int32 until_time);
void restore_voices(int save_voices);
void voice_increment(int n);
void voice_decrement(int n);
void voice_decrement_conservative(int n);
int reduce_voice_CPU(void);
// After each block, with an output that reports its own timing.
void adapt_polyphony(void);
void reset_polyphony_statistics(void);
