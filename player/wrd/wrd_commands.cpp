// Command names are recognised by a few letters only, as MIMPI's scripts
// expect; each command's argument text becomes WCMD_ARG events for its
// leading values and the command's own event for the last one.
#include "player/wrd/wrd_commands.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "player/song/event_list.h"
#include "player/wrd/wrd_dispatch.h"

// Turns the commands of a WRD script into timed events for the tracer. The lookup reduces a name
// to a code, and the two translate functions split the argument text, read its numbers and add
// events through the step tracker. A command with several values becomes a run of events that ends
// with the command's own code, so their order matters. Some commands add no event but change the
// tracker's step length, offset or position, which affects the commands after them.
int cmdlookup(const char *name) {
    size_t len = strlen(name);
    // Letters past the end read as a zero character, so a short name is matched without reading
    // beyond it and falls to the last choice of its group.
    auto L = [&](size_t i) { return i < len ? name[i] : '\0'; };
    switch (name[0]) {
    case 'C': return WCMD_COLOR;
    case 'E': return L(1) == 'N' ? WCMD_END : L(1) == 'S' ? WCMD_ESC : WCMD_EXEC;
    case 'F':
        if (L(1) == 'A') return WCMD_FADE;
        return L(4) == 'M' ? WCMD_X_FONTM : L(4) == 'P' ? WCMD_X_FONTP : WCMD_X_FONTR;
    case 'G':
        if (L(1) == 'O') return WCMD_GON;
        if (L(1) == 'S') return L(3) == 'R' ? WCMD_GSCREEN : WCMD_X_GSC;
        // The fourth letter is enough to tell these apart: GMODE and GMOVE differ in nothing else,
        // D against V.
        switch (L(3)) {
        case 'R': return WCMD_GCIRCLE;
        case 'S': return WCMD_GCLS;
        case 'I': return WCMD_GINIT;
        case 'N': return WCMD_GLINE;
        case 'D': return WCMD_GMODE;
        default: return WCMD_GMOVE;
        }
    case 'I': return WCMD_INKEY;
    case 'L': return L(2) == 'C' ? WCMD_LOCATE : L(2) == 'N' ? WCMD_X_LINE : WCMD_LOOP;
    case 'M': return L(1) == 'A' ? WCMD_MAG : WCMD_MIDI;
    case 'O': return WCMD_OFFSET;
    case 'P':
        // The three-letter name has to be tested first, or PAL would fall through to the last
        // choice and be taken for PALREV.
        if (L(3) == '\0') return WCMD_PAL;
        if (L(1) == 'L') return WCMD_PLOAD;
        if (L(2) == 'T') return WCMD_PATH;
        return L(3) == 'C' ? WCMD_PALCHG : WCMD_PALREV;
    case 'R':
        if (L(2) == 'G') return WCMD_X_REGSAVE;
        if (L(2) == 'S') return WCMD_REST;
        return L(3) == 'A' ? WCMD_REMARK : WCMD_REM;
    case 'S':
        switch (L(3)) {
        case 'E': return WCMD_SCREEN;
        case 'O': return WCMD_SCROLL;
        case 'R': return WCMD_STARTUP;
        default: return WCMD_STOP;
        }
    case 'T':
        switch (L(1)) {
        case 'C': return WCMD_TCLS;
        case 'E': return WCMD_X_TEXTDOT;
        case 'M': return WCMD_X_TMODE;
        case 'O': return WCMD_TON;
        default: return WCMD_X_TSCRL;
        }
    case 'V': return L(2) == 'O' ? WCMD_X_VCOPY : L(2) == 'G' ? WCMD_X_VSGE : WCMD_X_VSRES;
    case 'W': return L(1) == 'A' ? WCMD_WAIT : WCMD_WMODE;
    case 'X': return WCMD_X_XCOPY;
    default: return 0;
    }
}

// Splits at commas and semicolons alike, and drops text beyond max items. An empty item counts, so
// "1,,3" gives three, but a separator at the very end adds none: "1," gives one.
std::vector<std::string> wrd_split(const std::string &text, int max, int *found) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size() && static_cast<int>(items.size()) < max) {
        size_t end = text.find_first_of(",;", pos);
        if (end == std::string::npos) end = text.size();
        items.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // The count is taken before the padding, so callers can tell a missing item from an empty one.
    // The list is then brought to exactly max entries, which lets them index it without a length
    // check.
    if (found) *found = static_cast<int>(items.size());
    items.resize(static_cast<size_t>(max));
    return items;
}

static int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// Digits from p on, saturating so that no text can overflow.
static long long digits_at(const char *p, int base) {
    long long v = 0;
    for (;; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        // Once the value reaches 2^40 further digits are read but not added. It is then far beyond
        // an int, so clamp_int turns it into the limit.
        if (v < (1LL << 40)) v = v * base + d;
    }
    return v;
}

