// The configuration reader: one line at a time, split into words, matched
// against the keywords; slot lines fill ToneSlots with a patch or SoundFont
// preset and their options.  Errors name the file and line, and ten of them
// end the file.
#include "frontend/config_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/options.h"
#include "player/instruments/instrument.h"
#include "player/instruments/soundfont.h"
#include "streams/input_file.h"
#include "streams/url_pipe.h"
#include "support/memory.h"

// How deep the current read is nested. The callers raise it around a nested read, not read_config
// itself, so the outermost read sees 0.
int32 rcf_count = 0;
// Nonzero while any read is running; a counter rather than a flag, so the end of a nested read
// does not clear it for the outer one.
int config_reading = 0;
// Together with a text read, makes a "soundfont" line also call require_current_soundfont.
int config_text_from_command_line = 0;
// At 0, names that would run a command are refused, "opt -o" and "opt -O" are ignored with a
// warning, and files are opened through open_file_nocmd.
int config_trusted = 1;

// Set by the innermost read that refused to nest deeper, so that every
// level above it, whether it nested through "source" or "opt -c", stops.
static bool rcf_too_deep = false;

// The test is "greater than", so depths 0 to 50 are read and depth 51 is refused.
constexpr int MAX_RCF_NEST = 50;
constexpr int MAX_ERRORS = 10;
// Words kept from one line; the array that holds them has one more entry for the closing null.
constexpr int MAXWORDS = 130;
constexpr int MAX_AMPLIFICATION = 800;

// Option letters in getopt form: a colon after a letter means that it takes an argument.
// config_line looks at that colon to decide what to pass on.
static const char OPTION_STRING[] = "4A:aB:b:C:c:D:d:eE:Ffg:hI:i:jk:L:n:O:o:P:p:Q:q:R:rS:s:t:UW:w:x:Z:";

// A line is split at blanks, so a comment has to be one word and writes its spaces as commas:
// "Grand,Piano" becomes "Grand Piano". The caller owns the copy and releases it with free.
static char *dup_replacing_commas(const char *s) {
    char *d = safe_strdup(s);
    for (char *p = d; *p; p++)
        if (*p == ',') *p = ' ';
    return d;
}

// False for an empty string and for a leading sign. The cast is needed because isdigit is
// undefined for negative char values.
static bool starts_with_digit(const char *s) { return isdigit(static_cast<unsigned char>(*s)) != 0; }

// A name that would run a command is refused in a file the user did not
// write; true when the name may be used.  The test is the one the stream
// layer applies when the name is opened, so the two cannot disagree.
static bool name_allowed(const char *file, int line, const char *s) {
    if (config_trusted || !name_pipe_check(const_cast<char *>(s))) return true;
    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: %s: commands can't be run from this file", file, line, s);
    return false;
}

// Gives -1 for an unknown name and then leaves *is_drum alone. The flag tells the "map" line which
// of its numbers are counted from progbase.
int mapname2id(char *name, int *is_drum) {
    static const struct {
        const char *name;
        int id, drum;
    } maps[] = {
        {"sc55", SC_55_TONE_MAP, 0},        {"sc55drum", SC_55_DRUM_MAP, 1}, {"sc88", SC_88_TONE_MAP, 0},
        {"sc88drum", SC_88_DRUM_MAP, 1},    {"sc88pro", SC_88PRO_TONE_MAP, 0}, {"sc88prodrum", SC_88PRO_DRUM_MAP, 1},
        {"xg", XG_NORMAL_MAP, 0},           {"xgsfx64", XG_SFX64_MAP, 0},    {"xgsfx126", XG_SFX126_MAP, 1},
        {"xgdrum", XG_DRUM_MAP, 1},
    };
    for (auto &m : maps)
        if (strcmp(name, m.name) == 0) {
            *is_drum = m.drum;
            return m.id;
        }
    return -1;
}

