// Lines are read 254 bytes at a time; a line that starts with '@' or '^'
// is a run of command tokens, any other is a lyric line.  Commands and
// lyrics advance a position of bars and steps in the song's ticks, and
// every event lands at that position (never before the latest event when
// MIMPI's quirks are emulated).
#include "player/wrd/wrd_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/saturate.h"
#include "player/song/event_list.h"
#include "player/wrd/wrd_commands.h"
#include "player/wrd/wrd_dispatch.h"
#include "player/wrd/wrd_path.h"
#include "support/memory.h"

WrdReader wrd_reader;

// A tick: held at 0 and the int32 range.
static int32 tick_of(int64 v) { return v < 0 ? 0 : saturate_int32(v); }

// Unlike wrd_readinit this clears opts_applied too, so the next import_wrd_file goes through
// wrd_read_opts again.
void wrd_reader_reset(void) { wrd_reader = WrdReader{}; }

StringTable wrd_read_opts;
// Quirks switch on by threshold. Above 0: ':' between commands is skipped, event times do not go
// back and lines are joined after WCMD_WAIT. Above 1: lines are joined after WCMD_REST too, and a
// wait for an earlier bar does not move back. Above 7: WCMD_WMODE also starts a join. 0 turns them
// all off.
int mimpi_bug_emulation_level = 1;
// default_wrd_file1 is the fallback when the first choice does not open; default_wrd_file2
// replaces the song's own script, which is then not tried at all. Both are heap strings owned
// here, so free the old one before storing another.
char *default_wrd_file1 = nullptr;
char *default_wrd_file2 = nullptr;


void wrd_mimpi_warning(void) {
    ctl->cmsg(MSG_WARNING, LEVEL_PROGRESS, "WRD: Try to emulate bug of MIMPI at line %d", wrd_reader.lineno);
}

/* ---------------------------------------------------------------- options */

static void apply_read_opts(void) {
    // Each option string is a list of key=value items, and a key without '=' resets its setting:
    // "d=2,f" sets the emulation level to 2 and clears default_wrd_file1. Later items override
    // earlier ones, except that "p" adds to the default paths.
    for (StringTableEntry *e = wrd_read_opts.head; e; e = e->next) {
        int n;
        std::vector<std::string> items = wrd_split(e->string, 32, &n);
        for (int i = 0; i < n; i++) {
            const std::string &item = items[static_cast<size_t>(i)];
            size_t eq = item.find('=');
            std::string key = item.substr(0, eq);
            bool has_value = eq != std::string::npos;
            std::string value = has_value ? item.substr(eq + 1) : "";
            if (key == "d") {
                mimpi_bug_emulation_level = has_value ? wrd_dec(value) : 0;
            } else if (key == "f" || key == "F") {
                char *&slot = key == "f" ? default_wrd_file1 : default_wrd_file2;
                free(slot);
                slot = has_value ? safe_strdup(value.c_str()) : nullptr;
            } else if (key == "p") {
                if (has_value) wrd_add_default_path(value.c_str());
            }
        }
    }
}

/* ---------------------------------------------------------------- opening */

// Names of scripts are data: they never run a command.
static InputFile *open_script(const char *name) {
    std::string n = name;
    return open_file_nocmd(n.data(), 0, 1);
}

InputFile *open_wrd_file(char *fn) {
    // The script is looked for beside the song under the same name, with the case taken from the
    // first letter of the old extension: "SONG.MID" gives "SONG.WRD", "song.mid" gives "song.wrd".
    // A name without a dot has no script.
    const char *dot = strrchr(fn, '.');
    if (dot == nullptr) return nullptr;
    std::string name(fn, static_cast<size_t>(dot + 1 - fn));
    name += dot[1] >= 'A' && dot[1] <= 'Z' ? "WRD" : "wrd";
    return open_script(name.c_str());
}

/* -------------------------------------------------------------- tokenizer */

void wrd_readinit(void) {
    // The options apply once, not once per script, so this flag has to survive the reset;
    // otherwise each script would add the default paths again.
    const bool applied = wrd_reader.opts_applied;
    wrd_reader = WrdReader{};
    wrd_reader.opts_applied = applied;
}