// Reads a number from the start of the text and stops at the first other character: " -12x" gives
// -12, and text without a number gives 0.
int wrd_dec(const std::string &s) {
    const char *p = s.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    long long v = digits_at(p, 10);
    return clamp_int(neg ? -v : v);
}

// Skips to the first digit wherever it stands, so a sign is passed over and "-5" gives 5. The
// default applies when there is no digit at all.
int wrd_atoi(const std::string &s, int default_v) {
    size_t i = s.find_first_of("0123456789");
    if (i == std::string::npos) return default_v;
    return clamp_int(digits_at(s.c_str() + i, 10));
}

// An empty text gives WRD_NOARG rather than 0, so a missing value stays distinct from a zero.
// "-1F" gives -31.
int wrd_hexval(const std::string &s) {
    if (s.empty()) return WRD_NOARG;
    const char *p = s.c_str();
    bool neg = *p == '-';
    if (neg) p++;
    long long v = digits_at(p, 16);
    return clamp_int(neg ? -v : v);
}

// A leading dollar sign selects hexadecimal, so "$1F" gives 31. A dollar sign alone leaves empty
// text and gives WRD_NOARG.
int wrd_eint(const std::string &s) {
    if (s.empty()) return WRD_NOARG;
    if (s[0] == '$') return wrd_hexval(s.substr(1));
    return wrd_dec(s);
}

namespace {

// Leading values as WCMD_ARG events, the last as the command's own.
void emit_values(WrdStepTracker *wt, int code, const std::vector<int> &values) {
    // The comparison adds to i instead of subtracting from the size, which is unsigned and would
    // wrap for an empty list. Such a list still sends the command, with the value 0.
    for (size_t i = 0; i + 1 < values.size(); i++) wrd_add_event(wt, WCMD_ARG, values[i]);
    wrd_add_event(wt, code, values.empty() ? 0 : values.back());
}

void emit_text(WrdStepTracker *wt, int code, const std::string &text) {
    wrd_add_text_event(wt, code, text.data(), static_cast<int>(text.size()));
}

// Keeps a tick count within 32 bits before it is narrowed, so a huge argument becomes a very long
// delay and not a negative one.
int64 clamp_ticks(int64 t) { return t > INT_MAX ? INT_MAX : t < INT_MIN ? INT_MIN : t; }

void fade(WrdStepTracker *wt, const std::string &args) {
    std::vector<std::string> it = wrd_split(args, 3, nullptr);
    int w = wrd_atoi(it[2], 1);
    emit_values(wt, WCMD_FADE, {wrd_dec(it[0]), wrd_dec(it[1]), w});
    if (w <= 0) return;
    // At a timebase of 480 a speed of 1 gives 2 * 480 / 24 = 40 ticks for the whole fade.
    int64 t = clamp_ticks((static_cast<int64>(w) + 1) * wt->timebase / 24);
    for (int i = 1; i <= 12; i++) {
        // Each step is worked out from the total, so rounding does not add up: of 40 ticks the
        // first step falls at 3 and the twelfth exactly at 40.
        int32 due = static_cast<int32>(i * t / 12);
        wrd_delay_cmd(wt, due, WCMD_ARG, i);
        wrd_delay_cmd(wt, due, WCMD_FADESTEP, 12);
    }
}

void inkey(WrdStepTracker *wt, const std::string &args) {
    int b = wrd_dec(args);
    // A bar that has already passed means no wait. For the current bar the delay is 0, and the
    // wait ends where it begins.
    if (wt->bar > b) return;
    wrd_add_event(wt, WCMD_INKEY, WRD_NOARG);
    // The end is placed a whole number of bars ahead: from bar 4 to bar 6 at 1920 ticks a bar
    // makes 3840.
    int64 d = clamp_ticks((static_cast<int64>(b) - wt->bar) * wt->barlen);
    wrd_delay_cmd(wt, static_cast<int32>(d), WCMD_INKEY_END, WRD_NOARG);
}

void palette(WrdStepTracker *wt, const std::string &args) {
    int n;
    std::vector<std::string> it = wrd_split(args, 17, &n);
    if (n != 16 && n != 17) return;
    // An empty item is 0 here, not "not given".
    auto hex = [](const std::string &s) { return s.empty() ? 0 : wrd_hexval(s); };
    std::vector<int> v;
    if (n == 16) {
        // Sixteen items are colours alone and mean palette 0. With seventeen the first is the
        // palette number, with or without a leading "#". Both forms send 17 values, and other
        // counts send nothing.
        v.push_back(0);
        for (int i = 0; i < 16; i++) v.push_back(hex(it[i]));
    } else {
        std::string first = it[0];
        if (!first.empty() && first[0] == '#') first.erase(0, 1);
        v.push_back(first.empty() ? 0 : wrd_dec(first));
        for (int i = 1; i < 17; i++) v.push_back(hex(it[i]));
    }
    emit_values(wt, WCMD_PAL, v);
}

void wmode(WrdStepTracker *wt, const std::string &args) {
    int n;
    std::vector<std::string> it = wrd_split(args, 2, &n);
    // An item without a digit keeps the value set by an earlier command, so the two can be changed
    // separately.
    wt->wmode[0] = wrd_atoi(it[0], wt->wmode[0]);
    wt->wmode[1] = wrd_atoi(it[1], wt->wmode[1]);
    // The old step has to be saved here, before the lines below replace it.
    if (mimpi_bug_emulation_level > 0 && (wrd_reader.version <= 0 || wrd_reader.version == 400))
        wrd_reader.wrd_wmode_prev_step = wt->text_step;
    // A single 0 is the regular way to ask for one step per bar, so it is handled before the range
    // check and gives no warning. Other values outside 1 to 255 warn and fall back to the same
    // step.
    if (n == 1 && wt->wmode[0] == 0) {
        wt->text_step = wt->barlen;
    } else if (wt->wmode[0] < 1 || wt->wmode[0] > 255) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "WRD: Out of value range: @WMODE(%d,%d) at line %d", wt->wmode[0],
                  wt->wmode[1], wrd_reader.lineno);
        wt->text_step = wt->barlen;
    } else {
        // Mode 5 at a timebase of 480 gives 6 * 480 / 24 = 120 ticks a step.
        wt->text_step = static_cast<int32>((static_cast<int64>(wt->wmode[0]) + 1) * wt->timebase / 24);
    }
}