void copybank(ToneBank *to, ToneBank *from) {
    // Copying a bank onto itself must stop here: the loop would free each name and then duplicate
    // the freed string.
    if (!from || !to || to == from) return;
    for (int i = 0; i < 128; i++) {
        const ToneSlot &s = from->tone[i];
        // Unnamed source slots are skipped, so the copy is laid over the target and its other
        // slots survive.
        if (!s.name) continue;
        ToneSlot &d = to->tone[i];
        free(d.name);
        free(d.comment);
        // The plain copy brings every option over but also shares the source's pointers. The next
        // lines give the target its own strings and no loaded instrument, so either slot can be
        // freed alone.
        d = s;
        d.name = safe_strdup(s.name);
        d.comment = s.comment ? safe_strdup(s.comment) : nullptr;
        d.instrument = nullptr;
    }
}

// Works in place: an escape takes two characters and yields at most one, so the write position
// cannot overtake the read position. The four characters a, \, t, b become three.
void expand_escape_string(char *s) {
    if (!s) return;
    char *t = s;
    for (; *s; s++) {
        if (*s != '\\') {
            *t++ = *s;
            continue;
        }
        s++;
        switch (*s) {
        case 'n': *t++ = '\n'; break;
        case 't': *t++ = '\t'; break;
        case 'v': *t++ = '\v'; break;
        case 'b': *t++ = '\b'; break;
        case 'r': *t++ = '\r'; break;
        case 'f': *t++ = '\f'; break;
        case 'a': *t++ = '\a'; break;
        // An escaped zero ends the string here, and whatever follows it is dropped.
        case '0': *t = '\0'; return;
        case '\0': *t = '\0'; return;  // a backslash at the end is dropped
        default: *t++ = *s; break;     // also a second backslash
        }
    }
    *t = '\0';
}

// Applies one key=value option to the slot. Gives 0, or 1 after a message; an option that fails
// leaves its field as it was.
int set_gus_patchconf_opts(char *name, int line, char *opt, ToneSlot *tone) {
    char *cp = strchr(opt, '=');
    if (!cp) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: bad patch option %s", name, line, opt);
        return 1;
    }
    // The split is at the first '=', so the value may contain more of them.
    std::string key(opt, cp - opt);
    const char *val = cp + 1;
    if (key == "amp") {
        long k = strtol(val, nullptr, 10);
        // strtol gives 0 for text without a number, so the digit test is what refuses "amp=" and
        // "amp=loud". Characters after the digits are ignored.
        if (!starts_with_digit(val) || k < 0 || k > MAX_AMPLIFICATION) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: amplification must be between 0 and %d", name, line,
                      MAX_AMPLIFICATION);
            return 1;
        }
        tone->amp = static_cast<int16>(k);
    } else if (key == "note") {
        long k = strtol(val, nullptr, 10);
        if (!starts_with_digit(val) || k < 0 || k > 127) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: note must be between 0 and 127", name, line);
            return 1;
        }
        tone->note = static_cast<int8>(k);
    } else if (key == "pan") {
        long k;
        if (strcmp(val, "left") == 0) {
            k = 0;
        } else if (strcmp(val, "center") == 0) {
            k = 64;
        } else if (strcmp(val, "right") == 0) {
            k = 127;
        } else {
            long n = strtol(val, nullptr, 10);
            // Maps -100..100 onto 0..127 with integer division: -100 gives 0, 0 gives 10000 / 157
            // = 63, and 100 gives 20000 / 157 = 127. Values outside become -1, so the one check
            // below reports them.
            k = (n < -100 || n > 100) ? -1 : (n + 100) * 100 / 157;
        }
        if (k < 0 || k > 127) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL,
                      "%s: line %d: panning must be left, right, center, or between -100 and 100", name, line);
            return 1;
        }
        tone->pan = static_cast<int8>(k);
    } else if (key == "keep") {
        if (strcmp(val, "env") == 0) {
            // "keep" stores 0 and "strip" stores 1 in the same fields; the -1 set by
            // set_gus_patchconf stands for neither given.
            tone->strip_envelope = 0;
        } else if (strcmp(val, "loop") == 0) {
            tone->strip_loop = 0;
        } else {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: keep must be env or loop", name, line);
            return 1;
        }
    } else if (key == "strip") {
        if (strcmp(val, "env") == 0) {
            tone->strip_envelope = 1;
        } else if (strcmp(val, "loop") == 0) {
            tone->strip_loop = 1;
        } else if (strcmp(val, "tail") == 0) {
            tone->strip_tail = 1;
        } else {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: strip must be env, loop, or tail", name, line);
            return 1;
        }
    } else if (key == "comm") {
        // A later comm option replaces the earlier one, so the old string is released first.
        free(tone->comment);
        tone->comment = dup_replacing_commas(val);
    } else {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: bad patch option %s", name, line, key.c_str());
        return 1;
    }
    return 0;
}