// Makes the line end in ";" before its LF, so that it gives no line end.
static void connect_wrd_line(char *line) {
    int len = static_cast<int>(strlen(line));
    // Once its end was read the line has nothing left to join.
    if (len < 2 || line[len - 2] == ';' || wrd_reader.linepos > len - 1) return;
    // "@WAIT(2)" LF becomes "@WAIT(2);" LF, one byte longer, so linebuf needs room for a byte
    // beyond what tf_gets may fill. wrd_nexttok then drops the line end without a token, and
    // line_end does not advance the position.
    line[len - 1] = ';';
    line[len] = '\n';
    line[len + 1] = '\0';
    wrd_mimpi_warning();
}

// A small state machine fed by commands with parentheses and, as -1, by lone signs. Status 2
// follows a wait, 3 a WCMD_WMODE and 4 a rest; each makes the next command decide whether its own
// line is joined as well. A version above 0 switches it off.
static void mimpi_bug_emu(int cmd, char *line) {
    if (mimpi_bug_emulation_level <= 0 || wrd_reader.version > 0) return;
    switch (wrd_reader.wrd_bugstatus) {
    case 0:
        if (cmd == WCMD_WAIT) {
            connect_wrd_line(line);
            wrd_reader.wrd_bugstatus = 2;
        } else if (mimpi_bug_emulation_level > 1 && cmd == WCMD_REST) {
            connect_wrd_line(line);
            wrd_reader.wrd_bugstatus = 4;
        } else if (mimpi_bug_emulation_level > 7 && cmd == WCMD_WMODE) {
            wrd_reader.wrd_bugstatus = 3;
        }
        return;
    case 2:
        if (mimpi_bug_emulation_level > 1 || cmd == WCMD_WMODE) connect_wrd_line(line);
        break;
    case 3:
        if (cmd > 0) connect_wrd_line(line);
        break;
    case 4: connect_wrd_line(line); break;
    default: break;
    }
    // The command that closes one state may open the next, so it is run again from status 0. That
    // case returns by itself, so the recursion goes one level deep.
    wrd_reader.wrd_bugstatus = 0;
    mimpi_bug_emu(cmd, line);
}

static bool read_line(InputFile *tf) {
    if (tf_gets(wrd_reader.linebuf, WRD_LINE_READ, tf) == nullptr) return false;
    wrd_reader.linepos = 0;
    wrd_reader.wrd_wmode_prev_step = 0;
    wrd_reader.lineno++;
    size_t n = strlen(wrd_reader.linebuf);
    // CR LF is cut to LF, because at_semicolon_end and connect_wrd_line look for ';' in the byte
    // right before the LF.
    if (n >= 2 && wrd_reader.linebuf[n - 2] == '\r' && wrd_reader.linebuf[n - 1] == '\n') {
        wrd_reader.linebuf[n - 2] = '\n';
        wrd_reader.linebuf[n - 1] = '\0';
    }
    return true;
}

static bool at_semicolon_end(int p) { return wrd_reader.linebuf[p] == ';' && wrd_reader.linebuf[p + 1] == '\n'; }
static bool is_line_end(char c) { return c == '\n' || c == 0x1A || c == '\0'; }
// The full-width blank of Shift JIS, two bytes long. The second byte is read only when the first
// matches, so the test does not run past the closing NUL.
static bool is_wide_blank(int p) {
    return static_cast<uint8>(wrd_reader.linebuf[p]) == 0x81 && static_cast<uint8>(wrd_reader.linebuf[p + 1]) == 0x40;
}

// The token's text from the read position up to ";" before LF, LF or 0x1A
// (or a blank or '@' for a word), which is given back.
static void take_rest(std::string &out, bool word) {
    while (!is_line_end(wrd_reader.linebuf[wrd_reader.linepos]) && !at_semicolon_end(wrd_reader.linepos)) {
        if (word && (wrd_reader.linebuf[wrd_reader.linepos] == ' ' || wrd_reader.linebuf[wrd_reader.linepos] == '@')) break;
        // Text beyond the token size is dropped, but the read position still moves on; otherwise
        // the tail would be read as further commands.
        if (out.size() < WRD_TOKVAL_SIZE - 2) out += wrd_reader.linebuf[wrd_reader.linepos];
        wrd_reader.linepos++;
    }
}

