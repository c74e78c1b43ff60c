// The tracker module reader. The whole order list is converted while the
// file is read: each module channel becomes a MIDI channel that selects a
// module sample with ME_SET_PATCH, periods become notes plus a pitch bend
// (sensitivity 60 semitones) for the fine part, volumes become expression,
// and the few effects with a MIDI meaning become tempo, expression and bend
// events. Module data is untrusted: every count is checked against the
// file before use.
#include "player/song/mod_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/byte_order.h"
#include "player/instruments/instrument.h"
#include "player/song/event_list.h"
#include "player/common/engine_options.h"
#include "player/common/tables.h"
#include "support/file_names.h"
#include "support/memory.h"
#include "support/text_code.h"

namespace {

constexpr int MOD_SAMPLES = 31;
constexpr int MOD_ROWS = 64;
constexpr int MOD_ORDERS = 128;
// The first and last entries of period_table; period2note refuses anything outside them.
constexpr int32 MOD_MIN_PERIOD = 56, MOD_MAX_PERIOD = 1712;

struct ModSampleHeader {
    char name[22];
    uint32 length;  // bytes; kept in 32 bits so 64 Ki-word samples do not wrap
    // Signed, -8 to 7, in eighths of a semitone; finetune_byte keeps the raw byte for the log line
    // only.
    int8 finetune;
    uint8 finetune_byte;
    uint8 volume;
    uint32 loop_start, loop_length;  // bytes
};

struct ModMagic {
    char tag[5];
    int32 channels;
};
// A tag that matches no entry makes load_mod refuse the file, so four blanks are listed to be
// taken as four channels.
const ModMagic mod_magics[] = {
    {"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"FLT8", 8}, {"4CHN", 4},  {"6CHN", 6},
    {"8CHN", 8}, {"CD81", 8}, {"OKTA", 8}, {"16CN", 16}, {"32CN", 32}, {"    ", 4},
};

// Five octaves of twelve falling periods. Index plus 36 is the MIDI note, so 428 at index 24 is
// note 60. period2note's search relies on the falling order.
const int32 period_table[60] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};

// What one channel carries from row to row. Only effect, arg and skipnote are set afresh by every
// cell; the rest lasts until something changes it.
struct ModV {
    int32 sample = 0;
    // The MIDI note now sounding, or -1. It stays put during a portamento, while period follows
    // the pitch actually heard.
    int32 noteon = -1;
    int32 period = 0;
    int32 effect = 0, arg = 0;
    // The last bend asked for, in 1/256 semitone, kept so that an unchanged bend sends no event.
    int32 pitchbend = 0;
    int32 finetune = 0;
    int32 tune = 0;  // the sounding sample's finetune, 1/256 semitone
    // Module volume, 0 to 64, and the value last sent; they start equal, so nothing is sent until
    // the volume differs.
    int32 vol = 64, lastvol = 64;
    int32 skipnote = 0;
    int32 lastoffset = 0, offset = 0;
    int32 porta_target = 0, porta_speed = 0;
};

// The conversion's working state: one record per module channel.
struct ModConverter {
    std::vector<ModV> v;
    // Borrowed from load_mod's local array, which outlives the conversion.
    const ModSampleHeader *headers;
};

// Every argument but the time is cut to its low eight bits, so callers must split larger values
// into bytes first.
void add_event(int32 at, int type, int ch, int a, int b) {
    MidiEvent ev{at, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a),
                 static_cast<uint8>(b)};
    readmidi_add_event(&ev);
}

// The 24-bit microseconds per quarter note are spread over the channel, a and b bytes: low, high,
// middle. 125 gives 480000, or 0x075300, sent as 0x00, 0x07, 0x53. bpm must not be zero; the
// callers pass 125 or values from 32 to 255.
void mod_change_tempo(int32 at, int32 bpm) {
    int32 t = 60000000 / bpm;
    add_event(at, ME_TEMPO, t & 0xFF, (t >> 16) & 0xFF, (t >> 8) & 0xFF);
}