// Fills a slot from a slot line: pattern is the patch name or "%font", opts the words after it up
// to a null pointer. On an error the slot is not restored to its former contents.
int set_gus_patchconf(char *name, int line, ToneSlot *tone, char *pattern, char **opts) {
    free(tone->name);
    // Cleared at once because the error returns below may leave before a new name is stored; a
    // stale pointer would be freed again by the next assignment.
    tone->name = nullptr;
    // -1 marks an option as not given, for the note, pan, strip and amp fields.
    tone->note = tone->pan = tone->strip_loop = tone->strip_envelope = tone->strip_tail = -1;
    tone->amp = -1;
    if (strcmp(pattern, "%font") == 0) {
        // Needs file, bank and preset, and for bank 128 a note as well. The tests run left to
        // right and stop at the first null, so nothing past the end of opts is read.
        if (!opts[0] || !opts[1] || !opts[2] || (atoi(opts[1]) == 128 && !opts[3])) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: Syntax error", name, line);
            return 1;
        }
        if (!name_allowed(name, line, opts[0])) return 1;
        tone->name = safe_strdup(opts[0]);
        tone->sf_flag = 1;
        tone->sf_bank = static_cast<uint8>(atoi(opts[1]));
        tone->sf_preset = static_cast<int8>(atoi(opts[2]));
        // The fourth word is a note if the bank is 128 or the word starts with a digit, otherwise
        // it is already an option. "%font a.sf2 128 0 38" sets note 38; in "%font a.sf2 0 5
        // amp=120" the options start after the 5.
        if (atoi(opts[1]) == 128 || (opts[3] && starts_with_digit(opts[3]))) {
            tone->note = static_cast<int8>(atoi(opts[3]));
            opts += 4;
        } else {
            opts += 3;
        }
    } else {
        if (!name_allowed(name, line, pattern)) return 1;
        tone->sf_flag = 0;
        tone->name = safe_strdup(pattern);
    }
    // Options apply in order and the first bad one ends the line; the name and the options before
    // it stay in the slot.
    for (; *opts; opts++)
        if (set_gus_patchconf_opts(name, line, *opts, tone)) return 1;
    // A comment from this line or one the slot already had is kept; the name only fills in when
    // there is none.
    if (!tone->comment) tone->comment = safe_strdup(tone->name);
    return 0;
}