// Command tokens carry their code in wrd_tokval[0] and the argument text from wrd_tokval[1]. The
// size limit leaves room for that code byte and the closing NUL.
static void set_token(int kind, int code, const std::string &text) {
    wrd_reader.wrd_tok = kind;
    wrd_reader.wrd_tokval[0] = static_cast<char>(code);
    size_t n = std::min(text.size(), static_cast<size_t>(WRD_TOKVAL_SIZE - 2));
    memcpy(wrd_reader.wrd_tokval + 1, text.data(), n);
    wrd_reader.wrd_tokval[n + 1] = '\0';
}

// A lyric line: its bytes up to LF or 0x1A.
static int text_token(void) {
    // Lyric tokens have no code byte: the text starts at wrd_tokval[0], where lyric_line expects
    // it. A 0x1A inside the line still lets the text before it out, and eof_pending makes the next
    // call return 0.
    std::string text;
    for (; wrd_reader.linebuf[wrd_reader.linepos] != '\n' && wrd_reader.linebuf[wrd_reader.linepos] != '\0'; wrd_reader.linepos++) {
        if (wrd_reader.linebuf[wrd_reader.linepos] == 0x1A) {
            wrd_reader.eof_pending = true;
            break;
        }
        if (text.size() < WRD_TOKVAL_SIZE - 2) text += wrd_reader.linebuf[wrd_reader.linepos];
    }
    wrd_reader.have_line = false;
    wrd_reader.wrd_tok = WRD_TOKEN_TEXT;
    size_t n = text.size();
    memcpy(wrd_reader.wrd_tokval, text.data(), n);
    wrd_reader.wrd_tokval[n] = '\0';
    return 1;
}

static int eof_token(void) {
    wrd_reader.wrd_tok = WRD_TOKEN_END_OF_FILE;
    wrd_reader.wrd_tokval[0] = '\0';
    wrd_reader.eof_pending = true;
    return 1;
}

// An '@' or '^' at the read position.
static int command_token(void) {
    int kind = wrd_reader.linebuf[wrd_reader.linepos] == '@' ? WRD_TOKEN_COMMAND : WRD_TOKEN_EXTENSION;
    int start = ++wrd_reader.linepos;  // after the sign
    std::string name;
    while (isascii(static_cast<uint8>(wrd_reader.linebuf[wrd_reader.linepos])) && isalpha(static_cast<uint8>(wrd_reader.linebuf[wrd_reader.linepos]))) {
        if (name.size() < 255) name += static_cast<char>(toupper(static_cast<uint8>(wrd_reader.linebuf[wrd_reader.linepos])));
        wrd_reader.linepos++;
    }
    // The character after the name is stepped over on the guess that it is '('. When it is
    // something else, the branch without parentheses steps back so that the character belongs to
    // the text.
    char after = wrd_reader.linebuf[wrd_reader.linepos];
    if (after != '\0') wrd_reader.linepos++;
    int code = cmdlookup(name.c_str());
    std::string text;
    if (code == 0) {
        // An unknown name is a remark of everything after the sign.
        wrd_reader.linepos = start;
        take_rest(text, false);
        set_token(kind, WCMD_REM, text);
        return 1;
    }
    // A list without ')' is closed by the LF, which is consumed with it. The next call then finds
    // the NUL and reads a new line, so such a line gives no line end token.
    if (after == '(') {
        for (;;) {
            char c = wrd_reader.linebuf[wrd_reader.linepos];
            if (c == '\0') break;
            wrd_reader.linepos++;
            if (c == ')' || c == '\n' || c == 0x1A) break;
            if (text.size() < WRD_TOKVAL_SIZE - 2) text += c;
        }
        mimpi_bug_emu(code, wrd_reader.linebuf);
        // cmdlookup gives these two names their '@' codes, so the sign decides here which command
        // is meant. The bug emulation above has already seen the '@' code.
        if (kind == WRD_TOKEN_EXTENSION) {
            if (code == WCMD_PAL) code = WCMD_X_PAL;
            if (code == WCMD_SCROLL) code = WCMD_X_SCROLL;
        }
    } else {
        if (after != '\0') wrd_reader.linepos--;
        while (wrd_reader.linebuf[wrd_reader.linepos] == ' ') wrd_reader.linepos++;
        // WCMD_STARTUP takes a single word, so another command may follow it on the line; other
        // commands without parentheses take the rest of the line.
        take_rest(text, code == WCMD_STARTUP);
    }
    set_token(kind, code, text);
    return 1;
}

