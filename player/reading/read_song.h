// The song-reading driver: picks the reader by the file's contents, then
// grooms the event list into the array in output samples the engine plays.
#pragma once
#include "player/common/midi_event.h"
#include "streams/input_file.h"

extern int play_system_mode;  // 0 default, 1 GM, 2 GS, 3 XG
enum { DEFAULT_SYSTEM_MODE = 0, GM_SYSTEM_MODE = 1, GS_SYSTEM_MODE = 2, XG_SYSTEM_MODE = 3 };

// The groomed array (heap; the caller frees it), its event count (end event
// included) and length in samples; NULL when the file cannot be read.
MidiEvent *read_midi_file(InputFile *tf, int32 *count, int32 *sp, char *file_name);
void change_system_mode(int mode);
// No current song, the system mode and the manufacturer options at their
// defaults, the tick length unset.
void read_song_reset(void);

extern int32 opt_default_mid;    // manufacturer id for songs that name none; 0 none
extern int32 opt_system_mid;     // manufacturer id that decides the system mode; 0 none

// Grooms the reading list into the array in samples and frees the list.
MidiEvent *groom_list(int32 divisions, int32 *eventsp, int32 *samplesp);
// Tick length for a tempo (microseconds per quarter note) as 16.16 samples.
void compute_sample_increment(int32 tempo, int32 divisions);
extern int64 sample_increment;
extern int32 sample_correction;
int get_default_mapID(int ch);
// Fills the channel map (256 entries) and rewrites the list's channels.
void move_channels(int *chidx);
void insert_note_steps(void);
