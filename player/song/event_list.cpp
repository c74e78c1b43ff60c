// Stand-in until the event list is built: file records and opening only.
#include "player/song/event_list.h"

#include <cstring>

#include "player/synth/playmidi.h"
#include "support/memory.h"

SongFileInfo *current_file_info = nullptr;
int32 readmidi_error_flag = 0;
static SongFileInfo *midi_file_info = nullptr;

SongFileInfo *new_midi_file_info(char *filename) {
    auto *p = static_cast<SongFileInfo *>(safe_malloc(sizeof(SongFileInfo)));
    memset(p, 0, sizeof *p);
    p->path = filename ? safe_strdup(filename) : nullptr;
    p->header_end = p->smf_format = p->track_count = -1;
    p->ticks_per_quarter = p->timesig_num = p->timesig_den = -1;
    p->drum_channels = default_drumchannels;
    p->drum_mask = default_drumchannel_mask;
    p->total_samples = p->highest_channel = -1;
    p->next = midi_file_info;
    midi_file_info = p;
    return p;
}

SongFileInfo *get_midi_file_info(char *filename, int32 newp) {
    for (SongFileInfo *p = midi_file_info; p; p = p->next)
        if (p->path && strcmp(p->path, filename) == 0) return p;
    return newp ? new_midi_file_info(filename) : nullptr;
}

InputFile *open_midi_file(char *name, int32 decompress, int32 noise_mode) {
    return open_file(name, decompress, noise_mode);
}

char *event2string(int32 id) { return id == 0 ? const_cast<char *>("") : nullptr; }