void mod_pitchbend(ModConverter &c, int32 at, int ch, int32 bend) {
    ModV &m = c.v[ch];
    if (bend == m.pitchbend) return;
    m.pitchbend = bend;
    // Full scale is 60 semitones: 60 * 256 * 32 / 60 is 8192. One semitone up (256) gives 8192 +
    // 136 = 8328, sent as low 8 and high 65. The divisor must match the bend range set up in
    // mod_cnv_pattern.
    int32 value = std::clamp(8192 + bend * 32 / 60, 1, 16383);
    add_event(at, ME_PITCHWHEEL, ch, value & 127, (value >> 7) & 127);
}

void send_volume(ModV &m, int32 at, int ch) {
    if (m.vol == m.lastvol) return;
    m.lastvol = m.vol;
    // Doubling maps 0..64 onto the MIDI range; 64 would give 128, hence the cap.
    add_event(at, ME_EXPRESSION, ch, std::min(2 * m.vol, 127), 0);
}

void mod_new_effect(ModConverter &c, int ch, int32 period, int32 effect, int32 arg) {
    ModV &m = c.v[ch];
    switch (effect) {
    case 0x0:
        break;
    case 0x3:
        // With nothing sounding there is nothing to slide from. skipnote stays 0, so the caller
        // starts the cell's period as an ordinary note.
        if (m.noteon < 0) {
            m.effect = 0;
            break;
        }
        // A zero argument or an empty period keeps the earlier speed or target, so a slide can
        // continue over several rows.
        if (arg) m.porta_speed = arg;
        if (period) m.porta_target = period;
        // The cell's period is now a target, and the caller must not strike it as a new note.
        m.skipnote = 1;
        break;
    case 0x9:
        m.offset = arg * 256;
        break;
    case 0xA:
        m.vol = mod_vol_slide(m.vol, arg);
        break;
    case 0xC:
        m.vol = std::min<int32>(arg, 64);
        break;
    default:
        ctl->cmsg(MSG_WARNING, LEVEL_DETAIL, "Effect V%d 0x%02x 0x%02x period=%d (Ignored)", ch, effect, arg,
                  period);
        break;
    }
}

// The bend carries the whole distance from the sounding note, so a
// portamento keeps the fine part of its target rather than losing the
// start note's, and stays in the sample's tuning.
void mod_period_move(ModConverter &c, int32 at, int ch, int32 period) {
    ModV &m = c.v[ch];
    if (m.noteon < 0 || period == m.period) return;
    m.period = period;
    int32 fine;
    int32 note = period2note(period, &fine);
    if (note < 0) return;
    // With note 60 sounding at period 428, a move to 404 gives note 61 and fine 0, so the bend is
    // 256 plus the tuning: one semitone up.
    mod_pitchbend(c, at, ch, note * 256 + fine + m.tune - m.noteon * 256);
}

// Advances the channel's running effect by n ticks, with at most one event for the whole group.
void mod_update_effect(ModConverter &c, int32 at, int ch, int32 n) {
    ModV &m = c.v[ch];
    if (m.effect == 0x3) {
        if (m.porta_target == 0 || m.porta_speed == 0) return;
        int32 step = n * m.porta_speed, p = m.period;
        // The step stops at the target instead of passing it: from 428 to 404 at speed 5, two
        // ticks at a time, the period goes 418, 408, 404.
        if (p < m.porta_target)
            p = std::min(p + step, m.porta_target);
        else if (p > m.porta_target)
            p = std::max(p - step, m.porta_target);
        mod_period_move(c, at, ch, p);
    } else if (m.effect == 0xA) {
        for (int32 i = 0; i < n; i++) m.vol = mod_vol_slide(m.vol, m.arg);
        send_volume(m, at, ch);
    }
}

