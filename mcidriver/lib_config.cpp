// Lines are held in strings and refused past the line buffer's size; a
// nested "source" is bounded by a counter, so a file that sources itself
// ends without deepening the stack further.
#include "lib_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib_engine.h"
#include "lib_file_layer.h"

namespace {
// Reads a configuration file line by line into the tone banks, drum sets, search path and default
// instrument name. read_config_file splits each line into words and hands them to a Reader, whose
// handle picks the action by the first word; a bank or drumset line selects the table that later
// numbered lines fill. The first bad line ends the file with a message on stderr, but what earlier
// lines set stays in place.
constexpr size_t MAX_WORDS = 10;
int32_t rcf_count = 0;

std::vector<std::string> split_words(const std::string &line) {
    std::vector<std::string> w;
    size_t i = 0;
    auto is_sep = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\xA0' || c == '\x1A';
    };
    // Words past MAX_WORDS are dropped without an error. Trailing separators leave i equal to s,
    // so no empty word is stored and read_config_file can look at w[0][0].
    while (i < line.size() && w.size() < MAX_WORDS) {
        while (i < line.size() && is_sep(line[i])) i++;
        size_t s = i;
        while (i < line.size() && !is_sep(line[i])) i++;
        if (i > s) w.push_back(line.substr(s, i - s));
    }
    return w;
}