// Returns 1 with the token in wrd_reader, or 0 when nothing is left. One line can give many
// tokens: have_line says that linebuf is still in use and linepos where to go on. A null tf just
// resets the reader.
int wrd_nexttok(InputFile *tf) {
    if (tf == nullptr) {
        wrd_readinit();
        return 0;
    }
    if (wrd_reader.eof_pending) return 0;
    for (;;) {
        if (!wrd_reader.have_line) {
            if (!read_line(tf)) return 0;
            if (wrd_reader.linebuf[0] == 0x1A) return eof_token();
            // The first byte settles the kind of the whole line, so an '@' further into a lyric
            // stays text. Tabs turn into blanks in command lines only.
            if (wrd_reader.linebuf[0] != '@' && wrd_reader.linebuf[0] != '^') return text_token();
            for (char *p = wrd_reader.linebuf; *p; p++)
                if (*p == '\t') *p = ' ';
            wrd_reader.have_line = true;
        }
        while (wrd_reader.linebuf[wrd_reader.linepos] == ' ' || is_wide_blank(wrd_reader.linepos)) wrd_reader.linepos += wrd_reader.linebuf[wrd_reader.linepos] == ' ' ? 1 : 2;
        char c = wrd_reader.linebuf[wrd_reader.linepos];
        if (c == 0x1A) return eof_token();
        // A NUL without LF means that the line was cut at the read size or the file ended without
        // LF. No line end token is given, and the next piece is judged afresh by its first byte.
        if (c == '\0') {
            wrd_reader.have_line = false;
            continue;
        }
        if (c == '\n') {
            wrd_reader.have_line = false;
            wrd_reader.wrd_tok = WRD_TOKEN_LINE_END;
            wrd_reader.wrd_tokval[0] = '\0';
            return 1;
        }
        if (c == ';') {
            // ';' right before LF ends the line silently: without WRD_TOKEN_LINE_END the position
            // stays put, and the next line's commands happen at the same tick.
            if (wrd_reader.linebuf[wrd_reader.linepos + 1] == '\n') wrd_reader.have_line = false;
            else wrd_reader.linepos++;
            continue;
        }
        if (c == '@' || c == '^') {
            char n = wrd_reader.linebuf[wrd_reader.linepos + 1];
            if (n == ' ' || n == '\n' || n == 0x1A || n == ';' || is_wide_blank(wrd_reader.linepos + 1)) {
                wrd_reader.linepos++;  // a sign alone is dropped
                mimpi_bug_emu(-1, wrd_reader.linebuf);
                continue;
            }
            return command_token();
        }
        if (c == ':' && mimpi_bug_emulation_level > 0) {
            wrd_mimpi_warning();
            wrd_reader.linepos++;
            continue;
        }
        // Stray text between commands becomes a remark that swallows the rest of the line,
        // including any '@' in it.
        std::string text;
        take_rest(text, false);
        set_token(WRD_TOKEN_COMMAND, WCMD_REM, text);
        return 1;
    }
}

/* ----------------------------------------------------------------- timing */

static int32 bar_length(const WrdStepTracker *wt) {
    const MidiEvent &ts = wt->timesig[static_cast<size_t>(wt->timeidx)];
    // A denominator of 256 wraps to 0 in the event's byte.
    int64 den = ts.b ? ts.b : 256;
    // With a timebase of 480, 3/4 gives 3 * 480 * 4 / 4 = 1440 ticks. The result is at least 1,
    // because callers divide by barlen and loop until the step is below it.
    int64 len = static_cast<int64>(ts.a) * wt->timebase * 4 / den;
    return len < 1 ? 1 : saturate_int32(len);
}

void wrdstep_setup(WrdStepTracker *wt, int32 timebase) {
    *wt = WrdStepTracker{};
    wt->timebase = timebase;
    MidiEvent sigs[255];
    int32 n = dump_current_timesig(sigs, 255);
    if (n <= 0) {
        sigs[0] = MidiEvent{0, ME_TIMESIG, 0, 4, 4};
        n = 1;
    }
    wt->timesig.assign(sigs, sigs + n);
    MidiEvent last = sigs[n - 1];
    // A copy of the last signature at the highest tick closes the list, so the search for the next
    // change finds an entry after the last real one.
    last.time = 0x7FFFFFFF;
    wt->timesig.push_back(last);
    wt->barlen = bar_length(wt);
    wt->text_step = wt->barlen;
}