// Items of the given forms, each with its default for an item without a digit.
std::vector<int> with_defaults(const std::vector<std::string> &it, std::initializer_list<int> defaults) {
    std::vector<int> v;
    size_t i = 0;
    // The list must hold at least as many items as there are defaults; wrd_split's padding sees to
    // that.
    for (int d : defaults) v.push_back(wrd_atoi(it[i++], d));
    return v;
}

std::vector<int> decimals(const std::vector<std::string> &it, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; i++) v.push_back(wrd_dec(it[static_cast<size_t>(i)]));
    return v;
}

}  // namespace

// Translates one standard command at the tracker's current position. A command with too few items
// is dropped without a message.
void wrd_translate_command(WrdStepTracker *wt, int code, const std::string &args) {
    int n;
    std::vector<std::string> it;
    switch (code) {
    case WCMD_COLOR: case WCMD_GCLS: case WCMD_GMODE: case WCMD_GON: case WCMD_PALREV: case WCMD_TON:
        wrd_add_event(wt, code, wrd_dec(args));
        break;
    case WCMD_END:
        // The bar count is the largest there is, which leaves the song's end as the bound.
        wrdstep_forward_bars(wt, INT64_MAX, wt->song_end);
        break;
    case WCMD_ESC: case WCMD_EXEC: case WCMD_PALCHG: case WCMD_PATH: case WCMD_PLOAD: case WCMD_REM:
    case WCMD_REMARK:
        emit_text(wt, code, args);
        break;
    case WCMD_FADE: fade(wt, args); break;
    case WCMD_GCIRCLE:
        it = wrd_split(args, 6, &n);
        // The sixth value may be left out, but six are sent either way, with 0 for the missing
        // one. The line and move commands below pad their values in the same way.
        if (n >= 5) emit_values(wt, code, decimals(it, 6));
        break;
    case WCMD_GINIT: wrd_add_event(wt, code, 0); break;
    case WCMD_GLINE:
        it = wrd_split(args, 7, &n);
        if (n >= 4) emit_values(wt, code, decimals(it, 7));
        break;
    case WCMD_GMOVE:
        it = wrd_split(args, 9, &n);
        if (n >= 6) emit_values(wt, code, decimals(it, 9));
        break;
    case WCMD_GSCREEN: {
        std::string text = args;
        // In this mode a dot also separates, so "1.2" is read as two values. The copy is needed
        // because the argument text is not to be changed.
        if (mimpi_bug_emulation_level > 0)
            for (char &c : text)
                if (c == '.') {
                    c = ',';
                    wrd_mimpi_warning();
                }
        it = wrd_split(text, 2, &n);
        if (n == 2) emit_values(wt, code, decimals(it, 2));
        break;
    }
    case WCMD_INKEY: inkey(wt, args); break;
    case WCMD_LOCATE:
        it = wrd_split(args, 2, &n);
        if (n != 2) break;
        // A semicolon means that the two coordinates come in the other order: "10;5" is sent as 5
        // and 10.
        if (args.find(';') != std::string::npos) std::swap(it[0], it[1]);
        emit_values(wt, code, decimals(it, 2));
        break;
    case WCMD_LOOP: case WCMD_SCREEN: break;
    case WCMD_MAG:
        it = wrd_split(args, 5, &n);
        if (it[0].empty()) break;
        // The file name goes ahead as a text argument, and the numbers follow. Without a name the
        // command is dropped.
        emit_text(wt, WCMD_ARG, it[0]);
        emit_values(wt, code, {wrd_atoi(it[1], WRD_NOARG), wrd_atoi(it[2], WRD_NOARG), wrd_atoi(it[3], 1),
                               wrd_dec(it[4])});
        break;
    case WCMD_MIDI: {
        it = wrd_split(args, 32, &n);
        // Here each value is an argument event, the last one included, and the command's own event
        // carries 0. The number of arguments varies with the text, up to 32.
        for (int i = 0; i < n; i++) wrd_add_event(wt, WCMD_ARG, wrd_hexval(it[static_cast<size_t>(i)]));
        wrd_add_event(wt, code, 0);
        break;
    }
    case WCMD_OFFSET: wt->offset = wrd_dec(args); break;
    case WCMD_PAL: palette(wt, args); break;
    case WCMD_REST: {
        it = wrd_split(args, 2, &n);
        int bars = wrd_dec(it[0]);
        // In this mode a rest of 5 bars under a first mode value of 1 lasts 4 bars.
        if (mimpi_bug_emulation_level > 0 && bars == 5 && wt->wmode[0] == 1) {
            bars = 4;
            wrd_mimpi_warning();
        }
        wrdstep_rest(wt, bars, wrd_dec(it[1]));
        break;
    }
    case WCMD_SCROLL:
        it = wrd_split(args, 7, &n);
        emit_values(wt, code, with_defaults(it, {1, 1, 80, 25, 0, 0, 32}));
        break;
    case WCMD_STARTUP:
        // The version is kept in the reader as well as sent, because wmode looks at it later.
        wrd_reader.version = wrd_dec(args);
        wrd_add_event(wt, code, wrd_reader.version);
        break;
    case WCMD_STOP: {
        // Ends the song at the current tick by adding an end-of-track event to the song itself,
        // not to the tracer's events.
        MidiEvent ev{wt->tick, ME_EOT, 0, 0, 0};
        readmidi_add_event(&ev);
        break;
    }
    case WCMD_TCLS: {
        it = wrd_split(args, 6, &n);
        std::vector<int> v = with_defaults(it, {1, 1, 80, 25, 0, 32});
        // The default covers a missing item, but a 0 written out passes through it, so it is
        // replaced here.
        if (v[5] == 0) v[5] = 32;
        emit_values(wt, code, v);
        break;
    }
    case WCMD_WAIT:
        it = wrd_split(args, 2, &n);
        wrdstep_wait(wt, wrd_dec(it[0]), wrd_dec(it[1]));
        break;
    case WCMD_WMODE: wmode(wt, args); break;
    default: break;
    }
}