namespace {

// The state of reading one file or text.
struct ConfigReader {
    // Borrowed, not owned: the string belongs to read_config and has to outlive this record.
    const char *fname;  // for messages
    int line = 0;
    int errors = 0;
    // The bank that slot lines fill, null until a "bank" or "drumset" line. Each read has its own,
    // so a sourced file neither inherits nor changes the bank of the file that named it.
    ToneBank *bank = nullptr;
    int bank_no = 0;
    // Kept with bank, because slot numbers in a drum set are taken as written while programs are
    // counted from progbase.
    int is_drum = 0;
    bool is_text = false;
};

// The parameter is unsigned char so that the byte 0xA0, a no-break space in Latin-1, can match; as
// a signed char it would be negative.
bool is_separator(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0; }

// Cuts a comment off the line in place: only the first '#' counts.
void strip_comment(char *p) {
    char *h = strchr(p, '#');
    if (!h) return;
    // A '#' starts a comment at the line's start, after white space, or before a space or tab.
    // Inside a word, as in "piano#1", it stays part of the name.
    if (h == p || isspace(static_cast<unsigned char>(h[-1])) || h[1] == ' ' || h[1] == '\t') *h = '\0';
}

// Cuts the line in place by writing zeros over separators. The entries of w point into the
// caller's buffer and hold only until the next line is read; words beyond MAXWORDS are dropped.
int split_words(char *p, char **w) {
    int n = 0;
    while (*p && n < MAXWORDS) {
        while (*p && is_separator(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        w[n++] = p;
        while (*p && !is_separator(static_cast<unsigned char>(*p))) p++;
        if (*p) *p++ = '\0';
    }
    // The closing null lets set_gus_patchconf walk the options without a count. n can equal
    // MAXWORDS, hence the extra entry in the caller's array.
    w[n] = nullptr;
    return n;
}

}  // namespace

// For use inside config_line only: it needs rd in scope and returns from the function. It returns
// 0, not 2, so the error is counted and reading goes on with the next line. The first two
// arguments after the format must be the file name and the line.
#define CFG_ERROR(...)                                                        \
    do {                                                                      \
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: " __VA_ARGS__);      \
        rd.errors++;                                                          \
        return 0;                                                             \
    } while (0)

// Applies one line; returns 2 when nesting went too deep below it, else 0.
static int config_line(ConfigReader &rd, char **w, int words, bool extension) {
    const char *fn = rd.fname;
    int ln = rd.line;
    auto need_bank = [&]() { return rd.bank != nullptr; };
    // The cast turns negative numbers into very large ones, so one comparison checks both ends: -1
    // becomes 4294967295 and fails.
    auto in_range = [](const char *s) { return static_cast<unsigned>(atoi(s)) <= 127; };

    if (strcmp(w[0], "comm") == 0 || strcmp(w[0], "timeout") == 0) {
        // Exactly three words, so a comment with unjoined blanks is refused here.
        if (words != 3) CFG_ERROR("syntax error", fn, ln);
        if (!need_bank()) CFG_ERROR("Must specify tone bank or drum set before assignment", fn, ln);
        if (!in_range(w[1])) CFG_ERROR("extension %s must be between 0 and 127", fn, ln, w[0]);
        ToneSlot &t = rd.bank->tone[atoi(w[1])];
        // The two keywords share their checks; the first letter tells them apart.
        if (w[0][0] == 'c') {
            free(t.comment);
            t.comment = dup_replacing_commas(w[2]);
        } else {
            t.timeout = static_cast<int8>(atoi(w[2]));
        }
    } else if (strcmp(w[0], "copydrumset") == 0 || strcmp(w[0], "copybank") == 0) {
        // The fifth letter separates "copydrumset" (d) from "copybank" (b).
        bool drum = w[0][4] == 'd';
        if (words < 2) CFG_ERROR("No %s number given", fn, ln, w[0]);
        if (!in_range(w[1])) CFG_ERROR("extension %s must be between 0 and 127", fn, ln, w[0]);
        if (!need_bank()) CFG_ERROR("Must specify tone bank or drum set before assignment", fn, ln);
        int n = atoi(w[1]);
        // The numbered bank is the source and the current bank the target. A source that does not
        // exist is null, and copybank then does nothing.
        copybank(rd.bank, drum ? drumset[n] : tonebank[n]);
    } else if (strcmp(w[0], "HTTPproxy") == 0 || strcmp(w[0], "FTPproxy") == 0) {
        if (words < 2) CFG_ERROR("No proxy name given", fn, ln);
    } else if (strcmp(w[0], "mailaddr") == 0) {
        if (words < 2) CFG_ERROR("No mail address given", fn, ln);
        if (!strchr(w[1], '@'))
            ctl->cmsg(MSG_WARNING, LEVEL_PROGRESS, "%s: line %d: Warning: Mail address %s is not valid", fn, ln, w[1]);
    } else if (strcmp(w[0], "opt") == 0) {
        if (words != 2 && words != 3) CFG_ERROR("Syntax error", fn, ln);
        char *o = w[1];
        // The dash is optional: "opt -A" and "opt A" mean the same.
        if (*o == '-') o++;
        // The empty string and ':' are excluded first because strchr would find both, the
        // terminator and the colons being part of the string.
        const char *cp = *o && *o != ':' ? strchr(OPTION_STRING, *o) : nullptr;
        if (!cp) CFG_ERROR("Invalid command line option", fn, ln);
        char empty[1] = "";
        char *arg = empty;
        // The argument is the third word or else the rest of the second, so "opt -A 120" and "opt
        // -A120" both pass "120". A letter without a colon gets the empty string.
        if (cp[1] == ':') arg = words == 3 ? w[2] : o + 1;
        if (!config_trusted && (*o == 'o' || *o == 'O')) {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL,
                      "%s: line %d: Warning: opt -%c is refused: only your own configuration may choose the output",
                      fn, ln, *o);
            return 0;
        }
        if (!name_allowed(fn, ln, arg)) {
            rd.errors++;
            return 0;
        }
        // "opt -c" nests a file just as "source" does and counts against
        // the same depth.
        bool nests = *o == 'c';
        if (nests) rcf_count++;
        int r = set_lrk_opt(*o, arg);
        if (nests) rcf_count--;
        // Tested before the option's own result, so that running too deep ends the reading instead
        // of being counted as one more bad option.
        if (nests && rcf_too_deep) return 2;
        if (r) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: Invalid command line option", fn, ln);
            // Adds the returned value, so one line may raise the count by more than one.
            rd.errors += r;
        }
    } else if (strcmp(w[0], "undef") == 0) {
        if (words < 2) CFG_ERROR("No undef number given", fn, ln);
        if (!in_range(w[1])) CFG_ERROR("extension undef must be between 0 and 127", fn, ln);
        if (!need_bank()) CFG_ERROR("Must specify tone bank or drum set before assignment", fn, ln);
        ToneSlot &t = rd.bank->tone[atoi(w[1])];
        free(t.name);
        free(t.comment);
        // Nulls are needed after the frees: a later assignment to this slot frees name again
        // before storing a new one.
        t.name = t.comment = nullptr;
    } else if (strcmp(w[0], "altassign") == 0) {
        if (!need_bank()) CFG_ERROR("Must specify tone bank or drum set before altassign", fn, ln);
        if (words < 2) CFG_ERROR("No alternate assignment", fn, ln);
        // In a tone bank the line is skipped with a warning and does not count as an error.
        if (!rd.is_drum) {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: line %d: Warning: Not a drumset altassign (ignored)", fn, ln);
            return 0;
        }
        // The current list goes in and the returned one replaces it, so several altassign lines
        // can add to the same drum set.
        rd.bank->alt = add_altassign_string(rd.bank->alt, w + 1, words - 1);
    } else if (strcmp(w[0], "soundfont") == 0) {
        if (words < 2) CFG_ERROR("No soundfont file given", fn, ln);
        if (!name_allowed(fn, ln, w[1])) {
            rd.errors++;
            return 0;
        }
        // -1 is passed on for each value the line does not give.
        int order = -1, cutoff = -1, reso = -1, amp = -1;
        for (int i = 2; i < words; i++) {
            if (strcmp(w[i], "remove") == 0) {
                // Acts as soon as the word is reached; options read before it are discarded and
                // nothing is added.
                remove_soundfont(w[1]);
                return 0;
            }
            char *cp = strchr(w[i], '=');
            if (!cp) {
                ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: bad patch option %s", fn, ln, w[i]);
                rd.errors++;
                // Leaves only the option loop: the font is still added below, with the values read
                // so far.
                break;
            }
            std::string key(w[i], cp - w[i]);
            const char *val = cp + 1;
            // The three keys share one digit check through this pointer; "amp" is handled apart,
            // without that check.
            int *dst = key == "order" ? &order : key == "cutoff" ? &cutoff : key == "reso" ? &reso : nullptr;
            if (dst) {
                if (!starts_with_digit(val)) {
                    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: line %d: %s must be a digit", fn, ln, key.c_str());
                    rd.errors++;
                    break;
                }
                *dst = atoi(val);
            } else if (key == "amp") {
                amp = atoi(val);
            }
        }
        add_soundfont(w[1], order, cutoff, reso, amp);
        if (rd.is_text && config_text_from_command_line) require_current_soundfont();
    } else if (strcmp(w[0], "font") == 0) {
        if (words < 2) CFG_ERROR("no font command", fn, ln);
        if (strcmp(w[1], "exclude") == 0) {
            if (words < 3) CFG_ERROR("No bank/preset/key is given", fn, ln);
            int bank = atoi(w[2]);
            // Presets are written counted from progbase and passed counted from 0: with progbase
            // 1, a written 5 becomes 4. An omitted preset or key is passed as -1.
            int preset = words > 3 ? atoi(w[3]) - progbase : -1;
            int key = words > 4 ? atoi(w[4]) : -1;
            if (exclude_soundfont(bank, preset, key)) CFG_ERROR("No soundfont is given", fn, ln);
        } else if (strcmp(w[1], "order") == 0) {
            if (words < 4) CFG_ERROR("No order/bank is given", fn, ln);
            // The line gives the order first, but order_soundfont takes it last.
            int order = atoi(w[2]);
            int bank = atoi(w[3]);
            int preset = words > 4 ? atoi(w[4]) - progbase : -1;
            int key = words > 5 ? atoi(w[5]) : -1;
            if (order_soundfont(bank, preset, key, order)) CFG_ERROR("No soundfont is given", fn, ln);
        }
    } else if (strcmp(w[0], "progbase") == 0) {
        if (words < 2 || !starts_with_digit(w[1])) CFG_ERROR("syntax error", fn, ln);
        // A global setting: it shifts the program numbers of the lines after it, also those in
        // files sourced from here and in the including file once this one ends.
        progbase = atoi(w[1]);
    } else if (strcmp(w[0], "map") == 0) {
        if (words != 6) CFG_ERROR("syntax error", fn, ln);
        int is_drum = 0;
        int id = mapname2id(w[1], &is_drum);
        if (id == -1) CFG_ERROR("Invalid map name: %s", fn, ln, w[1]);
        int v[4];
        for (int i = 0; i < 4; i++) v[i] = atoi(w[2 + i]);
        // progbase applies to the program-like number of each pair: the first in a drum map, the
        // second in a tone map. With progbase 1, "map sc55 0 1 0 5" passes 0, 0, 0, 4.
        if (is_drum) {
            v[0] -= progbase;
            v[2] -= progbase;
        } else {
            v[1] -= progbase;
            v[3] -= progbase;
        }
        // Checked after the shift, so with progbase 1 a written program 0 is refused and 128 is
        // accepted.
        for (int x : v)
            if (x < 0 || x > 127) CFG_ERROR("Invalid parameter", fn, ln);
        set_instrument_map(id, v[0], v[1], v[2], v[3]);
    } else if (strcmp(w[0], "dir") == 0) {
        if (words < 2) CFG_ERROR("No directory given", fn, ln);
        for (int i = 1; i < words; i++) add_to_pathlist(w[i]);
    } else if (strcmp(w[0], "source") == 0) {
        if (words < 2) CFG_ERROR("No file name given", fn, ln);
        for (int i = 1; i < words; i++) {
            if (!name_allowed(fn, ln, w[i])) {
                rd.errors++;
                // A refused name does not stop the other files on the line.
                continue;
            }
            rcf_count++;
            int r = read_config_file(w[i], 0);
            rcf_count--;
            // Depth overrun is handed straight up to end every level; an ordinary failure counts
            // as a single error here, however many the nested file had.
            if (r == 2) return 2;
            if (r == 1) rd.errors++;
        }
    } else if (strcmp(w[0], "default") == 0) {
        if (words != 2) CFG_ERROR("Must specify exactly one patch name", fn, ln);
        if (!name_allowed(fn, ln, w[1])) {
            rd.errors++;
            return 0;
        }
        strncpy(def_instr_name, w[1], 255);
        // strncpy writes no terminator when the name has 255 characters or more.
        def_instr_name[255] = '\0';
    } else if (strcmp(w[0], "drumset") == 0 || strcmp(w[0], "bank") == 0) {
        bool drum = w[0][0] == 'd';
        if (words < 2) CFG_ERROR("No %s number given", fn, ln, drum ? "drum set" : "bank");
        // Drum set numbers are counted from progbase and bank numbers are not; for the slot number
        // below it is the other way round. With progbase 1, "drumset 1 36" means set 0, drum 36,
        // and "bank 0 1" means bank 0, program 0.
        int n = atoi(w[1]) - (drum ? progbase : 0);
        if (n < 0 || n > 127) {
            if (drum) CFG_ERROR("Drum set must be between %d and %d", fn, ln, progbase, progbase + 127);
            CFG_ERROR("Tone bank must be between 0 and 127", fn, ln);
        }
        // Two words select a bank and four or more assign one slot; three would be a slot number
        // without a patch.
        if (words == 3 || (words > 3 && !starts_with_digit(w[2]))) CFG_ERROR("syntax error", fn, ln);
        if (words == 2) {
            rd.bank = alloc_instrument_bank(drum, n);
            rd.bank_no = n;
            rd.is_drum = drum;
            return 0;
        }
        int i = atoi(w[2]) - (drum ? 0 : progbase);
        if (i < 0 || i > 127) {
            if (drum) CFG_ERROR("Drum number must be between 0 and 127", fn, ln);
            CFG_ERROR("Program must be between %d and %d", fn, ln, progbase, progbase + 127);
        }
        // The one-line form fills its slot directly and leaves the current bank as it was, so
        // later slot lines still go to the bank selected before.
        ToneBank *b = alloc_instrument_bank(drum, n);
        if (set_gus_patchconf(const_cast<char *>(fn), ln, &b->tone[i], w[3], w + 4)) rd.errors++;
    } else if (starts_with_digit(w[0])) {
        if (words < 2) CFG_ERROR("syntax error", fn, ln);
        if (!need_bank()) CFG_ERROR("Must specify tone bank or drum set before assignment", fn, ln);
        int i = atoi(w[0]) - (rd.is_drum ? 0 : progbase);
        if (i < 0 || i > 127) {
            if (rd.is_drum) CFG_ERROR("Drum number must be between 0 and 127", fn, ln);
            CFG_ERROR("Program must be between %d and %d", fn, ln, progbase, progbase + 127);
        }
        // set_gus_patchconf has already written its message, so only the count is raised.
        if (set_gus_patchconf(const_cast<char *>(fn), ln, &rd.bank->tone[i], w[1], w + 2)) rd.errors++;
    } else if (!extension) {
        // Reached only without the "#extension" prefix: an unknown keyword after that prefix is
        // passed over silently.
        CFG_ERROR("syntax error", fn, ln);
    }
    return 0;
}

#undef CFG_ERROR

static int read_config(char *name, int is_text) {
    // Only the outermost read clears the flag; clearing it in a nested one would hide an overrun
    // from the levels above.
    if (rcf_count == 0) rcf_too_deep = false;
    if (rcf_count > MAX_RCF_NEST) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Probable source loop in configuration files");
        rcf_too_deep = true;
        return 2;
    }
    InputFile *tf;
    if (is_text)
        tf = open_with_mem(name, static_cast<long>(strlen(name)), 2);
    else if (config_trusted)
        tf = open_file(name, 1, 2);
    else
        tf = open_file_nocmd(name, 1, 2);
    // A failed open gives 1 without a message from this function.
    if (!tf) return 1;

