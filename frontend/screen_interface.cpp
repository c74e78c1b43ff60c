// The full-screen interface.  It draws on the text screen of platform/screen
// and reads one key at a time without waiting; its list player is the
// engine's.  The layout is fixed when it opens: the short one (file, times,
// master volume, then messages, titles and lyrics from row 6 down) or, when
// tracing, the trace one with a lyric/instrument line on row 2 and a row per
// channel from row 8.  After every change the cursor is parked at the top
// left, which is this screen's refresh.
#include "frontend/screen_interface.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/screen_text.h"
#include "frontend/version.h"
#include "platform/screen.h"
#include "player/common/engine_options.h"
#include "player/output/display_trace.h"
#include "player/song/event_list.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "support/timing.h"

// Turns engine events and messages into drawing at fixed screen positions. ctl_open must run
// first: it chooses the layout, sizes the line buffers and resets the row counters that the
// drawing code shares. ctl_event then sends channel changes to the draw_ functions and lyrics
// through ctl_lyric to display_lyric, while ctl_read turns keys into commands. In the trace
// layout, lyrics and scrolling instrument names take turns in one buffer, with indicator_mode
// telling which of them holds it. While the screen is closed, cmsg writes to standard error and
// ctl_event does nothing.
int dumb_pass_playing_list(int number_of_files, char *list_of_files[]);

static void sleep_seconds(double seconds) { lrk::usleep(static_cast<unsigned long>(seconds * 1000000)); }
// Waits and time readings in this interface go through these two pointers, so both can be replaced
// together.
void (*slang_sleep)(double seconds) = sleep_seconds;
double (*slang_clock)(void) = get_current_calender_time;