// Moves bar and step by n ticks of step, following the time signatures.
static void normalize_step(WrdStepTracker *wt, int64 n) {
    // Expects wt->tick to be at the destination already, since signatures are looked up there.
    // With a bar of 1920, step 0 and n = 5000, the first pass leaves 3080 in bar 1 and the
    // division takes one more bar: step 1160, bar 2. A jump across a signature change would count
    // the bars after the first at the destination's length, so wrdstep_forward_bars stops its
    // batches before one.
    int64 step = static_cast<int64>(wt->step) + n;
    int64 bar = wt->bar;
    int last = static_cast<int>(wt->timesig.size()) - 1;
    while (step >= wt->barlen) {
        step -= wt->barlen;
        bar++;
        int before = wt->timeidx;
        while (wt->timeidx < last && wt->timesig[static_cast<size_t>(wt->timeidx) + 1].time <= wt->tick)
            wt->timeidx++;
        wt->barlen = bar_length(wt);
        // The signature no longer changes with the tick where it is: the
        // rest is whole bars of this length.
        if (wt->timeidx == before && step >= wt->barlen) {
            int64 k = step / wt->barlen;
            step -= k * wt->barlen;
            bar += k;
        }
    }
    while (step < 0) {
        step += wt->barlen;
        bar--;
        int before = wt->timeidx;
        while (wt->timeidx > 0 && wt->timesig[static_cast<size_t>(wt->timeidx)].time > wt->tick) wt->timeidx--;
        wt->barlen = bar_length(wt);
        if (wt->timeidx == before && step < 0) {
            // Rounded up, so that the step ends at 0 or above: with bars of 1920, n = -4000 from
            // step 0 leaves -2080 after one bar, k is 2, and the step becomes 1760 three bars
            // back.
            int64 k = (-step + wt->barlen - 1) / wt->barlen;
            step += k * wt->barlen;
            bar -= k;
        }
    }
    wt->step = saturate_int32(step);
    wt->bar = saturate_int32(bar);
}

void wrdstep_inc(WrdStepTracker *wt, int32 n) {
    if (n >= 0) {
        int32 target = tick_of(static_cast<int64>(wt->tick) + n);
        // Delays are kept as due ticks, so a move back lengthens them all.
        while (!wt->delayed.empty() && wt->delayed.begin()->first <= target) {
            // The tick stops at each due time so that the event is stamped there and not at the
            // target. The maximum keeps an overdue command from pulling the tick back. Bar and
            // step are stale during this loop; they follow in normalize_step.
            wt->tick = std::max(wt->tick, wt->delayed.begin()->first);
            while (!wt->delayed.empty() && wt->delayed.begin()->first <= wt->tick) {
                WrdDelayedCommand c = wt->delayed.begin()->second;
                wt->delayed.erase(wt->delayed.begin());
                wrd_add_event(wt, c.code, c.value);
            }
        }
        wt->tick = target;
    } else {
        wt->tick = tick_of(static_cast<int64>(wt->tick) + n);
    }
    normalize_step(wt, n);
}

void wrdstep_nextbar(WrdStepTracker *wt) { wrdstep_inc(wt, wt->barlen - wt->step); }

void wrdstep_prevbar(WrdStepTracker *wt) {
    if (wt->bar == 0) return;
    // Going to the start of the bar first makes the second move exactly one bar, which leaves step
    // 0. In bar 0 nothing moves, not even the step.
    wrdstep_inc(wt, -wt->step);
    wrdstep_inc(wt, -wt->barlen);
}

void wrdstep_setstep(WrdStepTracker *wt, int32 s) {
    // A negative step would reach back into earlier bars.
    s = std::clamp(s, 0, wt->barlen);
    // s is a place in the current bar, so this may move back. A step equal to barlen lands on step
    // 0 of the next bar.
    wrdstep_inc(wt, s - wt->step);
}

