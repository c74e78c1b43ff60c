/*
 * Turns the text commands of a script into escape sequences written straight to the stream that
 * wrd_tracer_stream picks. The callbacks in tty_wrdt_mode drive it: wrdt_apply handles one command
 * per call and returns early for those it draws. The rest fall through to wrd_report_line, whose
 * text goes to ctl->cmsg, and a command unknown there is dropped. The last colour set is kept
 * between calls so that an area clear can put it back.
 */
#include "frontend/tty_wrd_tracer.h"

#include <algorithm>
#include <cstring>

#include "frontend/wrd_trace_text.h"
#include "player/wrd/wrd_codes.h"
#include "support/text_code.h"

// Indexed by the WRD colour minus 16: colour 18 reads entry 2, which is 4, and so goes out as 34.
int wrd_color_remap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
int wrd_plane_remap[8] = {0, 1, 2, 3, 4, 5, 6, 7};

static int inkey_flag = 0;
// The last value WCMD_COLOR sent, after remapping; text_clear sends it again because it changes
// the colour for its own drawing.
static int txtclr_preserve = 0;

static int wrdt_open(char *) {
    tty_wrdt_mode.opened = 1;
    inkey_flag = 0;
    return 0;
}

static void wrdt_update_events(void) {}

static void wrdt_end(void) {
    fputs("\033[0m\n", wrd_tracer_stream());
    fflush(wrd_tracer_stream());
    inkey_flag = 0;
}

static void wrdt_close(void) {
    fputs("\033[0m", wrd_tracer_stream());
    fflush(wrd_tracer_stream());
    tty_wrdt_mode.opened = 0;
    inkey_flag = 0;
}

// A script's own sequence goes out only when it is one cursor, erase or
// colour sequence: parameter bytes, then its final byte.
static bool one_control_sequence(const char *s) {
    size_t n = strlen(s);
    // A final byte alone passes, since the loop then has nothing to check: "m" and "1;31m" are
    // accepted, "2J" followed by an escape character is not.
    if (n == 0 || strchr("mHfABCDJK", s[n - 1]) == nullptr) return false;
    for (size_t i = 0; i + 1 < n; i++)
        if (static_cast<uint8>(s[i]) < 0x20 || static_cast<uint8>(s[i]) > 0x3F) return false;
    return true;
}

// The text screen the tracer draws on.
constexpr int screen_columns = 80, screen_rows = 25;

static void text_clear(const WrdValues &v) {
    FILE *fp = wrd_tracer_stream();
    auto clamp = [](int n, int high) { return std::clamp(n, 1, high); };
    int x1 = clamp(v.at(1), screen_columns), y1 = clamp(v.at(2), screen_rows);
    int x2 = clamp(v.at(3), screen_columns), y2 = clamp(v.at(4), screen_rows);
    int color = v.at(5), ch = v.at(6);
    fputs("\0337", fp);
    // Colours 0 to 7 select a foreground, 30 to 37; from 8 on the sum lands in the background
    // range, so 9 gives 41.
    fprintf(fp, "\033[%dm", color <= 7 ? color + 30 : color + 32);
    // A control character would be a sequence of its own.
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch > 0xFF) ch = ' ';
    // Reversed columns give an empty line, and reversed rows skip the loop.
    std::string line(x2 < x1 ? 0 : x2 - x1 + 1, static_cast<char>(ch));
    for (int y = y1; y <= y2; y++) fprintf(fp, "\033[%d;%dH%s", y, x1, line.c_str());
    fputs("\0338", fp);
    fprintf(fp, "\033[%dm", txtclr_preserve);
    fflush(fp);
}

static void wrdt_apply(int cmd, int argc, int32 *args) {
    WrdValues v{argc, args};
    FILE *fp = wrd_tracer_stream();
    std::string line;
    switch (cmd) {
    case WCMD_TEXT:
        if (!v.has(1)) return;
        fputs(wrd_display_text(wrd_event2string(v.at(1)), "SJIS", WRD_TEXT_CODE).c_str(), fp);
        fflush(fp);
        return;
    case WCMD_NEWLINE: fputc('\n', fp); return;
    case WCMD_COLOR: {
        if (!v.has(1)) return;
        int c = v.at(1);
        if (c >= 16 && c <= 23) c = 30 + wrd_color_remap[c - 16];
        txtclr_preserve = c;
        fprintf(fp, "\033[%dm", c);
        return;
    }
    case WCMD_ESC: {
        if (!v.has(1)) return;
        const char *s = wrd_event2string(v.at(1));
        if (one_control_sequence(s))
            fprintf(fp, "\033[%s", s);
        else
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "WRD: @ESC(%s) not sent: not one control sequence",
                      wrd_blank_controls(s).c_str());
        return;
    }
    case WCMD_LOCATE:
        // The script gives column then row, while the cursor sequence wants the row first, hence
        // the swapped values.
        if (v.has(2)) fprintf(fp, "\033[%d;%dH", v.at(2), v.at(1));
        return;
    case WCMD_TCLS:
        if (v.has(6)) text_clear(v);
        return;
    case WCMD_STARTUP:
        inkey_flag = 0;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "@STARTUP(%s)", v.dec(1).c_str());
        fputs("\033[0m\033[H\033[J", fp);
        fflush(fp);
        return;
    case WCMD_INKEY: inkey_flag = 1; break;
    case WCMD_INKEY_END: inkey_flag = 0; break;
    default: break;
    }
    if (!wrd_report_line(cmd, v, line)) return;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "%s", line.c_str());
    if (cmd == WCMD_GLINE) fflush(fp);
}

WrdtMode tty_wrdt_mode = {
    "TTY WRD tracer", 't', 0, wrdt_open, wrdt_apply, nullptr, wrdt_update_events, nullptr, wrdt_end, wrdt_close,
};
