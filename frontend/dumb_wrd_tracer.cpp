/*
 * Turns WRD commands into one-line text and sends it to the current interface as verbose messages.
 * wrdt_apply receives each command, dumb_line builds its text or reports that there is nothing to
 * show, and the two extension tables serve the "^" commands. inkey_flag is the only state kept
 * between commands; opening, ending and closing all clear it, so it does not carry over into
 * another song.
 */
#include "frontend/dumb_wrd_tracer.h"

#include "frontend/wrd_trace_text.h"
#include "player/wrd/wrd_codes.h"

static int inkey_flag = 0;

static int wrdt_open(char *) {
    dumb_wrdt_mode.opened = 1;
    inkey_flag = 0;
    return 0;
}

static void wrdt_update_events(void) {}
static void wrdt_end(void) { inkey_flag = 0; }

static void wrdt_close(void) {
    dumb_wrdt_mode.opened = 0;
    inkey_flag = 0;
}

// How many values each extension command shows (never fewer than one).
static int extension_count(int cmd) {
    // Indexed by distance from WCMD_X_FONTM, in the same order as the names below, so both tables
    // must change together: VCOPY is entry 11 and shows 9 values. The caller checks the range
    // first.
    static const int counts[] = {1, 4, 17, 1, 1, 2, 17, 2, 1, 1, 1, 9, 4, 1, 14};
    return counts[cmd - WCMD_X_FONTM];
}

static const char *extension_name(int cmd) {
    static const char *const names[] = {"FONTM", "FONTP", "FONTR", "GSC",   "LINE",  "PAL",   "REGSAVE", "SCROLL",
                                        "TEXTDOT", "TMODE", "TSCRL", "VCOPY", "VSGE", "VSRES", "XCOPY"};
    return names[cmd - WCMD_X_FONTM];
}

static std::string dumb_line(int cmd, const WrdValues &v, bool &shown) {
    std::string line;
    // Set early so that every return above the last one counts as shown; only an unmatched command
    // clears it.
    shown = true;
    if (wrd_report_line(cmd, v, line)) return line;
    switch (cmd) {
    case WCMD_TEXT:
        return v.has(1) ? wrd_display_text(wrd_event2string(v.at(1)), nullptr, nullptr) : "*";
    case WCMD_COLOR: return "@COLOR(" + v.dec(1) + ")";
    case WCMD_ESC: return "@ESC(" + v.text(1) + ")";
    case WCMD_LOCATE: return "@LOCATE(" + v.dec(1) + "," + v.dec(2) + ")";
    case WCMD_STARTUP: return "@STARTUP(" + v.dec(1) + ")";
    case WCMD_TCLS:
        line = "@TCLS(";
        for (int i = 1; i <= 6; i++) line += (i > 1 ? "," : "") + v.dec(i);
        return line + ")";
    default: break;
    }
    if (cmd >= WCMD_X_FONTM && cmd <= WCMD_X_XCOPY) {
        line = std::string("^") + extension_name(cmd) + "(";
        for (int i = 1; i <= extension_count(cmd); i++) line += (i > 1 ? "," : "") + v.dec_or_star(i);
        return line + ")";
    }
    shown = false;
    return line;
}

static void wrdt_apply(int cmd, int argc, int32 *args) {
    if (cmd == WCMD_MAG_PRELOAD || cmd == WCMD_PLOAD_PRELOAD) return;
    // Tested before the flag changes, so the INKEY line that sets it gets no star from itself,
    // while the INKEY_END line still gets one.
    if (inkey_flag) {
        fputs("* ", wrd_tracer_stream());
        fflush(wrd_tracer_stream());
    }
    if (cmd == WCMD_INKEY) inkey_flag = 1;
    if (cmd == WCMD_INKEY_END || cmd == WCMD_STARTUP) inkey_flag = 0;
    bool shown;
    std::string line = dumb_line(cmd, WrdValues{argc, args}, shown);
    if (shown) ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "%s", line.c_str());
}

WrdtMode dumb_wrdt_mode = {
    "dumb WRD tracer", 'd', 0, wrdt_open, wrdt_apply, nullptr, wrdt_update_events, nullptr, wrdt_end, wrdt_close,
};
