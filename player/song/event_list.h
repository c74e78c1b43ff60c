// The tick-ordered event list every song reader fills, the song's string
// events, and what is kept about each song file for the whole run.
#pragma once
#include "player/song/midi_event.h"
#include "streams/url.h"
#include "support/input_file.h"

enum {
    SONG_SMF = 101,
    SONG_RCP = 202,
    SONG_R36 = 203,
    SONG_G18 = 204,
    SONG_G36 = 205,
    SONG_MOD = 701,
};

struct SongFileInfo {
    int32 loaded;
    char *path;
    char *title;
    char *lyric_title;
    char *opening_text;
    uint8 maker_id;
    int16 header_end;
    int16 smf_format;
    int16 track_count;
    int32 ticks_per_quarter;
    int32 timesig_num, timesig_den, timesig_clocks, timesig_32nds;
    uint32 drum_channels;
    uint32 drum_mask;
    int32 total_samples;
    int32 highest_channel;
    SongFileInfo *next;
    int32 cache_deflated;
    uint8 *cache_data;
    int32 cache_size;
    int32 song_type;
};

extern SongFileInfo *current_file_info;
extern int32 readmidi_error_flag;

void readmidi_read_init(void);
void free_midi_list(void);
int32 readmidi_set_track(int32 trackno, int32 rewind);
void readmidi_add_event(MidiEvent *newev);
void readmidi_add_ctl_event(int32 at, int32 ch, int32 control, int32 val);
char *readmidi_make_string_event(int32 type, char *string, MidiEvent *ev, int32 cnv);
char *readmidi_make_lcd_event(int32 type, uint8 *data, MidiEvent *ev);
int32 dump_current_timesig(MidiEvent *codes, int32 maxlen);
char *event2string(int32 id);
const char *event_name(int32 type);

SongFileInfo *get_midi_file_info(char *filename, int32 newp);
SongFileInfo *new_midi_file_info(char *filename);
InputFile *open_midi_file(char *name, int32 decompress, int32 noise_mode);
int32 check_midi_file(char *filename);
char *get_midi_title(char *filename);
char *get_midi_title1(SongFileInfo *info);
char *fix_string(char *s);
char *add_karaoke_title(char *title, char *line);