// Stops after count bars or at the first bar start at or past until, whichever comes first. The
// first wrdstep_nextbar lines the position up with a bar start; from there batches of k bars give
// the same result as single ones, which keeps huge counts quick.
void wrdstep_forward_bars(WrdStepTracker *wt, int64 count, int32 until) {
    while (count > 0 && wt->tick < until && wt->tick < INT32_MAX) {
        wrdstep_nextbar(wt);
        count--;
        if (count <= 0 || wt->step != 0 || wt->tick >= until) continue;
        // Whole bars before the next signature change can go at once.
        size_t next = static_cast<size_t>(wt->timeidx) + 1;
        int64 next_sig = next < wt->timesig.size() ? wt->timesig[next].time : INT32_MAX;
        int64 k = (next_sig - 1 - wt->tick) / wt->barlen;
        // The limit from until leaves the final bar to wrdstep_nextbar: at tick 1920 with bars of
        // 1920 and until 5000, k is 4999 / 1920 - 1 = 1, giving tick 3840, and the next single bar
        // ends at 5760.
        k = std::min({k, count, (static_cast<int64>(until) - wt->tick + wt->barlen - 1) / wt->barlen - 1,
                      (static_cast<int64>(INT32_MAX) - wt->tick) / wt->barlen});
        if (k > 0) {
            wrdstep_inc(wt, saturate_int32(k * wt->barlen));
            count -= k;
        }
    }
}

static void backward_bars(WrdStepTracker *wt, int64 count) {
    while (count > 0 && wt->bar > 0) {
        wrdstep_prevbar(wt);
        count--;
        if (count <= 0 || wt->step != 0) continue;
        int64 sig_start = wt->timesig[static_cast<size_t>(wt->timeidx)].time;
        // A batch goes back no further than the start of the current signature, where the bar
        // length may change, nor past bar 0.
        int64 k = std::min({(wt->tick - sig_start) / wt->barlen, count, static_cast<int64>(wt->bar)});
        if (k > 0) {
            wrdstep_inc(wt, saturate_int32(-k * wt->barlen));
            count -= k;
        }
    }
}

// Script bars count from 1 and wt->bar from 0, hence the - 1: bar 5 with offset 0 is wt->bar 4.
// Steps are 48 to a quarter note, so step 96 at a timebase of 480 is 960 ticks into the bar.
void wrdstep_wait(WrdStepTracker *wt, int32 bar, int32 step) {
    // A target before the first bar stops at the first bar.
    int64 target = std::max<int64>(0, static_cast<int64>(bar) + wt->offset - 1);
    int32 s = saturate_int32(static_cast<int64>(wt->timebase) * step / 48);
    if (wt->bar > target) {
        // Above level 1 the bar stays where it is, and the wait merely sets the step within the
        // current bar.
        if (mimpi_bug_emulation_level > 1) wrd_mimpi_warning();
        else backward_bars(wt, wt->bar - target);
    }
    if (wt->bar < target) wrdstep_forward_bars(wt, target - wt->bar, INT32_MAX);
    wrdstep_setstep(wt, s);
}

// step is the place in the bar that is reached, not a distance added to the old step; with 0 bars
// the position may thus go back inside the current bar.
void wrdstep_rest(WrdStepTracker *wt, int32 bars, int32 step) {
    wrdstep_forward_bars(wt, bars, INT32_MAX);
    wrdstep_setstep(wt, saturate_int32(static_cast<int64>(wt->timebase) * step / 48));
}

// Stores the command; its event is written when wrdstep_inc next moves by 0 or more and reaches
// the due tick. Even a delay of 0 waits for that call. Negative delays count as 0.
void wrd_delay_cmd(WrdStepTracker *wt, int32 delay, int code, int value) {
    int32 due = tick_of(static_cast<int64>(wt->tick) + std::max(delay, 0));
    wt->delayed.emplace(due, WrdDelayedCommand{code, value});
}

/* ----------------------------------------------------------------- events */

static int32 event_tick(const WrdStepTracker *wt) {
    int32 t = wt->tick;
    if (mimpi_bug_emulation_level > 0) {
        // After an event at 1920 and a move back to 960, events stay at 1920 until the position
        // passes it again.
        if (t < wrd_reader.last_event_time) t = wrd_reader.last_event_time;
        else wrd_reader.last_event_time = t;
    }
    return t;
}

void wrd_add_event(WrdStepTracker *wt, int code, int value) {
    // The value travels as 16 bits, low byte first: 300 becomes 44 and 1. A negative value is
    // stored in two's complement, so -1 gives 255 and 255.
    uint32 v = static_cast<uint32>(value) & 0xFFFF;
    MidiEvent ev{event_tick(wt), ME_WRD, static_cast<uint8>(code), static_cast<uint8>(v & 0xFF),
                 static_cast<uint8>(v >> 8)};
    readmidi_add_event(&ev);
}

