/*
 * Builds the strings that tracers show for WRD commands. wrd_report_line picks a layout by command
 * number and fills it from WrdValues, which checks each index against the count before reading, so
 * a short argument list prints stars. String values are event ids: they are looked up by
 * wrd_event2string and blanked of control characters before they join a line.
 */
#include "frontend/wrd_trace_text.h"

#include <cstring>
#include <vector>

#include "player/song/event_list.h"
#include "player/wrd/wrd_codes.h"
#include "support/text_code.h"

const char *wrd_event2string(int id) {
    if (id == 0) return "";
    // Skips the type byte; a null or empty event string gives "" instead, so the pointer never
    // passes the terminator.
    const char *s = event2string(id);
    return s && s[0] ? s + 1 : "";
}

FILE *wrd_tracer_stream(void) {
    if (play_mode && play_mode->name && strcmp(play_mode->name, "-") == 0) return stderr;
    return stdout;
}

std::string wrd_blank_controls(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint8 c = static_cast<uint8>(s[i]);
        // Bytes C2 9B, a control in UTF-8, become a single blank, while C2 A9 is copied whole
        // because its second byte is above 9F.
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<uint8>(s[i + 1]) >= 0x80 &&
                   static_cast<uint8>(s[i + 1]) <= 0x9F) {
            out += ' ';  // a C1 control in UTF-8
            i++;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string wrd_display_text(const char *text, const char *icode, const char *ocode) {
    std::string in = text;
    // Leaves six output bytes for each input byte plus the terminator: 10 bytes of text get a
    // buffer of 61.
    std::vector<char> buf(6 * in.size() + 1);
    code_convert(in.data(), buf.data(), static_cast<int>(buf.size()), icode, ocode);
    // Blanking comes after the conversion, so it also catches control bytes that the conversion
    // itself produced.
    return wrd_blank_controls(buf.data());
}

std::string WrdValues::dec(int i) const { return has(i) ? std::to_string(at(i)) : "*"; }

std::string WrdValues::dec_or_star(int i) const { return has(i) && at(i) != 32767 ? std::to_string(at(i)) : "*"; }

std::string WrdValues::text(int i) const { return has(i) ? wrd_blank_controls(wrd_event2string(at(i))) : "*"; }

// name(v1,...,vn)
static std::string call(const char *name, const WrdValues &v, int n) {
    // The count n is fixed by the command, not by the script: with n of 3 and only the values 1
    // and 2 given, the result is name(1,2,*).
    std::string s = name;
    s += '(';
    for (int i = 1; i <= n; i++) {
        if (i > 1) s += ',';
        s += v.dec(i);
    }
    return s + ')';
}

static std::string hex3(const WrdValues &v, int i) {
    if (!v.has(i)) return "*";
    char b[16];
    // Pads to three digits but never cuts: 15 prints as 00f, and a negative value takes eight
    // digits, which still fit the buffer.
    snprintf(b, sizeof b, "%03x", static_cast<unsigned>(v.at(i)));
    return b;
}

bool wrd_report_line(int cmd, const WrdValues &v, std::string &line) {
    switch (cmd) {
    case WCMD_EXEC: line = "@EXEC(" + v.text(1) + ")"; return true;
    case WCMD_FADE: line = call("@FADE", v, 3); return true;
    case WCMD_FADESTEP: line = "@FADESTEP(" + v.dec(1) + "/12)"; return true;
    case WCMD_GCIRCLE: line = call("@GCIRCLE", v, 6); return true;
    case WCMD_GCLS: line = call("@GCLS", v, 1); return true;
    case WCMD_GINIT: line = "@GINIT()"; return true;
    case WCMD_GLINE: line = call("@GLINE", v, 7); return true;
    case WCMD_GMODE: line = call("@GMODE", v, 1); return true;
    case WCMD_GMOVE: line = call("@GMOVE", v, 9); return true;
    case WCMD_GON: line = call("@GON", v, 1); return true;
    case WCMD_GSCREEN: line = call("@GSCREEN", v, 2); return true;
    case WCMD_INKEY: line = "@INKEY - begin"; return true;
    case WCMD_INKEY_END: line = "@INKEY - end"; return true;
    case WCMD_MAG:
        line = "@MAG(" + v.text(1) + "," + v.dec_or_star(2) + "," + v.dec_or_star(3) + "," + v.dec(4) + "," +
               v.dec(5) + ")";
        return true;
    case WCMD_PAL:
        line = "@PAL(" + hex3(v, 1);
        // Sixteen more values follow the first, each a star when absent.
        for (int i = 2; i <= 17; i++) line += "," + hex3(v, i);
        line += ")";
        return true;
    case WCMD_PALCHG: line = "@PALCHG(" + v.text(1) + ")"; return true;
    case WCMD_PALREV: line = call("@PALREV", v, 1); return true;
    case WCMD_PATH: line = "@PATH(" + v.text(1) + ")"; return true;
    case WCMD_PLOAD: line = "@PLOAD(" + v.text(1) + ")"; return true;
    case WCMD_REM:
        line = "@REM " + (v.has(1) ? wrd_display_text(wrd_event2string(v.at(1)), nullptr, nullptr) : "*");
        return true;
    case WCMD_REMARK: line = "@REMARK(" + v.text(1) + ")"; return true;
    case WCMD_SCROLL: line = call("@SCROLL", v, 7); return true;
    case WCMD_TON: line = call("@TON", v, 1); return true;
    // The line is left untouched here, so callers must test the result before using it.
    default: return false;
    }
}
