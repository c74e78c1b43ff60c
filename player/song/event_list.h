// The tick-ordered event list every song reader fills, the song's string
// events, and what is kept about each song file for the whole run.
#pragma once
#include <string>

#include "player/common/midi_event.h"
#include "streams/url.h"
#include "streams/input_file.h"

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
extern int32 readmidi_wrd_mode;  // 1 when a WRD script was read for the song

// Reading context of the SMF and WRD readers, reset per track.
struct ChorusStatus {
    int32 status;      // 1 once chorus text has started
    uint8 text[42];    // 18 bytes of address 40 01 10, then 8 triples of 40 01 38..3F
};
extern int32 current_read_track;
extern int32 karaoke_format;  // 0 none, 1 marker seen, 2 lyric track, 3 passed
extern ChorusStatus chorus_status;
extern int32 midi_port_number;

// The song's texts after reading: entry = type byte, text, NUL.
extern char **string_event_table;
extern int32 string_event_table_size;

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

// The list in its order (head first, by time, equal times as added), for
// the song loader and grooming; valid until the next event is added.
MidiEvent *readmidi_event_array(int32 *count);
int32 readmidi_event_count(void);
// Flattens the string store into string_event_table (nothing when empty).
void readmidi_make_string_table(void);
// Drops the string array and the store (a failed read).
void readmidi_free_strings(void);

SongFileInfo *get_midi_file_info(char *filename, int32 newp);
SongFileInfo *new_midi_file_info(char *filename);
// Forgets every song's record (the player keeps them for the whole run; a
// caller that reads unrelated songs under one name starts each afresh).
void free_all_midi_file_info(void);
InputFile *open_midi_file(char *name, int32 decompress, int32 noise_mode);
int32 check_midi_file(char *filename);
char *get_midi_title(char *filename);
char *get_midi_title1(SongFileInfo *info);
int32 midi_file_save_as(char *in_name, char *out_name);
void url_make_file_data(UrlStream *url, SongFileInfo *info);
int check_need_cache(UrlStream *url, char *name);
char *fix_string(char *s);
char *add_karaoke_title(char *title, char *line);
// A text in the output text code (room for 6 bytes a character).
std::string readmidi_convert_text(const std::string &raw);