void wrd_add_text_event(WrdStepTracker *wt, int code, const char *text, int length) {
    std::string s(text, static_cast<size_t>(std::max(length, 0)));
    MidiEvent ev;
    // A full string table leaves the event with the empty text (id 0).
    readmidi_make_string_event(ME_WRD, s.data(), &ev, 0);
    ev.time = event_tick(wt);
    ev.channel = static_cast<uint8>(code);
    readmidi_add_event(&ev);
}

void wrd_add_lyric(WrdStepTracker *wt, const char *text, int length) {
    wrd_add_text_event(wt, WCMD_TEXT, text, length);
}

/* ---------------------------------------------------------------- lyrics */

static bool sjis_lead(uint8 c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

static void newline(WrdStepTracker *wt) {
    // The event comes before the step, so the new line begins at the moment the old one ends.
    wrd_add_event(wt, WCMD_NEWLINE, WRD_NOARG);
    wrdstep_inc(wt, wt->text_step);
}

// Character by character (the second @WMODE value set).
static void lyric_by_character(WrdStepTracker *wt, const std::string &t) {
    // A ';' left alone at the end suppresses the new line; here it is the whole text, and the
    // check at the foot of the loop handles the rest. With a text_step of 480 from tick 0, "ab;"
    // puts a at 0 and b at 480 and stops at 960, while "ab" adds a new line at 960 and stops at
    // 1440.
    if (t == ";") return;
    size_t len = t.size(), i = 0;
    bool first_group = true;
    for (;;) {
        if (i >= len) {
            newline(wt);
            return;
        }
        uint8 c = static_cast<uint8>(t[i]);
        // A backslash makes the next byte plain text, so "\|" shows a bar instead of opening a
        // group.
        if (c == '\\') {
            size_t n = i + 1 < len ? 1 : 0;
            wrd_add_lyric(wt, t.data() + i + 1, static_cast<int>(n));
            wrdstep_inc(wt, wt->text_step);
            i = std::min(len, i + 2);
        } else if (c == '|') {
            // Text between two '|' is shown at once and takes a single step. Double-byte
            // characters are skipped whole because their second byte can be 0x7C, the code of '|'.
            // Without a closing '|' the group runs to the end of the text.
            size_t j = i + 1;
            while (j < len && t[j] != '|') j += (sjis_lead(static_cast<uint8>(t[j])) || t[j] == '\\') ? 2 : 1;
            j = std::min(j, len);
            // In this quirk the line ends after its first group, and whatever follows the closing
            // '|' is dropped.
            if (mimpi_bug_emulation_level > 1 && wrd_reader.version == 427 && first_group) {
                wrd_add_lyric(wt, t.data() + i + 1, static_cast<int>(j - i - 1));
                wrd_mimpi_warning();
                newline(wt);
                return;
            }
            first_group = false;
            wrd_add_lyric(wt, t.data() + i + 1, static_cast<int>(j - i - 1));
            wrdstep_inc(wt, wt->text_step);
            i = std::min(len, j + 1);
        } else if (sjis_lead(c)) {
            if (i + 1 >= len) return;
            wrd_add_lyric(wt, t.data() + i, 2);
            wrdstep_inc(wt, wt->text_step);
            i += 2;
        } else {
            // '_' takes its step but writes no event, which makes it a pause.
            if (c != '_') wrd_add_lyric(wt, t.data() + i, 1);
            wrdstep_inc(wt, wt->text_step);
            i++;
        }
        if (t.compare(i, std::string::npos, ";") == 0) return;
    }
}

static void lyric_line(WrdStepTracker *wt, const std::string &t) {
    if (wt->wmode[1] != 0) {
        lyric_by_character(wt, t);
        return;
    }
    // The whole line is one event; a closing ';' is cut off and keeps both the new line and the
    // time step from happening.
    if (!t.empty() && t.back() == ';') {
        wrd_add_lyric(wt, t.data(), static_cast<int>(t.size() - 1));
        return;
    }
    wrd_add_lyric(wt, t.data(), static_cast<int>(t.size()));
    newline(wt);
}

/* ----------------------------------------------------------- reading loop */

static void line_end(WrdStepTracker *wt) {
    int32 prev = wrd_reader.wrd_wmode_prev_step;
    // prev replaces text_step for this one line end, unless either of them equals a full bar. With
    // a bar of 1920, prev 480 and text_step 240 the line moves 480 ticks; with prev 1920 it moves
    // 240.
    if (prev && prev != wt->barlen && wt->text_step != wt->barlen) {
        if (prev != wt->text_step) wrd_mimpi_warning();
        wrdstep_inc(wt, prev);
    } else {
        wrdstep_inc(wt, wt->text_step);
    }
    wrd_reader.wrd_wmode_prev_step = 0;
}

static void read_script(InputFile *tf, WrdStepTracker *wt) {
    while (!readmidi_error_flag && wrd_nexttok(tf)) {
        if (wrd_reader.wrd_tok == WRD_TOKEN_END_OF_FILE) break;
        int code = static_cast<uint8>(wrd_reader.wrd_tokval[0]);
        // This check stands before the switch so that the start event precedes whatever the first
        // token leaves. Version 0 also keeps the bug emulation available.
        if (wrd_reader.version == -1 && !(wrd_reader.wrd_tok == WRD_TOKEN_COMMAND && code == WCMD_STARTUP)) {
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "WRD: No @STARTUP");
            wrd_reader.version = 0;
            wrd_add_event(wt, WCMD_STARTUP, 0);
        }
        switch (wrd_reader.wrd_tok) {
        case WRD_TOKEN_COMMAND:
            if (code >= WCMD_COLOR && code <= WCMD_WMODE) wrd_translate_command(wt, code, wrd_reader.wrd_tokval + 1);
            break;
        case WRD_TOKEN_EXTENSION:
            if (code >= WCMD_X_FONTM && code <= WCMD_X_XCOPY)
                wrd_translate_extension(wt, code, wrd_reader.wrd_tokval + 1);
            else
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "WRD: Unknown WRD command at line %d (Ignored)", wrd_reader.lineno);
            break;
        case WRD_TOKEN_LINE_END: line_end(wt); break;
        case WRD_TOKEN_TEXT: lyric_line(wt, wrd_reader.wrd_tokval); break;
        default: break;
        }
    }
    // Commands still waiting at the end of the script get their events here, by moving on to the
    // latest due tick. If the position is already there, wrdstep_forward_bars does nothing, and
    // one more bar releases them; at the highest tick a move by 0 does it.
    while (!wt->delayed.empty() && !readmidi_error_flag) {
        wrdstep_forward_bars(wt, INT64_MAX, wt->delayed.rbegin()->first);
        if (wt->tick >= INT32_MAX) wrdstep_inc(wt, 0);
        if (!wt->delayed.empty() && wt->tick >= wt->delayed.rbegin()->first) wrdstep_nextbar(wt);
    }
}