// The old note ends before anything else, even when the new period turns out to be unplayable. The
// sample offset goes out ahead of the note-on it applies to.
void mod_start_note(ModConverter &c, int32 at, int ch, int32 period) {
    ModV &m = c.v[ch];
    if (m.noteon >= 0) add_event(at, ME_NOTEOFF, ch, m.noteon, 0);
    if (m.offset != m.lastoffset) {
        add_event(at, ME_PATCH_OFFS, m.sample + 1, m.offset & 0xFF, (m.offset >> 8) & 0xFF);
        m.lastoffset = m.offset;
    }
    int32 fine;
    int32 note = period2note(period, &fine);
    if (note < 0) {
        m.noteon = -1;
        return;
    }
    // Velocity is fixed; loudness comes from the expression events of send_volume.
    add_event(at, ME_NOTEON, ch, note, 127);
    m.noteon = note;
    m.period = period;
    m.finetune = fine;
    // Samples are tuned against each other in eighths of a semitone.
    m.tune = c.headers[m.sample].finetune * 32;
    // Replaces any bend left by a portamento on the previous note, since the new note is the
    // reference from here on.
    mod_pitchbend(c, at, ch, fine + m.tune);
}

// Seconds a sample plays at a note, for the song's tail.
double sample_seconds(uint32 length, int note) {
    if (note < 0 || note > 127 || freq_table[note] <= 0 || freq_table[60] <= 0) return 0.0;
    // At note 60 about 8363 bytes last one second; a note of twice the frequency halves the time.
    return length * 856.0 / 7159090.5 * freq_table[60] / freq_table[note];
}