namespace {
constexpr int ATTR_NORMAL = 7, ATTR_BRIGHT = 0x0F, ATTR_REVERSE = 0x70;
constexpr int AREA_TOP = 6;  // first row of messages, titles and lyrics
constexpr int CHANNEL_TOP = 8;

int32 screen_width, screen_height;
bool trace_layout;
int ctl_helpmode = 0;
int msg_row = 0, title_row = AREA_TOP, lyric_row = AREA_TOP;
int indicator_width = 78;
std::vector<char> comment_indicator_buffer, current_indicator_message;
// Points at the next character of current_indicator_message to scroll in; null or at the
// terminator means a new name is needed. It must be cleared whenever that buffer is reassigned, as
// ctl_open does.
const char *indicator_msgptr = nullptr;
int indicator_mode = 0;  // 0 instrument names, 1 lyric
// Set when a line has ended: the next piece of lyric then starts on an empty line instead of being
// appended.
int crflag = 0;
double indicator_last_update = 0;
int last_voices = -1;
// With -1 the search for a name starts at channel 0, and no real program is mistaken for the last
// one shown.
int indicator_chan = -1, indicator_last_prog = -1;
// The messages shown since the last song began: closing the screen wipes
// them, so they go to standard error once the terminal is back.
std::vector<std::string> song_messages;

// What the instrument line shows of a channel.  The name is copied: a
// module's sample names go away with the song.
struct InstrComment {
    int32 prog = -1;
    // How often the name has been shown; a name not shown yet gets its turn even without a recent
    // note.
    int32 disp_cnt = 0;
    double last_note_on = 0;
    std::string comm;
};
InstrComment instr_comment[MAX_CHANNELS];

void park(void) { v_gotoxy(0, 0); }

void bright_printf(const char *fmt, int value) {
    v_attrib(ATTR_BRIGHT);
    v_printf(fmt, value);
    v_attrib(ATTR_NORMAL);
}

// Both rows are inclusive. Rows below the screen are skipped and from > to clears nothing, so
// callers need not check either.
void clear_rows(int from, int to) {
    for (int y = from; y <= to && y < screen_height; y++) {
        v_gotoxy(0, y);
        v_clreol();
    }
}

void draw_head(void) {
    v_gotoxy(0, 0);
    v_printf("Larkspin++ v%s", larkspin_version);
    v_gotoxy(screen_width - 45, 0);
    v_printf("%45s", "(C) the Larkspin developers");
    v_gotoxy(0, 1);
    v_puts("Press 'h' for help with keys, or 'q' to quit.");
}

void draw_rule(int y, char c) {
    v_gotoxy(0, y);
    for (int x = 0; x < screen_width; x++) v_putc(c);
}

// Help takes the place of the two head rows. Each row is cleared with the normal attribute before
// the text is written reversed, so the bar ends with the text.
void toggle_help(void) {
    ctl_helpmode = !ctl_helpmode;
    if (ctl_helpmode) {
        static const char *const rows[2] = {"V=Louder    b=Skip back      n=Next file      r=Restart file",
                                            "v=Softer    f=Skip forward   p=Previous file  q=Quit program"};
        for (int y = 0; y < 2; y++) {
            v_gotoxy(0, y);
            v_clreol();
            v_attrib(ATTR_REVERSE);
            v_puts(rows[y]);
            v_attrib(ATTR_NORMAL);
        }
    } else {
        clear_rows(0, 1);
        draw_head();
    }
    park();
}

// --- Channel rows -----------------------------------------------------------

bool channel_row(int ch) { return trace_layout && ch >= 0 && ch < 16; }

void draw_program(int ch, int value) {
    v_gotoxy(screen_width - 20, CHANNEL_TOP + ch);
    // A special sample number replaces the program and is shown as it is; progbase is added only
    // to ordinary program numbers.
    int shown = channel[ch].special_sample ? channel[ch].special_sample : value + progbase;
    if (is_drum_channel(ch))
        bright_printf("%03d", shown);
    else
        v_printf("%03d", shown);
}

void draw_level(int ch, int column, int value) {
    v_gotoxy(column, CHANNEL_TOP + ch);
    // Shown as a percentage of 127: 127 gives 100 and 64 gives 50.
    v_printf("%3d", value * 100 / 127);
}

// Every form fills three columns, so it fully covers the previous one. Values near the ends and
// the middle show a letter, a negative one shows blanks, and the rest show the distance from 64 in
// percent: 32 gives -50 and 100 gives +56.
void draw_panning(int ch, int pan) {
    v_gotoxy(screen_width - 8, CHANNEL_TOP + ch);
    if (pan < 0)
        v_puts("   ");
    else if (pan <= 4)
        v_puts(" L ");
    else if (pan >= 124)
        v_puts(" R ");
    else if (pan >= 61 && pan <= 67)
        v_puts(" C ");
    else {
        int v = (pan - 64) * 100 / 64;
        v_putc(v < 0 ? '-' : '+');
        v_printf("%02d", v < 0 ? -v : v);
    }
}

void draw_sustain(int ch, int on) {
    v_gotoxy(screen_width - 4, CHANNEL_TOP + ch);
    v_putc(on ? 'S' : ' ');
}

// -1 is not a bend but the mark for active modulation; 0x2000 is the centre and shows a blank.
void draw_bend(int ch, int bend) {
    v_gotoxy(screen_width - 2, CHANNEL_TOP + ch);
    v_putc(bend == -1 ? '=' : bend > 0x2000 ? '+' : bend < 0x2000 ? '-' : ' ');
}

void draw_note(int status, int ch, int note, int vel) {
    // Notes wrap around the available columns: at 80 columns there are 56, so note 60 lands in
    // column 3 + 4 = 7. The divisor is positive because the trace layout needs more than 24
    // columns. The velocity becomes one digit: 64 gives 5 and 127 gives 9.
    v_gotoxy(3 + note % (screen_width - 24), CHANNEL_TOP + ch);
    char digit = static_cast<char>('0' + vel * 10 / 128);
    switch (status) {
    // A free voice puts back the dot that redraw_channels laid down as background.
    case VOICE_FREE: v_putc('.'); break;
    case VOICE_ON:
        v_attrib(ATTR_BRIGHT);
        v_putc(digit);
        v_attrib(ATTR_NORMAL);
        break;
    case VOICE_SUSTAINED:
    case VOICE_OFF: v_putc(digit); break;
    case VOICE_DIE: v_putc(','); break;
    default: break;
    }
}

void redraw_channels(void) {
    for (int ch = 0; ch < 16; ch++) {
        v_gotoxy(3, CHANNEL_TOP + ch);
        for (int i = 0; i < screen_width - 24; i++) v_putc('.');
        ChannelState *cp = &channel[ch];
        draw_program(ch, is_drum_channel(ch) ? cp->bank : cp->program);
        draw_level(ch, screen_width - 16, cp->volume);
        draw_level(ch, screen_width - 12, cp->expression);
        draw_panning(ch, cp->panning);
        draw_sustain(ch, cp->sustain);
        // The modulation mark shows only while the bend is centred; an actual bend takes
        // precedence.
        draw_bend(ch, cp->pitchbend == 0x2000 && cp->modulation_wheel > 0 ? -1 : cp->pitchbend);
    }
}

// --- Lyric and instrument line ----------------------------------------------

char *line(void) { return comment_indicator_buffer.data(); }

// Gives the line back to the instrument names: blanks to scroll over, and names read afresh from
// the channels. disp_cnt is kept, so names already shown wait for a new note before they appear
// again.
void reset_indicator(void) {
    const int w = indicator_width;
    memset(line(), ' ', static_cast<size_t>(w - 1));
    line()[w - 1] = '\0';
    indicator_mode = 0;
    indicator_msgptr = nullptr;
    for (int ch = 0; ch < MAX_CHANNELS; ch++) {
        instr_comment[ch].last_note_on = 0;
        instr_comment[ch].prog = channel[ch].program;
        instr_comment[ch].comm = channel_instrum_name(ch);
    }
}

// Song text (titles, lyrics, messages) in the screen's character set.
void put_song_text(const char *text) { v_puts(screen_text(text).c_str()); }

void draw_line(void) {
    v_gotoxy(0, lyric_row);
    put_song_text(line());
    park();
}

// Adds a piece of lyric to the line; sep is put between it and what is
// there already (0: nothing).  The newest words are kept when it is full.
void display_lyric(const char *text, int sep) {
    const int w = indicator_width;
    char *buf = line();
    // Taking the line over from the instrument names, or following a line end, starts with an
    // empty buffer.
    if (indicator_mode != 1 || crflag) {
        buf[0] = '\0';
        clear_rows(lyric_row, lyric_row);
        indicator_mode = 1;
        crflag = 0;
    }
    const double now = slang_clock();
    // An empty piece draws nothing but renews the time, which keeps the instrument names off the
    // line for longer.
    if (text[0] == '\0') {
        indicator_last_update = now;
        return;
    }
    if (text[0] == '\n') {
        if (!trace_layout) {
            crflag = 1;
            // A new row below the last one starts the lyric area again
            // instead of landing on the head through an ignored move.
            if (lyric_row + 1 < screen_height) {
                lyric_row++;
            } else {
                clear_rows(title_row + 1, screen_height - 1);
                lyric_row = title_row + 1;
            }
            indicator_last_update = now;
            return;
        }
        // The trace layout has a single lyric row, so a line break becomes a visible separator.
        text = " / ";
    }
    // A carriage return starts the lyrics over. The short layout also wipes the rows used so far
    // and goes back to the first one below the title.
    if (strchr(text, '\r')) {
        crflag = 1;
        if (!trace_layout) {
            clear_rows(title_row + 1, lyric_row);
            lyric_row = title_row + 1;
        }
        if (strcmp(text, "\r") == 0) {
            indicator_last_update = now;
            return;
        }
    }
    size_t len = strlen(text);
    // Blanks at the end of the line and of the piece are dropped so that the separator alone
    // stands between words. A piece of nothing but blanks then only renews the time.
    if (sep) {
        size_t b = strlen(buf);
        while (b > 0 && buf[b - 1] == ' ') buf[--b] = '\0';
        while (len > 0 && text[len - 1] == ' ') len--;
        if (len == 0) {
            indicator_last_update = now;
            return;
        }
    }
    const size_t W = static_cast<size_t>(w), B = strlen(buf);
    std::string piece(text, len);
    // W counts the terminator. A piece this long leaves no room for older words, so it replaces
    // the line and is cut to W - 1 characters.
    if (len >= W - 2) {
        snprintf(buf, W, "%.*s", static_cast<int>(W - 1), piece.c_str());
    } else if (B == 0) {
        snprintf(buf, W, "%s", piece.c_str());
    } else if (B + len + 2 < W) {
        std::string s(buf);
        if (sep) s += static_cast<char>(sep);
        s += piece;
        snprintf(buf, W, "%s", s.c_str());
    } else {
        const char *rest = buf;
        // Drops words from the front until the rest and the new piece fit. rest moves past a run
        // of blanks each time, so the loop ends either with a fit or when no blank is left and the
        // piece stands alone.
        for (;;) {
            const char *p = strchr(rest, ' ');
            if (p == nullptr) {
                clear_rows(lyric_row, lyric_row);
                snprintf(buf, W, "%s", piece.c_str());
                break;
            }
            while (*p == ' ') p++;
            rest = p;
            const size_t r = strlen(rest);
            if (r + len <= W - 2) {
                // Blanks in front push the newest text to the right edge. With W = 78, 30 old
                // characters, a piece of 10 and a separator, total is 77 and the padding 36. The
                // test above keeps the padding from going below zero.
                const size_t total = W - 2 + (sep ? 1 : 0);
                std::string s(total - r - len - (sep ? 1 : 0), ' ');
                s += rest;
                if (sep) s += static_cast<char>(sep);
                s += piece;
                snprintf(buf, W, "%s", s.c_str());
                break;
            }
        }
    }
    draw_line();
    indicator_last_update = now;
}

void title_line(const char *title) {
    // Titles past the bottom start the area again rather than land on the head.
    if (title_row >= screen_height) {
        clear_rows(AREA_TOP, screen_height - 1);
        title_row = AREA_TOP;
    }
    v_gotoxy(0, title_row);
    v_puts("Title:");
    v_gotoxy(7, title_row);
    v_attrib(ATTR_BRIGHT);
    put_song_text(title);
    v_attrib(ATTR_NORMAL);
    // The next title goes directly below this one, while lyrics leave a row free: a title on row 6
    // puts them on row 8.
    title_row++;
    lyric_row = title_row + 1;
    park();
}

void ctl_lyric(int32 id) {
    // The first byte of the string is the event type and the text starts after it, so an empty
    // string has no type to read.
    const char *lyric = event2string(id);
    if (lyric == nullptr || lyric[0] == '\0') return;
    const int type = static_cast<unsigned char>(lyric[0]);
    const char *t = lyric + 1;
    if (type == ME_KARAOKE_LYRIC) {
        if (t[0] == '/') {
            display_lyric("\n", 0);
            display_lyric(t + 1, 0);
        } else if (t[0] == '\\') {
            display_lyric("\r", 0);
            display_lyric(t + 1, 0);
        } else if (t[0] == '@' && t[1] == 'T') {
            if (trace_layout) {
                display_lyric("\n", 0);
                display_lyric(t + 2, ' ');
            } else {
                title_line(t + 2);
            }
        } else if (t[0] == '@' && t[1] == 'L') {
            if (!trace_layout) {
                clear_rows(AREA_TOP, screen_height - 1);
                park();
            }
        } else {
            display_lyric(t, 0);
        }
        return;
    }
    // Chorus and inserted text start over instead of continuing the current line.
    if (type == ME_CHORUS_TEXT || type == ME_INSERT_TEXT) display_lyric("\r", ' ');
    display_lyric(t, ' ');
}

// Takes the next channel worth naming on the instrument line.
bool next_indicator_message(double now) {
    // The search starts after the channel shown last, which gives each channel its turn. It passes
    // over channels without a name and those with the program just shown.
    for (int i = 1; i <= MAX_CHANNELS; i++) {
        const int c = (indicator_chan + i + MAX_CHANNELS) % MAX_CHANNELS;
        InstrComment &ic = instr_comment[c];
        if (ic.comm.empty() || ic.prog == indicator_last_prog) continue;
        // A name shown before returns only if its channel has started a note within the last five
        // seconds.
        const bool recent = ic.last_note_on > 0 && now - ic.last_note_on < 5.0;
        if (!recent && ic.disp_cnt > 0) continue;
        indicator_chan = c;
        indicator_last_prog = ic.prog;
        ic.disp_cnt++;
        // The trailing blanks separate this name from the next as they scroll; an overlong name is
        // cut to the buffer.
        snprintf(current_indicator_message.data(), current_indicator_message.size(), "%03d:%s   ",
                 ic.prog + progbase, ic.comm.c_str());
        indicator_msgptr = current_indicator_message.data();
        return true;
    }
    return false;
}

// Runs from the trace loop hook and moves the line by at most one character per call.
void update_indicator(void) {
    if (!slang_control_mode.opened || !trace_layout) return;
    const double now = slang_clock();
    if (indicator_mode != 0) {
        // Lyrics keep the line until ten seconds pass without a new piece.
        if (now - indicator_last_update < 10.0) return;
        reset_indicator();
    }
    // One step every 0.2 seconds scrolls five columns a second, however often the hook runs.
    if (now - indicator_last_update < 0.2) return;
    indicator_last_update = now;
    // A new name is fetched only when the current one is used up; if none qualifies, the line
    // stands still.
    if ((indicator_msgptr == nullptr || *indicator_msgptr == '\0') && !next_indicator_message(now)) return;
    const int w = indicator_width;
    char *buf = line();
    // Characters 1 to w - 2 move one place left, the new one takes w - 2, and the terminator goes
    // back to w - 1.
    memmove(buf, buf + 1, static_cast<size_t>(w - 2));
    buf[w - 2] = *indicator_msgptr++;
    buf[w - 1] = '\0';
    draw_line();
}

// --- Operations of the record -----------------------------------------------

int ctl_open(int, int) {
    if (v_init() != 0) {
        // errno is saved at once because later library calls may change it.
        int e = errno;
        fprintf(stderr, "%s: no terminal to draw on (/dev/tty: %s)\n", slang_control_mode.id_name, strerror(e));
        return -1;
    }
    int w = 0, h = 0;
    v_dimen(&w, &h);
    screen_width = w;
    screen_height = h;
    // Too narrow for the note columns: the short layout serves.
    trace_layout = slang_control_mode.trace_playing && screen_width > 24;
    slang_control_mode.opened = 1;
    // The rows start where a fresh program has them, however often opened.
    ctl_helpmode = 0;
    last_voices = -1;
    msg_row = 0;
    title_row = lyric_row = AREA_TOP;
    song_messages.clear();
    indicator_width = 78;
    v_attrib(ATTR_NORMAL);
    v_clear();
    draw_head();
    v_gotoxy(0, 3);
    v_puts("File:");
    v_gotoxy(0, 4);
    v_puts("Time:");
    v_gotoxy(13, 4);
    v_putc('/');
    if (trace_layout) {
        v_gotoxy(40, 4);
        v_printf("Voices:    / %d", voices);
    }
    v_gotoxy(screen_width - 20, 4);
    v_puts("Master volume:");
    draw_rule(5, '_');
    if (trace_layout) {
        v_gotoxy(0, 6);
        v_puts("Ch");
        v_gotoxy(screen_width - 20, 6);
        v_puts("Prg Vol Exp Pan S B");
        draw_rule(7, '-');
        for (int ch = 0; ch < 16; ch++) {
            v_gotoxy(0, CHANNEL_TOP + ch);
            v_printf("%02d", ch + 1);
        }
        set_trace_loop_hook(update_indicator);
        indicator_width = screen_width - 2 < 40 ? 40 : screen_width - 2;
        lyric_row = 2;
    } else {
        // Only the short layout lists messages in rows; the trace layout shows them briefly on row
        // 2.
        msg_row = AREA_TOP;
    }
    // The buffers are sized only now, after the layout has settled indicator_width. Reassigning
    // them may move their storage, so the old message pointer is dropped.
    comment_indicator_buffer.assign(static_cast<size_t>(indicator_width), '\0');
    current_indicator_message.assign(static_cast<size_t>(indicator_width), '\0');
    indicator_msgptr = nullptr;
    indicator_mode = 0;
    crflag = 0;
    if (trace_layout) {
        // The instrument line scrolls over blanks.
        memset(line(), ' ', static_cast<size_t>(indicator_width - 1));
        for (auto &ic : instr_comment) ic = InstrComment();
        indicator_chan = indicator_last_prog = -1;
    }
    park();
    return 0;
}

void ctl_close(void) {
    if (slang_control_mode.opened) {
        v_attrib(ATTR_NORMAL);
        v_gotoxy(0, screen_height - 1);
        v_clear();
        slang_control_mode.opened = 0;
        // The hook is removed before the terminal is given back, so the trace loop no longer calls
        // into this screen.
        if (trace_layout) set_trace_loop_hook(nullptr);
        v_close();
        for (const std::string &m : song_messages) fprintf(stderr, "%s\n", m.c_str());
        song_messages.clear();
        return;
    }
    v_close();
}

// *valp is written only for volume and seek commands. A seek passes the device's rate, which is
// one second in samples.
int ctl_read(int32 *valp) {
    const int c = _read_kbd(0, 0, 0);
    if (c < 0) return CMD_NONE;
    switch (c) {
    case 'h':
    case '?': toggle_help(); return CMD_NONE;
    case 'V': *valp = 10; return CMD_VOLUME;
    case 'v': *valp = -10; return CMD_VOLUME;
    case 'q': return CMD_QUIT;
    case 'n': return CMD_NEXT;
    case 'p': return CMD_PREV_FILE;
    case 'r': return CMD_RESTART;
    case 'f': *valp = play_mode->rate; return CMD_FORWARD;
    case 'b': *valp = play_mode->rate; return CMD_BACK;
    case 's': return CMD_PAUSE_TOGGLE;
    default: return CMD_NONE;
    }
}

int cmsg(int type, int verbosity_level, const char *fmt, ...) {
    // Verbosity filters only information, warnings and plain text; other types, errors among them,
    // get through at any level.
    if ((type == MSG_INFO || type == MSG_WARNING || type == MSG_TEXT) &&
        verbosity_level > slang_control_mode.verbosity)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    if (!slang_control_mode.opened) {
        vfprintf(stderr, fmt, ap);
        va_end(ap);
        fputc('\n', stderr);
        return 0;
    }
    char text[1000];
    // Longer messages are cut to 999 characters.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const bool serious = type == MSG_WARNING || type == MSG_ERROR || type == MSG_FATAL;
    if (trace_layout) {
        // With one shared row for messages, the trace layout drops the lesser ones altogether;
        // they are not kept for closing time either.
        if (!serious) return 0;
        song_messages.push_back(text);
        clear_rows(2, 2);
        v_gotoxy(0, 2);
        v_attrib(ATTR_BRIGHT);
        put_song_text(text);
        v_attrib(ATTR_NORMAL);
        park();
        // The call blocks while the message is on show, then clears the row for the lyric or
        // instrument line.
        slang_sleep(type == MSG_WARNING ? 1 : 2);
        clear_rows(2, 2);
        park();
        return 0;
    }
    int row = msg_row;
    // When the list reaches the last row, the area is wiped and this message goes on that row; the
    // next starts again at the top. With 25 rows, a message due on row 24 clears rows 6 to 24
    // first.
    if (msg_row >= screen_height - 1) {
        clear_rows(AREA_TOP, screen_height - 1);
        row = screen_height - 1;
        msg_row = AREA_TOP;
    } else {
        msg_row++;
    }
    song_messages.push_back(text);
    v_gotoxy(0, row);
    v_attrib(serious ? ATTR_BRIGHT : ATTR_NORMAL);
    put_song_text(text);
    v_attrib(ATTR_NORMAL);
    park();
    // The pause leaves time to read a fatal message before the screen can be closed.
    if (type == MSG_FATAL) slang_sleep(2);
    return 0;
}

void ctl_event(ControlEvent *e) {
    if (!slang_control_mode.opened) return;
    // Holds a channel only for events that carry one in v1. Notes carry theirs in v2, and a file
    // name event has a pointer in v1, so ch must not be used there.
    const int ch = static_cast<int>(e->v1);
    switch (e->type) {
    case EV_FILE_NAME:
        song_messages.clear();
        v_gotoxy(6, 3);
        v_clreol();
        v_attrib(ATTR_BRIGHT);
        v_puts(reinterpret_cast<const char *>(e->v1));
        v_attrib(ATTR_NORMAL);
        break;
    case EV_TOTAL_TIME: {
        const int32 rate = output_rate();
        // The total comes in samples and is divided by the output rate: 5760000 at 32000 is 180
        // seconds, shown as 3:00. The current time below already comes in seconds.
        const int32 secs = static_cast<int32>(e->v1 / rate);
        v_gotoxy(15, 4);
        v_attrib(ATTR_BRIGHT);
        v_printf("%3d:%02d", secs / 60, secs % 60);
        v_attrib(ATTR_NORMAL);
        break;
    }
    case EV_CURRENT_TIME: {
        const int32 secs = static_cast<int32>(e->v1);
        v_gotoxy(6, 4);
        v_attrib(ATTR_BRIGHT);
        v_printf("%3d:%02d", secs / 60, secs % 60);
        v_attrib(ATTR_NORMAL);
        // The voice count is drawn only when it has changed, and not while trace_flush_flag is
        // set.
        if (trace_layout && !trace_flush_flag && e->v2 != last_voices) {
            last_voices = static_cast<int>(e->v2);
            v_gotoxy(48, 4);
            v_printf("%2d", last_voices);
        }
        break;
    }
    case EV_NOTE: {
        const int c = static_cast<int>(e->v2);
        // The time is noted before the row check, so channels without a row also count as recently
        // heard on the instrument line.
        if (e->v1 == VOICE_ON && c >= 0 && c < MAX_CHANNELS) instr_comment[c].last_note_on = slang_clock();
        if (!channel_row(c)) return;
        draw_note(static_cast<int>(e->v1), c, static_cast<int>(e->v3 & 127), static_cast<int>(e->v4 & 127));
        break;
    }
    case EV_MASTER_VOLUME:
        v_gotoxy(screen_width - 5, 4);
        bright_printf("%03d %%", static_cast<int>(e->v1));
        break;
    case EV_PROGRAM:
        if (ch >= 0 && ch < MAX_CHANNELS) {
            instr_comment[ch].prog = static_cast<int32>(e->v2);
            const char *name = reinterpret_cast<const char *>(e->v3);
            instr_comment[ch].comm = name ? name : "";
        }
        if (!channel_row(ch)) return;
        draw_program(ch, static_cast<int>(e->v2));
        break;
    case EV_VOLUME:
        if (!channel_row(ch)) return;
        draw_level(ch, screen_width - 16, static_cast<int>(e->v2));
        break;
    case EV_EXPRESSION:
        if (!channel_row(ch)) return;
        draw_level(ch, screen_width - 12, static_cast<int>(e->v2));
        break;
    case EV_PANNING:
        if (!channel_row(ch)) return;
        draw_panning(ch, static_cast<int>(e->v2));
        break;
    case EV_SUSTAIN:
        if (!channel_row(ch)) return;
        draw_sustain(ch, static_cast<int>(e->v2));
        break;
    case EV_PITCH_BEND:
        if (!channel_row(ch)) return;
        draw_bend(ch, static_cast<int>(e->v2));
        break;
    case EV_MODULATION:
        if (!channel_row(ch)) return;
        // Zero modulation is drawn as a centred bend, which blanks the mark.
        draw_bend(ch, e->v2 ? -1 : 0x2000);
        break;
    // Lyric drawing parks the cursor itself, so this returns without the common park below.
    case EV_LYRIC: ctl_lyric(static_cast<int32>(e->v1)); return;
    case EV_REFRESH:
        if (!trace_layout) return;
        break;
    case EV_RESET:
        if (!trace_layout) return;
        redraw_channels();
        break;
    default: return;
    }
    // Cases that drew something end here; a refresh in the trace layout consists of this step
    // alone.
    park();
}
}  // namespace

ControlMode slang_control_mode = {
    "slang interface", 's', 1, 0, 0, 0, ctl_open, ctl_close, dumb_pass_playing_list, ctl_read, cmsg, ctl_event,
};

ControlMode *interface_s_loader(void) { return &slang_control_mode; }