    ConfigReader rd;
    rd.is_text = is_text != 0;
    // Declared in this function so that rd.fname stays valid for the whole read. For a text read,
    // name holds the text itself and so is not used in messages.
    std::string fname = is_text ? "(configuration)" : name;
    rd.fname = fname.c_str();
    char buf[1024];
    char *w[MAXWORDS + 1];
    for (;;) {
        // tf_gets gives null both at the end and on a failure. With errno cleared before each
        // call, a nonzero value after the loop means that the last read failed.
        errno = 0;
        if (!tf_gets(buf, sizeof buf, tf)) break;
        rd.line++;
        char *p = buf;
        // Has to come before strip_comment, which would take the leading '#' for a comment and
        // empty the line.
        bool extension = strncmp(p, "#extension", 10) == 0;
        if (extension) p += 10;
        strip_comment(p);
        int words = split_words(p, w);
        // Blank and comment lines end here, after being counted, so line numbers in messages match
        // the file.
        if (words == 0) continue;
        if (config_line(rd, w, words, extension) == 2) {
            close_file(tf);
            return 2;
        }
        // "At least" rather than "equal", since one line can add several errors. Lines applied
        // before this point keep their effect.
        if (rd.errors >= MAX_ERRORS) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Too many errors... Give up read %s", rd.fname);
            close_file(tf);
            return 1;
        }
    }
    if (!is_text && errno != 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't read %s: %s", rd.fname, strerror(errno));
        rd.errors++;
    }
    close_file(tf);
    // A single error makes the result 1, though the valid lines have taken effect.
    return rd.errors ? 1 : 0;
}