int32 mod_cnv_pattern(InputFile *tf, int32 channels, int32 patterns, const uint8 *orders, int32 positions,
                      const ModSampleHeader *headers) {
    // Four channels make 1024 bytes a pattern. All patterns are read before converting because the
    // order list may visit them in any sequence, and this leaves the file at the sample data.
    size_t pattern_bytes = static_cast<size_t>(MOD_ROWS) * channels * 4;
    std::vector<uint8> data(pattern_bytes * patterns);
    if (!tf_read_exact(tf, data.data(), data.size())) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: the module ends inside its patterns", current_filename);
        return 1;
    }
    // At the starting tempo of 125 a tick lasts 20 ms, so a row of 6 ticks takes 120 ms.
    current_file_info->ticks_per_quarter = 24;
    ModConverter c;
    // Never resized afterwards, so references to its elements stay valid.
    c.v.assign(channels, ModV());
    c.headers = headers;
    int32 at = 0, speed = 6, tempo = 125;
    mod_change_tempo(0, tempo);
    for (int ch = 0; ch < channels; ch++) {
        // Patch 1 is sample 0, the sample a fresh ModV assumes; a cell naming sample 1 first
        // therefore needs no patch event.
        add_event(0, ME_SET_PATCH, ch, 1, 0);
        add_event(0, ME_PAN, ch, ch & 1 ? 127 : 0, 0);
        add_event(0, ME_MONO, ch, 0, 0);
        // Selects RPN 0, the pitch bend range, and sets it to the 60 semitones mod_pitchbend
        // calculates with.
        add_event(0, ME_RPN_LSB, ch, 0, 0);
        add_event(0, ME_RPN_MSB, ch, 0, 0);
        add_event(0, ME_DATA_ENTRY_MSB, ch, 60, 0);
    }
    // Jumps to the same or an earlier position are counted, and after two of them every position
    // jump is ignored. Forward jumps only raise p, so a looping song still comes to an end.
    int backward_jumps = 0;
    int32 next_row = 0, next_position = -1;
    for (int32 p = 0; p < positions;) {
        int32 row = 0;
        if (next_position >= 0) {
            p = next_position;
            next_position = -1;
        } else {
            row = next_row;
        }
        next_row = 0;
        // In range for every position, because load_mod counts patterns from the highest entry of
        // the whole order list.
        const uint8 *pat = data.data() + pattern_bytes * orders[p];
        bool ended = false;
        for (; row < MOD_ROWS && !ended; row++) {
            for (int ch = 0; ch < channels && !ended; ch++) {
                const uint8 *cell = pat + (static_cast<size_t>(row) * channels + ch) * 4;
                ModV &m = c.v[ch];
                // The sample number is split over two high nibbles. The cell 01 AC 2C 20 holds
                // sample 2, period 0x1AC = 428, effect 0xC and argument 32.
                int32 number = (cell[0] & 0xF0) | (cell[2] >> 4);
                int32 period = (cell[0] & 0x0F) * 256 + cell[1];
                int32 effect = cell[2] & 0x0F, arg = cell[3];
                if (number > 0) {
                    int32 s = number - 1;
                    // A missing or empty sample silences the channel, and clearing the period
                    // keeps the cell from starting a note.
                    if (s >= MOD_SAMPLES || headers[s].length == 0) {
                        if (m.noteon >= 0) add_event(at, ME_NOTEOFF, ch, m.noteon, 0);
                        m.noteon = -1;
                        period = 0;
                    } else {
                        if (s != m.sample) {
                            add_event(at, ME_SET_PATCH, ch, s + 1, 0);
                            m.sample = s;
                            // The offset event names the patch, so a nonzero offset has to be sent
                            // again for the new one.
                            m.lastoffset = 0;
                        }
                        // Naming a sample restores its volume even if it is already selected; a
                        // volume effect in the same cell runs later and wins.
                        m.vol = headers[s].volume;
                    }
                }
                m.effect = effect;
                m.arg = arg;
                m.skipnote = 0;
                switch (effect) {
                case 0xB:
                    if (backward_jumps < 2 && arg < positions) {
                        if (arg <= p) backward_jumps++;
                        next_position = arg;
                        ended = true;
                    }
                    break;
                case 0xD: {
                    // The argument is two decimal digits: 0x32 means row 32. Rows above 63 become
                    // 0.
                    int32 r = (arg >> 4) * 10 + (arg & 15);
                    next_row = r > 63 ? 0 : r;
                    ended = true;
                    break;
                }
                case 0xF:
                    // One effect sets two things: 32 and up is the tempo, 1 to 31 the ticks per
                    // row, and 0 changes nothing.
                    if (arg > 31) {
                        if (arg != tempo) mod_change_tempo(at, arg);
                        tempo = arg;
                    } else if (arg > 0) {
                        speed = arg;
                    }
                    break;
                default:
                    mod_new_effect(c, ch, period, effect, arg);
                    break;
                }
                // Sent before the note-on so that the note starts at its own level.
                send_volume(m, at, ch);
                if (period && !m.skipnote) mod_start_note(c, at, ch, period);
            }
            // Effects advance in steps of two ticks, with a single one left over for an odd speed:
            // 7 runs as 2, 2, 2, 1. This also runs for the row that ended the pattern, so it keeps
            // its full length.
            int32 t = speed;
            for (; t >= 2; t -= 2, at += 2)
                for (int ch = 0; ch < channels; ch++) mod_update_effect(c, at, ch, 2);
            if (t == 1) {
                for (int ch = 0; ch < channels; ch++) mod_update_effect(c, at, ch, 1);
                at += 1;
            }
        }
        // A pending jump leaves p alone; stepping on from the last position would end the loop
        // before a jump back was taken.
        if (next_position < 0) p++;
    }
    // The song is extended by the longest sample still sounding, so the final note-offs do not cut
    // it short.
    double tail = 0.0;
    for (int ch = 0; ch < channels; ch++)
        if (c.v[ch].noteon >= 0)
            tail = std::max(tail, sample_seconds(headers[c.v[ch].sample].length, c.v[ch].noteon));
    at += static_cast<int32>(tail * 100);
    for (int ch = 0; ch < channels; ch++) add_event(at, ME_ALL_NOTES_OFF, ch, 0, 0);
    return 0;
}

// The raw name need not end in NUL, so it is copied into a buffer one byte larger. Returns null
// when the converted name is empty.
char *sample_name(const char raw[22]) {
    char in[23], out[23];
    memcpy(in, raw, 22);
    in[22] = '\0';
    code_convert(in, out, sizeof out, nullptr, "ASCII");
    return out[0] ? safe_strdup(out) : nullptr;
}

