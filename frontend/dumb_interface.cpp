/*
 * Prints messages, song name, times and lyrics as plain text on one stream that ctl_open picks;
 * standard error stands in while the interface is closed. The engine reaches it through the
 * function table at the end. ctl_event sends the name and total time through cmsg, so the
 * verbosity filter applies to them, and writes the clock and lyrics straight to the stream.
 */
#include "frontend/dumb_interface.h"

#include <cstdarg>
#include <cstdio>

#include "player/common/engine_options.h"
#include "player/song/event_list.h"
#include "player/common/midi_event.h"

int dumb_pass_playing_list(int number_of_files, char *list_of_files[]);

int32 dumb_error_count = 0;
static FILE *outfp = nullptr;
static int32 prev_secs = -1;

// When the audio itself goes to standard output, the lines move to standard error to stay out of
// the sound data.
static int ctl_open(int, int using_stdout) {
    outfp = using_stdout ? stderr : stdout;
    dumb_control_mode.opened = 1;
    return 0;
}

static void ctl_close(void) {
    if (outfp) fflush(outfp);
    dumb_control_mode.opened = 0;
}

static int ctl_read(int32 *) { return CMD_NONE; }

static int cmsg(int type, int verbosity_level, const char *fmt, ...) {
    // Filtered messages return before the count below, so a warning hidden by the verbosity adds
    // nothing to dumb_error_count; errors and fatal errors are not filtered.
    if ((type == MSG_INFO || type == MSG_WARNING || type == MSG_TEXT) &&
        verbosity_level > dumb_control_mode.verbosity)
        return 0;
    if (type == MSG_WARNING || type == MSG_ERROR || type == MSG_FATAL) dumb_error_count++;
    FILE *fp = dumb_control_mode.opened ? outfp : stderr;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(fp, fmt, ap);
    va_end(ap);
    fputc('\n', fp);
    if (dumb_control_mode.opened) fflush(fp);
    return 0;
}

static FILE *text_out(void) { return dumb_control_mode.opened ? outfp : stderr; }

// The first byte of the string is the event type and the text follows it. The karaoke text
// "/Hello" starts a new line and prints "Hello"; "@TSong" prints "Title: Song".
static void ctl_lyric(int32 id) {
    char *lyric = event2string(id);
    if (lyric == nullptr || lyric[0] == '\0') return;
    FILE *fp = text_out();
    int type = static_cast<unsigned char>(lyric[0]);
    const char *t = lyric + 1;
    if (type == ME_KARAOKE_LYRIC) {
        if (t[0] == '/' || t[0] == '\\') {
            fprintf(fp, "\n%s", t + 1);
            fflush(fp);
        } else if (t[0] == '@') {
            if (t[1] == 'L')
                fprintf(fp, "\nLanguage: %s\n", t + 2);
            else if (t[1] == 'T')
                fprintf(fp, "Title: %s\n", t + 2);
            else
                fprintf(fp, "%s\n", t);
        } else {
            fputs(t, fp);
            fflush(fp);
        }
        return;
    }
    if (type == ME_CHORUS_TEXT || type == ME_INSERT_TEXT) fputc('\r', fp);
    fputs(t, fp);
}

static void ctl_event(ControlEvent *e) {
    switch (e->type) {
    case EV_FILE_NAME:
        if (dumb_control_mode.verbosity >= 0 || dumb_control_mode.trace_playing)
            dumb_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "Playing %s", reinterpret_cast<char *>(e->v1));
        break;
    case EV_TOTAL_TIME:
        if (dumb_control_mode.trace_playing) {
            int32 rate = output_rate();
            // The event carries samples: 5512500 at a rate of 44100 gives 125 seconds, shown as 2
            // min 05 s.
            int32 secs = static_cast<int32>(e->v1 / rate);
            dumb_control_mode.cmsg(MSG_INFO, LEVEL_NORMAL, "Total playing time: %3d min %02d s", secs / 60,
                                   secs % 60);
        }
        break;
    case EV_CURRENT_TIME:
        if (dumb_control_mode.trace_playing) {
            int32 secs = static_cast<int32>(e->v1);
            // Several events can fall in one second, so the clock is redrawn only when the second
            // changes.
            if (secs != prev_secs) {
                prev_secs = secs;
                FILE *fp = text_out();
                fprintf(fp, "\r%3d:%02d", secs / 60, secs % 60);
                fflush(fp);
            }
        }
        break;
    case EV_LYRIC:
        ctl_lyric(static_cast<int32>(e->v1));
        break;
    default:
        break;
    }
}

ControlMode dumb_control_mode = {
    "dumb interface", 'd', 1, 0, 0, 0, ctl_open, ctl_close, dumb_pass_playing_list, ctl_read, cmsg, ctl_event,
};

ControlMode *interface_d_loader(void) { return &dumb_control_mode; }
