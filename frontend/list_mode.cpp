// The list device takes the engine's events instead of audio (MODE_MIDI):
// the song loop hands every event to acntl, the device keeps the first time
// and the number of note-ons of every bank/program and drum-set/note cell,
// and prints them at the end of the song, banks and programs in order.
#include "frontend/list_mode.h"

#include <cstdio>
#include <cstring>

#include "player/common/engine_options.h"
#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"

// A start time of -1 marks a cell no note has used, since 0 is a valid time. Rows are banks;
// columns are programs or drum notes.
static int32 tonebank_start_time[128][128], drumset_start_time[128][128];
static int32 tonebank_counter[128][128], drumset_counter[128][128];
// Holds the result of list_time_str: each call overwrites the previous text, so a caller must use
// or copy it before asking for another.
static char buff[32];

static int open_output(void) {
    list_play_mode.fd = 0;
    return 0;
}

static void close_output(void) { list_play_mode.fd = -1; }

static void clear_channels(void) { memset(channel, 0, sizeof channel); }

// Runs at play start, so counts from the previous song do not leak into the next list.
static void start_list_a(void) {
    for (int i = 0; i < 128; i++)
        for (int j = 0; j < 128; j++) tonebank_start_time[i][j] = drumset_start_time[i][j] = -1;
    memset(tonebank_counter, 0, sizeof tonebank_counter);
    memset(drumset_counter, 0, sizeof drumset_counter);
    clear_channels();
    change_system_mode(0);
}

static void count_note(int32 (&start)[128][128], int32 (&counter)[128][128], int row, int col, int32 time) {
    // A bank or program outside the tables (a default instrument's program
    // -1, say) has no cell to count in.
    if (row < 0 || row > 127 || col < 0 || col > 127) return;
    if (start[row][col] == -1) start[row][col] = time;
    counter[row][col]++;
}

static int do_event(const MidiEvent *ev) {
    // The mask keeps the index within 32 channels: 33 would use entry 1.
    int ch = ev->channel & 31;
    ChannelState *cp = &channel[ch];
    switch (ev->type) {
    case ME_NOTEON:
        // In MIDI a note-on with velocity 0 acts as a note-off, so it is not counted.
        if (ev->b == 0) break;
        if (is_drum_channel(ch))
            count_note(drumset_start_time, drumset_counter, cp->bank, ev->a, ev->time);
        else
            count_note(tonebank_start_time, tonebank_counter, cp->bank, cp->program, ev->time);
        break;
    case ME_PROGRAM: midi_program_change(ch, ev->a); break;
    case ME_TONE_BANK_MSB: cp->bank_msb = static_cast<int8>(ev->a); break;
    case ME_TONE_BANK_LSB: cp->bank_lsb = static_cast<int8>(ev->a); break;
    case ME_RESET:
        change_system_mode(ev->a);
        clear_channels();
        break;
    // This value goes back through acntl, which is how the caller learns that the song is over.
    case ME_EOT: return CMD_SONG_END;
    default: break;
    }
    return 0;
}

const char *list_time_str(int32 samples) {
    int32 rate = output_rate();
    // Adding 0.5 before the cast rounds to the nearest second: 2000000 samples at 32000 are 62.5
    // seconds, which become 63 and print as 1:03.
    int32 secs = static_cast<int32>(static_cast<double>(samples) / rate + 0.5);
    snprintf(buff, sizeof buff, "%d:%02d", secs / 60, secs % 60);
    return buff;
}

static void print_table(const char *kind, int32 (&start)[128][128], int32 (&counter)[128][128]) {
    for (int i = 0; i < 128; i++)
        for (int j = 0; j < 128; j++)
            if (start[i][j] != -1)
                ctl->cmsg(MSG_TEXT, LEVEL_NORMAL, "%s %d %d (start at %s, %d times note on)", kind, i, j,
                          list_time_str(start[i][j]), counter[i][j]);
}

static void end_list_a(void) {
    // Without a file record or a path the heading shows "-".
    const char *name = current_file_info && current_file_info->path ? current_file_info->path : "-";
    ctl->cmsg(MSG_TEXT, LEVEL_NORMAL, "==== %s ====", name);
    print_table("Tonebank", tonebank_start_time, tonebank_counter);
    print_table("Drumset", drumset_start_time, drumset_counter);
}

// A MIDI request without an event is accepted and ignored. Discard has nothing to drop, because
// do_event counts each note at once and queues none. Unknown requests get -1.
static int acntl(int request, void *arg) {
    switch (request) {
    case OUT_REQ_MIDI: return arg ? do_event(static_cast<const MidiEvent *>(arg)) : 0;
    case OUT_REQ_DISCARD: return 0;
    case OUT_REQ_PLAY_START: start_list_a(); return 0;
    case OUT_REQ_PLAY_END: end_list_a(); return 0;
    default: return -1;
    }
}

PlayMode list_play_mode = {32000, 0, MODE_MIDI, -1, {0, 0, 0, 0, 0}, "List MIDI event", 'l', "-",
                           open_output, close_output, nullptr, acntl};