// Must follow mod_cnv_pattern, as the sample data come straight after the patterns, in header
// order. Sample i goes to special patch i + 1, the number the patch events use.
int32 install_mod_instruments(InputFile *tf, const ModSampleHeader *headers) {
    bool short_data = false;
    for (int i = 0; i < MOD_SAMPLES; i++) {
        const ModSampleHeader &h = headers[i];
        // A patch left from an earlier module must not play for an empty slot.
        free_special_patch(i + 1);
        if (h.length == 0) continue;
        // Zero-filled, so whatever a short read leaves out plays as silence. Once one read falls
        // short, later samples are not read at all.
        std::vector<int8> raw(h.length, 0);
        int32 got = short_data ? 0 : tf_read(raw.data(), 1, static_cast<int32>(h.length), tf);
        if (got < static_cast<int32>(h.length)) {
            if (!short_data)
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: the sample data end early; the rest is silence",
                          current_filename);
            short_data = true;
        }
        // A loop past the end keeps the part inside the data; one that
        // keeps nothing is no loop.
        uint32 loop_start = std::min(h.loop_start, h.length);
        // With 1000 bytes, a loop from 800 of length 400 becomes 800..1000; one starting at 1200
        // becomes 1000..1000 and is dropped. Loops of two bytes or less are dropped too.
        uint32 loop_end = static_cast<uint32>(std::min<uint64>(static_cast<uint64>(h.loop_start) + h.loop_length,
                                                                h.length));
        bool looping = loop_start < loop_end && loop_end - loop_start > 2;
        if (!looping) loop_start = loop_end = 0;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "MOD Sample %d (%.22s):len=%d ls=%d le=%d tune=%d v=%d", i, h.name,
                  h.length, h.loop_start, h.loop_length, h.finetune_byte, h.volume);
        SpecialPatch *sp = static_cast<SpecialPatch *>(safe_malloc(sizeof(SpecialPatch)));
        memset(sp, 0, sizeof *sp);
        sp->type = INSTRUMENT_MODULE;
        sp->samples = 1;
        sp->name = sample_name(h.name);
        sp->sample_offset = 0;
        Sample *s = static_cast<Sample *>(safe_malloc(sizeof(Sample)));
        memset(s, 0, sizeof *s);
        sample_t *d = static_cast<sample_t *>(safe_large_malloc((h.length + SAMPLE_GUARD_POINTS) * sizeof(sample_t)));
        // Widens signed 8-bit samples to 16-bit scale: -128 becomes -32768.
        for (uint32 k = 0; k < h.length; k++) d[k] = static_cast<sample_t>(raw[k] * 256);
        for (int k = 0; k < SAMPLE_GUARD_POINTS; k++) d[h.length + k] = 0;
        s->data = d;
        s->data_length = static_cast<int32>(h.length) << FRACTION_BITS;
        s->loop_start = static_cast<int32>(loop_start) << FRACTION_BITS;
        s->loop_end = static_cast<int32>(loop_end) << FRACTION_BITS;
        s->modes = looping ? SMODE_LOOPING : 0;
        // Paired with note 108, four octaves above note 60: 133814 / 16 is about 8363 a second at
        // note 60, the rate sample_seconds assumes.
        s->sample_rate = 133814;
        s->root_freq = freq_table[108];
        // The single sample covers all frequencies and velocities.
        s->low_freq = 0;
        s->high_freq = 2147483647;
        s->volume = 1.0;
        s->panning = 64;
        s->low_velocity = 0;
        s->high_velocity = 127;
        s->owns_data = 1;
        s->serial = next_sample_serial();
        sp->sample = s;
        special_patch[i + 1] = sp;
    }
    return 0;
}

// Lengths are stored as big-endian counts of 16-bit words: 0x8000 means 65536 bytes.
uint32 word_bytes(const uint8 *p) { return static_cast<uint32>(be16(p)) * 2u; }

}  // namespace

// Returns the note at or just below the period's pitch, with the rest in fine as 1/256 semitone.
// Period 440 lies between 453 (note 59) and 428, so fine is 256 * 13 / 25 = 133. Out of range
// gives -1 and fine 0.
int32 period2note(int32 period, int32 *fine) {
    *fine = 0;
    if (period < MOD_MIN_PERIOD || period > MOD_MAX_PERIOD) return -1;
    // The last entry not below the period (the table falls).
    int lo = 0, hi = 59;
    while (lo < hi) {
        // Rounded up, because lo = mid would otherwise repeat forever once hi is lo + 1.
        int mid = (lo + hi + 1) / 2;
        if (period_table[mid] >= period)
            lo = mid;
        else
            hi = mid - 1;
    }
    // lo + 1 stays inside the table: the last entry is reached only by period 56, which matches
    // exactly.
    if (period_table[lo] != period)
        *fine = 256 * (period_table[lo] - period) / (period_table[lo] - period_table[lo + 1]);
    return lo + 36;
}