bool starts_digit(const std::string &s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// One line from the stream; 1 a line, 0 end, -1 too long, -2 read error.
int read_line(LibStream *s, std::string *line) {
    line->clear();
    int c;
    while ((c = fgetc(s->fp)) != EOF) {
        if (c == '\n') return 1;
        // Tested before the append, so a line of exactly CONFIG_LINE_MAX bytes still passes.
        if (line->size() >= static_cast<size_t>(CONFIG_LINE_MAX)) return -1;
        line->push_back(static_cast<char>(c));
    }
    if (ferror(s->fp)) return -2;
    return line->empty() ? 0 : 1;
}

struct Reader {
    const char *name;
    int line;
    // Null until a bank or drumset line. A sourced file has its own Reader, so it starts without a
    // bank and leaves this selection alone.
    ToneBank *bank = nullptr;
    int bank_is_drum = 0;

    int fail(const char *fmt, const char *arg = nullptr) {
        fprintf(stderr, "%s: line %d: ", name, line);
        if (arg) fprintf(stderr, fmt, arg); else fputs(fmt, stderr);
        return -2;
    }

    int select_bank(const std::vector<std::string> &w, bool drum) {
        if (w.size() < 2)
            return fail(drum ? "No drum set number given\n" : "No bank number given\n");
        // Read as a number from its start: a word without digits is 0.
        const long n = strtol(w[1].c_str(), nullptr, 10);
        if (n < 0 || n > 127)
            return fail(drum ? "Drum set must be between 0 and 127\n" : "Tone bank must be between 0 and 127\n");
        ToneBank **slot = drum ? &drumset[n] : &tonebank[n];
        // Created at first mention and reused after, so a later line for the same number adds to
        // the table.
        if (!*slot && !(*slot = new_tone_bank())) return fail("Out of memory\n");
        bank = *slot;
        bank_is_drum = drum;
        return 0;
    }

    int option(ToneEntry &t, const std::string &opt) {
        size_t eq = opt.find('=');
        if (eq == std::string::npos) return fail("bad patch option %s\n", opt.c_str());
        std::string key = opt.substr(0, eq), val = opt.substr(eq + 1);
        if (key == "amp") {
            long k = atol(val.c_str());
            // atol gives 0 for plain text, so starts_digit is what tells amp=0 from amp=loud; it
            // also refuses an empty value or a sign.
            if (!starts_digit(val) || k < 0 || k > MAX_AMPLIFICATION) {
                fprintf(stderr, "%s: line %d: amplification must be between 0 and %d\n", name, line,
                        MAX_AMPLIFICATION);
                return -2;
            }
            t.amp = static_cast<int32_t>(k);
        } else if (key == "note") {
            long k = atol(val.c_str());
            if (!starts_digit(val) || k < 0 || k > 127) return fail("note must be between 0 and 127\n");
            t.note = static_cast<int32_t>(k);
        } else if (key == "pan") {
            long k;
            if (val == "center") k = 64;
            else if (val == "left") k = 0;
            else if (val == "right") k = 127;
            else {
                long v = strtol(val.c_str(), nullptr, 10);
                // Keeps the arithmetic below from overflowing; 1000 becomes 110000 / 157 = 700,
                // which the range check refuses.
                if (v > 1000 || v < -1000) v = 1000;  // far outside, refused below
                // Maps -100 to 100 onto 0 to 127 in whole numbers: -100 gives 0, 0 gives 10000 /
                // 157 = 63, and 100 gives 20000 / 157 = 127. The word center gives 64 instead.
                k = ((v + 100) * 100) / 157;
                if (k < 0 || k > 127 || (k == 0 && val[0] != '-' && !starts_digit(val)))
                    return fail("panning must be left, right, center, or between -100 and 100\n");
            }
            t.pan = static_cast<int32_t>(k);
        } else if (key == "keep") {
            if (val == "env") t.strip_envelope = 0;
            else if (val == "loop") t.strip_loop = 0;
            else return fail("keep must be env or loop\n");
        } else if (key == "strip") {
            if (val == "env") t.strip_envelope = 1;
            else if (val == "loop") t.strip_loop = 1;
            else if (val == "tail") t.strip_tail = 1;
            else return fail("strip must be env, loop, or tail\n");
        } else {
            return fail("bad patch option %s\n", opt.c_str());
        }
        return 0;
    }

    int patch(const std::vector<std::string> &w) {
        int p = atoi(w[0].c_str());
        if (p < 0 || p > 127) return fail("Program must be between 0 and 127\n");
        if (!bank) return fail("Must specify tone bank or drum set before assignment\n");
        ToneEntry &t = bank->tone[p];
        // Copied before the old name is freed, so a refused allocation leaves the entry as it was.
        char *copy = strdup(w[1].c_str());
        if (!copy) return fail("Out of memory\n");
        free(t.name);
        t.name = copy;
        // A new assignment forgets the options of the old one; -1 marks those this line does not
        // set.
        t.note = t.amp = t.pan = t.strip_loop = t.strip_envelope = t.strip_tail = -1;
        for (size_t i = 2; i < w.size(); i++)
            if (int rc = option(t, w[i])) return rc;
        return 0;
    }

    int handle(const std::vector<std::string> &w) {
        const std::string &k = w[0];
        if (k == "dir") {
            if (w.size() < 2) return fail("No directory given\n");
            for (size_t i = 1; i < w.size(); i++) add_to_pathlist(w[i].c_str());
        } else if (k == "source") {
            if (w.size() < 2) return fail("No file name given\n");
            for (size_t i = 1; i < w.size(); i++) {
                // Raised only around the nested read, so it holds the current depth. The nested
                // result is not used: this file goes on whatever it was.
                rcf_count++;
                read_config_file(w[i].c_str());
                rcf_count--;
            }
        } else if (k == "default") {
            if (w.size() != 2) return fail("Must specify exactly one patch name\n");
            if (w[1].size() >= sizeof def_instr_name) return fail("patch name too long\n");
            memcpy(def_instr_name, w[1].c_str(), w[1].size() + 1);
        } else if (k == "drumset") {
            return select_bank(w, true);
        } else if (k == "bank") {
            return select_bank(w, false);
        } else if (starts_digit(k) && w.size() >= 2) {
            return patch(w);
        } else {
            return fail("syntax error\n");
        }
        return 0;
    }
};
}  // namespace

// Returns 0 when the file was read to its end, -1 when it is nested too deep or cannot be opened,
// and -2 for a bad line or a failed read.
int32_t read_config_file(const char *name) {
    if (rcf_count > CONFIG_MAX_NESTING) {
        fprintf(stderr, "Probable source loop in configuration files\n");
        return -1;
    }
    LibStream *s = open_file(name, 1, 2);
    if (!s) return -1;
    Reader r{name, 0};
    std::string text;
    int32_t result = 0;
    for (;;) {
        int got = read_line(s, &text);
        r.line++;
        if (got == 0) break;
        if (got == -1) {
            result = r.fail("line too long\n");
            break;
        }
        if (got == -2) {
            fprintf(stderr, "Can't read %s: %s\n", name, strerror(errno));
            result = -2;
            break;
        }
        if (!text.empty() && text[0] == '\x16') continue;
        std::vector<std::string> w = split_words(text);
        // A # opens a comment only at the start of the first word; in "5 piano # soft" it is taken
        // as a patch option and refused.
        if (w.empty() || w[0][0] == '#') continue;
        if ((result = r.handle(w)) != 0) break;
    }
    close_file(s);
    return result;
}