// Translates an extension command. Values may be decimal or hexadecimal, and one left out is sent
// as WRD_NOARG, not as 0.
void wrd_translate_extension(WrdStepTracker *wt, int code, const std::string &args) {
    // The number of items each needs (at least, or exactly) and takes.
    struct Form {
        int max, need;
        bool exact;
    };
    Form f;
    switch (code) {
    case WCMD_X_FONTM: case WCMD_X_GSC: case WCMD_X_LINE: case WCMD_X_TEXTDOT: case WCMD_X_TMODE:
    case WCMD_X_TSCRL:
        wrd_add_event(wt, code, wrd_eint(args));
        return;
    case WCMD_X_VSRES: wrd_add_event(wt, code, WRD_NOARG); return;
    case WCMD_X_FONTP: f = {4, 4, true}; break;
    case WCMD_X_FONTR: f = {17, 17, true}; break;
    case WCMD_X_PAL: case WCMD_X_SCROLL: f = {2, 2, true}; break;
    case WCMD_X_REGSAVE: f = {17, 2, false}; break;
    case WCMD_X_VCOPY: f = {9, 9, true}; break;
    case WCMD_X_VSGE: f = {4, 1, false}; break;
    case WCMD_X_XCOPY: f = {14, 9, false}; break;
    default: return;
    }
    int n;
    std::vector<std::string> it = wrd_split(args, f.max, &n);
    // Too few items, or a wrong number where the form is exact, drop the command. What passes is
    // sent at full width: WCMD_X_VSGE with one item still sends four values, the last three
    // WRD_NOARG.
    if (f.exact ? n != f.need : n < f.need) return;
    std::vector<int> v;
    for (const std::string &s : it) v.push_back(wrd_eint(s));
    emit_values(wt, code, v);
}