int import_wrd_file(char *fn) {
    if (!wrd_reader.opts_applied) {
        wrd_reader.opts_applied = true;
        apply_read_opts();
    }
    wrd_free_datapacket();
    wrd_init_path();
    InputFile *tf = default_wrd_file2 ? open_script(default_wrd_file2) : open_wrd_file(fn);
    if (tf == nullptr && default_wrd_file1) tf = open_script(default_wrd_file1);
    if (tf == nullptr) {
        // When no script opens, both default names are dropped, so they do not apply to later
        // songs. After a success they stay in force.
        free(default_wrd_file1);
        free(default_wrd_file2);
        default_wrd_file1 = default_wrd_file2 = nullptr;
        return 0;
    }
    read_wrd_script(tf);
    close_file(tf);
    return 1;
}

void read_wrd_script(InputFile *tf) {
    // Must come first: eof_pending or a half-read line from the previous script would otherwise
    // end or garble this one.
    wrd_readinit();
    WrdStepTracker wt;
    // Without file info the timebase is 0, and bar_length then holds every bar at 1 tick.
    wrdstep_setup(&wt, current_file_info ? current_file_info->ticks_per_quarter : 0);
    wt.song_end = readmidi_set_track(0, 0);
    readmidi_set_track(0, 1);
    if (!readmidi_error_flag) read_script(tf, &wt);
}

// For tests: the options are read again on the next script.