// The high nibble raises and the low nibble lowers the volume: 0x20 takes 63 to 64, 0x03 takes 2
// to 0.
int32 mod_vol_slide(int32 vol, int32 arg) { return std::clamp(vol + (arg >> 4) - (arg & 15), 0, 64); }

// Returns 0 on success, 1 when the header is short or its tag unknown, and 2 when the patterns are
// cut off. Nothing in current_file_info has changed when it returns 1, so load_module_file can try
// again.
int32 load_mod(InputFile *tf) {
    char name[20];
    if (!tf_read_exact(tf, name, 20)) return 1;
    ModSampleHeader headers[MOD_SAMPLES];
    for (ModSampleHeader &h : headers) {
        uint8 b[30];
        if (!tf_read_exact(tf, b, 30)) return 1;
        memcpy(h.name, b, 22);
        h.length = word_bytes(b + 22);
        h.finetune_byte = b[24];
        // The low nibble is a signed 4-bit number: 0xD becomes -3.
        h.finetune = static_cast<int8>((b[24] & 0x0F) >= 8 ? (b[24] & 0x0F) - 16 : (b[24] & 0x0F));
        h.volume = std::min<uint8>(b[25], 64);
        h.loop_start = word_bytes(b + 26);
        h.loop_length = word_bytes(b + 28);
    }
    uint8 lengths[2];
    if (!tf_read_exact(tf, lengths, 2)) return 1;
    uint8 orders[MOD_ORDERS];
    if (!tf_read_exact(tf, orders, MOD_ORDERS)) return 1;
    char tag[4];
    if (!tf_read_exact(tf, tag, 4)) return 1;
    int32 channels = 0;
    for (const ModMagic &mm : mod_magics)
        if (memcmp(tag, mm.tag, 4) == 0) channels = mm.channels;
    if (channels == 0) return 1;
    int32 positions = lengths[0];
    if (positions > MOD_ORDERS) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: song length %d is more than %d positions", current_filename,
                  positions, MOD_ORDERS);
        positions = MOD_ORDERS;
    }
    // Entries beyond the song length count too: every stored pattern must be read for the sample
    // data to be found behind them.
    int32 patterns = *std::max_element(orders, orders + MOD_ORDERS) + 1;
    current_file_info->song_type = SONG_MOD;
    if (current_file_info->title == nullptr) {
        char title[20];
        memcpy(title, name, 19);
        title[19] = '\0';
        current_file_info->title = safe_strdup(title);
    }
    if (mod_cnv_pattern(tf, channels, patterns, orders, positions, headers) != 0) return 2;
    return install_mod_instruments(tf, headers);
}

namespace {
struct ModLoader {
    int32 type;
    int32 (*load)(InputFile *);
};
const ModLoader mod_loaders[] = {{SONG_MOD, load_mod}};
}  // namespace

// When the loader does not recognise the start, a file whose first byte is 0 gets a second try
// from byte 128: one byte is consumed by the test, 127 by the skip. Result 2 is returned at once,
// and an unknown type gives 1.
int32 load_module_file(InputFile *tf, int32 mod_type) {
    for (const ModLoader &l : mod_loaders) {
        if (l.type != mod_type) continue;
        int32 r = l.load(tf);
        if (r != 1) return r;
        tf_seek(tf, 0, SEEK_SET);
        if (tf_getc(tf) != 0) return 1;
        skip(tf, 127);
        return l.load(tf);
    }
    return 1;
}

int32 get_module_type(char *fn) {
    if (check_file_extension(fn, ".mod", 1)) return SONG_MOD;
    // With a '#' in the name, only what follows the first one is tested for the prefix:
    // "a.zip#mod.song" is checked as "mod.song".
    const char *base = strchr(fn, '#');
    base = base ? base + 1 : fn;
    if (strncmp(base, "mod.", 4) == 0 || strncmp(base, "MOD.", 4) == 0) return SONG_MOD;
    return 0;
}
