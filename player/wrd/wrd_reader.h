// The WRD script reader: finds the script that goes with a song and turns
// its lyric and command lines into ME_WRD events of the song's event list,
// timed by bars and steps, with MIMPI's parsing quirks to a settable level.
#pragma once
#include <map>
#include <vector>

#include "player/common/midi_event.h"
#include "streams/input_file.h"
#include "support/string_table.h"

// 1 when a script was opened and read for the song, else 0.
int import_wrd_file(char *fn);

// Reads an open script into the song's event list (import_wrd_file
// without the options and the search).
void read_wrd_script(InputFile *tf);

// Reader options: set by -WR (wrd_read_opts) and applied on the first read.
extern StringTable wrd_read_opts;
extern int mimpi_bug_emulation_level;
extern char *default_wrd_file1;  // f=: a script when the song has none
extern char *default_wrd_file2;  // F=: the script for every song

// The song's script: the name with its extension replaced by "WRD" (an
// upper-case extension) or "wrd"; NULL for a name without a '.'.
InputFile *open_wrd_file(char *fn);

// Tokens of wrd_nexttok.
enum {
    WRD_TOKEN_TEXT = 1,     // a lyric line; wrd_tokval is its text
    WRD_TOKEN_LINE_END,     // the end of a command line
    WRD_TOKEN_END_OF_FILE,  // the byte 0x1A
    WRD_TOKEN_COMMAND,      // '@' command: wrd_tokval[0] the code, then its argument text
    WRD_TOKEN_EXTENSION,    // '^' command, likewise
};
// A token's text: byte 0 and up to 254 bytes more, NUL-terminated.
constexpr int WRD_TOKVAL_SIZE = 256;
constexpr int WRD_LINE_READ = 255;  // tf_gets size: at most 254 bytes a line

// The reader's state: the line being read and the last token, the script's
// version, the tick of the last event, the line-join emulation's status,
// the step saved by @WMODE, and whether the -WR options were applied (on
// the first read only).  wrd_readinit starts it afresh for each script.
struct WrdReader {
    char linebuf[WRD_LINE_READ + 1] = {};  // one more for a MIMPI line join
    int linepos = 0;
    bool have_line = false, eof_pending = false;
    int lineno = 0;  // line of the last token
    int wrd_tok = 0;
    char wrd_tokval[WRD_TOKVAL_SIZE] = {};
    int version = -1;  // the script's @STARTUP version, -1 until known
    int32 last_event_time = 0;
    int wrd_bugstatus = 0;
    int32 wrd_wmode_prev_step = 0;  // for MIMPI's step rule (0: none)
    bool opts_applied = false;
};
extern WrdReader wrd_reader;
// The reader as the program starts: the options are applied again on the
// next read.
void wrd_reader_reset(void);
void wrd_readinit(void);
// 0 at the end of data, else 1 with wrd_tok and wrd_tokval set.
int wrd_nexttok(InputFile *tf);

// The position of a script in the song, in song ticks.
struct WrdDelayedCommand {
    int code, value;
};
struct WrdStepTracker {
    int32 tick = 0, song_end = 0;
    int32 text_step = 0;
    int32 bar = 0, step = 0, barlen = 0;
    std::vector<MidiEvent> timesig;  // the song's, then the last again at tick 0x7FFFFFFF
    int timeidx = 0;
    int32 timebase = 0;
    int32 offset = 0;
    int32 wmode[2] = {0, 0};
    // By due tick (fixed while the tick moves), equal ticks as queued.
    std::multimap<int32, WrdDelayedCommand> delayed;
};

// Sets up the tracker for the song in the event list: timebase, time
// signatures, song end.
void wrdstep_setup(WrdStepTracker *wt, int32 timebase);
void wrdstep_inc(WrdStepTracker *wt, int32 n);
void wrdstep_nextbar(WrdStepTracker *wt);
void wrdstep_prevbar(WrdStepTracker *wt);
void wrdstep_setstep(WrdStepTracker *wt, int32 s);
void wrdstep_wait(WrdStepTracker *wt, int32 bar, int32 step);
void wrdstep_rest(WrdStepTracker *wt, int32 bars, int32 step);
// Next bar count times, but stopping once the tick is at least until.
void wrdstep_forward_bars(WrdStepTracker *wt, int64 count, int32 until);
void wrd_delay_cmd(WrdStepTracker *wt, int32 delay, int code, int value);

// Events at the tracker's tick, with MIMPI's rule that no event goes
// before the latest one.
void wrd_add_event(WrdStepTracker *wt, int code, int value);
void wrd_add_text_event(WrdStepTracker *wt, int code, const char *text, int length);
void wrd_add_lyric(WrdStepTracker *wt, const char *text, int length);
// "WRD: Try to emulate bug of MIMPI at line %d".
void wrd_mimpi_warning(void);