int read_config_file(char *name, int is_text) {
    // Wrapping read_config keeps the counter balanced over all its early returns.
    config_reading++;
    int rc = read_config(name, is_text);
    config_reading--;
    return rc;
}

std::string dump_tone_banks(void) {
    std::string out;
    char line[2048];
    // Tone banks come first, then drum sets, each in number order; banks that were not allocated
    // are skipped.
    for (int dr = 0; dr < 2; dr++)
        for (int b = 0; b < 128; b++) {
            ToneBank *bank = dr ? drumset[b] : tonebank[b];
            if (!bank) continue;
            for (int i = 0; i < 128; i++) {
                const ToneSlot &t = bank->tone[i];
                // A slot without a name is still listed if it has a comment or a timeout, both of
                // which can be set on their own.
                if (!t.name && !t.comment && !t.timeout) continue;
                // Options that were not given show as -1; snprintf keeps each line within the
                // buffer however long the name and comment are.
                snprintf(line, sizeof line,
                         "%s %d %d: %s%s comm=%s note=%d pan=%d strip_loop=%d strip_env=%d strip_tail=%d amp=%d "
                         "timeout=%d sf=%d/%d\n",
                         dr ? "drumset" : "bank", b, i, t.sf_flag ? "%font " : "", t.name ? t.name : "(none)",
                         t.comment ? t.comment : "(none)", t.note, t.pan, t.strip_loop, t.strip_envelope, t.strip_tail,
                         t.amp, t.timeout, t.sf_bank, t.sf_preset);
                out += line;
            }
            for (AltAssign *a = bank->alt; a; a = a->next) {
                snprintf(line, sizeof line, "%s %d altassign:", dr ? "drumset" : "bank", b);
                out += line;
                // Each list entry is a set of 128 notes in 32-bit words: note 40 is bit 8 of word
                // 1.
                for (int n = 0; n < 128; n++)
                    if (a->bits[n / 32] & (1u << (n % 32))) {
                        snprintf(line, sizeof line, " %d", n);
                        out += line;
                    }
                out += '\n';
            }
        }
    return out;
}
