// Patch files are checked as they are read: every length is held against
// what the file still has before it sizes an allocation, loops are kept
// inside the data, and a sample that cannot play (no rate, no root
// frequency) fails the load.
#include "lib_instrum.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gus_conversions.h"
#include "core/gus_patch_format.h"
#include "core/interpolation.h"
#include "lib_file_layer.h"
#include "lib_records.h"
#include "lib_tables.h"

// Loads GUS patches and keeps them in the bank tables. load_missing_instruments walks both tables,
// and fill_bank turns each entry marked MAGIC_LOAD_INSTRUMENT into a loaded instrument:
// load_instrument finds the file, load_patch_stream checks its header and read_sample converts one
// sample at a time. The marks come from groom_list in the MIDI reader, so a song is read before
// its instruments are loaded. Rates, envelopes and fixed-note samples are computed from
// play_mode->rate and control_ratio at load time, so both must be set first and a change needs a
// reload.
ToneBank standard_tonebank, standard_drumset;
// Only slot 0 starts filled; the other 127 are null until a bank is put there, so a slot is tested
// before use. Slot 0 points at static storage and must never be passed to free.
ToneBank *tonebank[128] = {&standard_tonebank};
ToneBank *drumset[128] = {&standard_drumset};
Instrument *default_instrument = nullptr;
// set_default_instrument changes this to -1, which groom_list takes as "play the default
// instrument": it then marks no melodic programs and drops program changes.
int32_t default_program = 0;
char def_instr_name[256];

// Zeroing leaves every name and instrument null, but options such as note and strip_loop read as
// 0, not as the -1 that fill_bank takes for "not given".
ToneBank *new_tone_bank() {
    auto *b = static_cast<ToneBank *>(safe_malloc(sizeof(ToneBank)));
    if (b) memset(b, 0, sizeof *b);
    return b;
}

namespace {
constexpr bool fast_decay = true;


// What the stream still holds, when it is a plain file.
int64_t bytes_left(LibStream *s) {
    struct stat st;
    if (s->pid > 0 || fstat(fileno(s->fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    long pos = ftell(s->fp);
    return pos < 0 ? -1 : st.st_size - pos;
}

// Returns null for a negative or too large count. The guard points are added here, so callers pass
// the bare number of points and later fill the extra ones with set_guard.
int16_t *alloc_points(int64_t points) {
    if (points < 0 || points > INT32_MAX / 8) return nullptr;
    return static_cast<int16_t *>(safe_malloc(static_cast<size_t>(points + GUARD_POINTS) * sizeof(int16_t)));
}

// Needs a buffer from alloc_points, since it writes GUARD_POINTS entries past the data. With no
// points at all the guard is silence.
void set_guard(int16_t *data, int32_t points) {
    int16_t last = points > 0 ? data[points - 1] : 0;
    for (int i = 0; i < GUARD_POINTS; i++) data[points + i] = last;
}

const char *const note_names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Resamples a fixed-note sample to the output rate once, so its voices
// play one point per frame.
void pre_resample(Sample *sp) {
    int n = sp->note_to_use;
    // The step through the source for one output point. If the note's frequency equals the root, a
    // 22050 Hz sample at an output rate of 44100 gives a = 0.5, so the result has twice as many
    // points.
    double a = static_cast<double>(freq_table[n]) * sp->sample_rate /
               (static_cast<double>(play_mode->rate) * sp->root_freq);
    int64_t new_len = static_cast<int64_t>(sp->data_length / a);
    int64_t count = new_len >> 12;
    // The first point and the last two are made separately and the step divides by count - 1, so
    // fewer than three points can't be handled. On this return, and when the allocation fails, the
    // sample stays as loaded.
    if (count < 3 || new_len > INT32_MAX) return;
    ctl->cmsg(LCMSG_INFO, LVERB_NOISY, " * pre-resampling for note %d (%s%d)", n, note_names[n % 12], n / 12);
    int16_t *dest = alloc_points(count);
    if (!dest) return;
    const int16_t *src = sp->data;
    int32_t src_points = sp->data_length >> 12;
    // Clamps the index to the source, so the neighbours at k - 1 and k + 2 repeat the edge point
    // instead of reading outside the buffer.
    auto at = [&](int64_t i) -> double { return src[i < 0 ? 0 : (i >= src_points ? src_points - 1 : i)]; };
    // Spreads the output over the distance from the first source point to the last, in 12-bit
    // fixed point. For 100 source points and a count of 200 it is (409600 - 4096) / 199 = 2037,
    // just under half a point.
    int64_t step = (static_cast<int64_t>(sp->data_length) - 4096) / (count - 1);
    dest[0] = src[0];
    int64_t ofs = step;
    for (int64_t i = 1; i <= count - 3; i++, ofs += step) {
        int64_t k = ofs >> 12;
        double x = (ofs & 4095) / 4096.0;
        double p1 = at(k - 1), p2 = at(k), p3 = at(k + 1), p4 = at(k + 2);
        // A cubic through four neighbouring points: x = 0 gives p2 and x = 1 would give p3. It can
        // overshoot its inputs, hence the clipping before the value is stored in 16 bits.
        double v = p2 + x / 6.0 * (-2 * p1 - 3 * p2 + 6 * p3 - p4 +
                                   x * (3 * (p1 - 2 * p2 + p3) + x * (-p1 + 3 * (p2 - p3) + p4)));
        dest[i] = static_cast<int16_t>(clip_int16(static_cast<int64_t>(v)));
    }
    {
        // The loop has left ofs at the place of the last but one point, which needs just two
        // neighbours here.
        int64_t k = ofs >> 12;
        int32_t f = static_cast<int32_t>(ofs & 4095);
        int32_t p = static_cast<int32_t>(at(k)), q = static_cast<int32_t>(at(k + 1));
        dest[count - 2] = static_cast<int16_t>(interp_linear(p, q, f));
    }
    // Half the previous point, so the sample steps down towards zero at its end.
    dest[count - 1] = static_cast<int16_t>(dest[count - 2] / 2);
    set_guard(dest, static_cast<int32_t>(count));
    // Lengths and loop points now count output points, so all three are divided by the same ratio.
    sp->data_length = static_cast<int32_t>(new_len);
    sp->loop_start = static_cast<int32_t>(sp->loop_start / a);
    sp->loop_end = static_cast<int32_t>(sp->loop_end / a);
    // The source can be freed only now, because at() reads it through src until the last point is
    // made.
    free(sp->data);
    sp->data = dest;
    // read_sample refuses a zero rate from the file, so a zero in a loaded sample shows that it
    // was resampled here.
    sp->sample_rate = 0;
}

bool read_exact(LibStream *s, void *buf, size_t n) { return fread(buf, 1, n, s->fp) == n; }

// One sample's header and data; false after reporting why.
bool read_sample(LibStream *s, const char *name, int i, Sample *sp, int32_t panning, int32_t amp,
                 int32_t note_to_use, int32_t strip_loop, int32_t strip_envelope, int32_t strip_tail) {
    uint8_t raw_header[GUS_SAMPLE_HEADER_SIZE];
    if (!read_exact(s, raw_header, sizeof raw_header)) return false;
    const GusSampleHeader h = gus_decode_sample_header(raw_header);
    uint8_t fractions = h.fractions;
    int64_t length = h.data_length, loop_start = h.loop_start, loop_end = h.loop_end;
    sp->sample_rate = h.sample_rate;
    sp->low_freq = h.low_freq;
    sp->high_freq = h.high_freq;
    sp->root_freq = h.root_freq;
    // Both values feed the ratio in pre_resample: a zero root would divide by zero, and a zero
    // rate would make the ratio itself zero.
    if (sp->sample_rate == 0 || sp->root_freq <= 0) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: sample %d has no rate or root frequency", name, i);
        return false;
    }
    // The header's position is spread over the 0 to 127 range, each step landing in the middle of
    // its eight: 0 becomes 4, 7 becomes 60 and 15 becomes 124. A caller's value other than -1
    // overrides it.
    sp->panning = static_cast<uint8_t>(panning != -1 ? panning & 0x7F : ((h.panning * 8) + 4) & 0x7C);
    if (h.tremolo_rate == 0 || h.tremolo_depth == 0) {
        sp->tremolo_sweep_increment = sp->tremolo_phase_increment = 0;
        sp->tremolo_depth = 0;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " * no tremolo");
    } else {
        sp->tremolo_sweep_increment = gus_tremolo_sweep(h.tremolo_sweep, play_mode->rate, control_ratio);
        sp->tremolo_phase_increment = gus_tremolo_rate(h.tremolo_rate, play_mode->rate, control_ratio);
        sp->tremolo_depth = h.tremolo_depth;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " * tremolo: sweep %d, phase %d, depth %d", sp->tremolo_sweep_increment,
                  sp->tremolo_phase_increment, sp->tremolo_depth);
    }
    if (h.vibrato_rate == 0 || h.vibrato_depth == 0) {
        sp->vibrato_sweep_increment = sp->vibrato_control_ratio = 0;
        sp->vibrato_depth = 0;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " * no vibrato");
    } else {
        // Must come before the sweep, which is computed from this ratio.
        sp->vibrato_control_ratio = gus_vibrato_rate(h.vibrato_rate, play_mode->rate);
        sp->vibrato_sweep_increment = gus_vibrato_sweep(h.vibrato_sweep, sp->vibrato_control_ratio, play_mode->rate);
        sp->vibrato_depth = h.vibrato_depth;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " * vibrato: sweep %d, ctl %d, depth %d", sp->vibrato_sweep_increment,
                  sp->vibrato_control_ratio, sp->vibrato_depth);
    }
    // Zero means "no fixed note" from here on, so -1 and 0 have the same effect.
    sp->note_to_use = static_cast<uint8_t>(note_to_use != -1 ? note_to_use & 0x7F : 0);
    // Any value but 0 and 1 leaves the choice to the format's rule.
    const GusModes stripped =
        gus_sample_modes(h, strip_loop, strip_envelope == 0 || strip_envelope == 1 ? strip_envelope : -1);
    // A working copy: dropping an empty loop or reversing the data changes it below, and only the
    // final value reaches the sample.
    uint8_t modes = stripped.modes;
    if (stripped.loop_removed) ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - Removing loop and/or sustain");
    switch (stripped.envelope) {
        case GusEnvelopeStrip::none: break;
        case GusEnvelopeStrip::removed: ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - Removing envelope"); break;
        case GusEnvelopeStrip::no_loop:
            ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - No loop, removing sustain and envelope");
            break;
        case GusEnvelopeStrip::weirdness: ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - Weirdness, removing envelope"); break;
        case GusEnvelopeStrip::no_sustain:
            ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - No sustain, removing envelope");
            break;
    }
    for (int j = 0; j < 6; j++) {
        sp->envelope_rate[j] = gus_envelope_rate(h.envelope_rate[j], play_mode->rate, control_ratio, fast_decay);
        sp->envelope_offset[j] = gus_envelope_offset(h.envelope_offset[j]);
    }
    int64_t left = bytes_left(s);
    if (left >= 0 && length > left) return false;
    bool is16 = modes & MODES_16BIT;
    // A 16-bit sample uses whole points only. An odd length of 1001 bytes gives 500 points, and
    // the leftover byte is skipped after the read so that the next sample's header starts in the
    // right place.
    if (is16) length &= ~int64_t{1};
    int64_t points = is16 ? length / 2 : length;
    int16_t *data = alloc_points(points);
    if (!data) return false;
    // Stored before anything else can fail, so that free_instrument, called by load_patch_stream
    // on failure, releases the buffer.
    sp->data = data;
    // Positions carry 12 fraction bits in 32 bits.
    if (points >= (INT32_MAX >> 12) - GUARD_POINTS) {
        // 524287 whole points fit above 12 fraction bits in a signed 32-bit value; less the four
        // guard points, samples of 524283 points or more are refused.
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: sample %d is too long", name, i);
        return false;
    }
    if (is16) {
        // The bytes are read straight into the final buffer and converted in place.
        uint8_t *raw = reinterpret_cast<uint8_t *>(data);
        if (!read_exact(s, raw, static_cast<size_t>(length))) return false;
        gus_points_16(raw, points, data);
        if (h.data_length & 1 && !skip(s, 1)) return false;
    } else {
        uint8_t *raw = reinterpret_cast<uint8_t *>(data) + points;  // upper half, expanded downwards
        if (!read_exact(s, raw, static_cast<size_t>(length))) return false;
        gus_points_8(raw, points, data);
        // Lengths and loops of 8-bit data count single bytes. Doubling them gives byte offsets
        // into the widened data, so the code below can treat both widths alike.
        loop_start *= 2;
        loop_end *= 2;
        length *= 2;
    }
    if (modes & MODES_UNSIGNED) gus_points_unsigned(data, points);
    // Loops outside the data are pulled in; an empty one is dropped.
    if (loop_end > length) loop_end = length;
    if (loop_start > loop_end) loop_start = loop_end;
    // Less than two bytes is less than one point. The flags go, and the loop bounds become the
    // whole sample, so stripping the tail later cuts nothing off.
    if (loop_end - loop_start < 2 && (modes & (MODES_LOOPING | MODES_PINGPONG | MODES_REVERSE))) {
        modes &= ~(MODES_LOOPING | MODES_PINGPONG | MODES_REVERSE);
        loop_start = 0;
        loop_end = length;
    }
    // Comes after the loop bounds are pulled in, because gus_reverse works on them together with
    // the data and gets all three values to update.
    if (modes & MODES_REVERSE) {
        ctl->cmsg(LCMSG_WARNING, LVERB_NORMAL, "Reverse loop in %s", name);
        gus_reverse(data, points, length, &loop_start, &loop_end, &modes);
    }
    // Must follow the last change to the data, as it copies the final point.
    set_guard(data, static_cast<int32_t>(points));
    sp->modes = modes;
    if (amp != -1) {
        // The caller's value is a percentage: 150 gives a volume of 1.5.
        sp->volume = static_cast<float>(amp / 100.0);
    } else {
        int32_t maxamp = 0;
        for (int64_t k = 0; k < points; k++) maxamp = std::max(maxamp, std::abs(static_cast<int32_t>(data[k])));
        // Scales the loudest point up to full range: a peak of 16384 gives 2.0. A silent sample
        // gets 1.0 instead of a division by zero.
        sp->volume = maxamp ? static_cast<float>(32768.0 / maxamp) : 1.0f;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " * volume comp: %f", static_cast<double>(sp->volume));
    }
    // From bytes to points with 12 fraction bits: 1000 bytes are 500 points, stored as 2048000.
    sp->data_length = static_cast<int32_t>((length / 2) << 12);
    // The low four bits of fractions are sixteenths of a point for the start, the high four for
    // the end. A sixteenth is 4096 / 16 = 256, so byte 200 with a fraction of 8 gives 409600 +
    // 2048.
    sp->loop_start = static_cast<int32_t>(((loop_start / 2) << 12) + (fractions & 0x0F) * 256);
    sp->loop_end = static_cast<int32_t>(((loop_end / 2) << 12) + (fractions >> 4) * 256);
    // The added fraction can carry the end past the data, or the start past the end, so the limits
    // are applied again in fixed point.
    if (sp->loop_end > sp->data_length) sp->loop_end = sp->data_length;
    if (sp->loop_start > sp->loop_end) sp->loop_start = sp->loop_end;
    // Looped samples keep their own rate. This runs before the tail is stripped because it
    // rescales loop_end, where the cut is made.
    if (sp->note_to_use && !(modes & MODES_LOOPING)) pre_resample(sp);
    if (strip_tail == 1) {
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, " - Stripping tail");
        sp->data_length = sp->loop_end;
    }
    return true;
}
}  // namespace

// The load mark is a special value and no allocation, so it must not reach free. Samples never
// loaded have null data, which free accepts; that lets a half-read patch be released here too.
void free_instrument(Instrument *ip) {
    if (!ip || ip == MAGIC_LOAD_INSTRUMENT) return;
    for (int i = 0; i < ip->samples; i++) free(ip->sample[i].data);
    free(ip->sample);
    free(ip);
}

// The stream stays the caller's to close, on success and on failure. The result belongs to the
// caller, who releases it with free_instrument; name is used only in messages.
Instrument *load_patch_stream(LibStream *s, const char *name, int32_t panning, int32_t amp, int32_t note_to_use,
                              int32_t strip_loop, int32_t strip_envelope, int32_t strip_tail) {
    uint8_t h[GUS_PATCH_HEADER_SIZE];
    if (!read_exact(s, h, sizeof h) || !gus_is_patch_header(h)) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: not an instrument", name);
        return nullptr;
    }
    const GusPatchHeader ph = gus_decode_patch_header(h);
    // Zero passes, here and for layers below; only counts above one are refused.
    if (ph.instruments > 1) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Can't handle patches with %d instruments", ph.instruments);
        return nullptr;
    }
    if (ph.layers > 1) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Can't handle instruments with %d layers", ph.layers);
        return nullptr;
    }
    auto *ip = static_cast<Instrument *>(safe_malloc(sizeof(Instrument)));
    if (!ip) return nullptr;
    ip->samples = ph.samples;
    // Room for at least one sample, so a patch with none doesn't ask for zero bytes and have a
    // null answer taken for a failure.
    ip->sample = static_cast<Sample *>(safe_malloc(sizeof(Sample) * (ip->samples ? ip->samples : 1)));
    if (!ip->sample) {
        free(ip);
        return nullptr;
    }
    // Makes the data pointers of samples not yet read null, which free_instrument needs when a
    // later sample fails.
    memset(ip->sample, 0, sizeof(Sample) * (ip->samples ? ip->samples : 1));
    for (int i = 0; i < ip->samples; i++) {
        if (!read_sample(s, name, i, &ip->sample[i], panning, amp, note_to_use, strip_loop, strip_envelope,
                         strip_tail)) {
            ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Error reading sample %d", i);
            free_instrument(ip);
            return nullptr;
        }
    }
    return ip;
}

// Tries the name as given, then with each extension in turn, and takes the first file that opens.
// Returns null if none does or the patch is refused.
Instrument *load_instrument(const char *name, int32_t, int32_t panning, int32_t amp, int32_t note_to_use,
                            int32_t strip_loop, int32_t strip_envelope, int32_t strip_tail) {
    if (!name) return nullptr;
    LibStream *s = open_file(name, 1, 1);
    static const char *const patch_ext[] = {".pat", ".shn", ".pat.shn", ".gz", ".pat.gz"};
    for (const char *ext : patch_ext) {
        if (s) break;
        std::string tmp = std::string(name) + ext;
        // A name too long with this extension is passed over and the next one is tried.
        if (tmp.size() <= LIB_FILENAME_MAX - 1) s = open_file(tmp.c_str(), 1, 1);
    }
    if (!s) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Instrument `%s' can't be found.", name);
        return nullptr;
    }
    ctl->cmsg(LCMSG_INFO, LVERB_NOISY, "Loading instrument %s", current_filename);
    // A copy, so that messages during the load keep this name whatever happens to the shared
    // current_filename.
    std::string file = current_filename;
    Instrument *ip = load_patch_stream(s, file.c_str(), panning, amp, note_to_use, strip_loop, strip_envelope,
                                       strip_tail);
    close_file(s);
    return ip;
}

namespace {
// Returns how many marked entries could not be filled. No mark is left behind: each becomes an
// instrument or null.
int32_t fill_bank(int dr, int b) {
    ToneBank *bank = dr ? drumset[b] : tonebank[b];
    if (!bank) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Huh. Tried to load instruments in non-existent %s %d",
                  dr ? "drumset" : "tone bank", b);
        return 0;
    }
    int32_t errors = 0;
    for (int i = 0; i < 128; i++) {
        ToneEntry &t = bank->tone[i];
        if (t.instrument != MAGIC_LOAD_INSTRUMENT) continue;
        if (!t.name) {
            ctl->cmsg(LCMSG_WARNING, b ? LVERB_VERBOSE : LVERB_NORMAL, "No instrument mapped to %s %d, program %d%s",
                      dr ? "drum set" : "tone bank", b, i, b ? "" : " - this instrument will not be heard");
            if (b) {
                ToneEntry &base = (dr ? drumset[0] : tonebank[0])->tone[i];
                if (!base.instrument) base.instrument = MAGIC_LOAD_INSTRUMENT;
            }
            t.instrument = nullptr;
            errors++;
            continue;
        }
        // A drum entry with no note of its own is fixed to its key number, so the drum on key 38
        // plays at note 38. Loop and envelope are stripped from drums too unless the entry says
        // otherwise.
        int32_t note = t.note != -1 ? t.note : (dr ? i : -1);
        int32_t sl = t.strip_loop != -1 ? t.strip_loop : (dr ? 1 : -1);
        int32_t se = t.strip_envelope != -1 ? t.strip_envelope : (dr ? 1 : -1);
        t.instrument = load_instrument(t.name, dr, t.pan, t.amp, note, sl, se, t.strip_tail);
        // A failed entry now holds null, so later calls don't try it again until a song marks it
        // anew.
        if (!t.instrument) {
            ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Couldn't load instrument %s (%s %d, program %d)", t.name,
                      dr ? "drum set" : "tone bank", b, i);
            errors++;
        }
    }
    return errors;
}
}  // namespace

// Counts down on purpose: programs missing from a higher bank are marked in bank 0 on the way, and
// bank 0 must still be ahead to load them.
int32_t load_missing_instruments() {
    int32_t errors = 0;
    for (int i = 127; i >= 0; i--) {
        if (tonebank[i]) errors += fill_bank(0, i);
        if (drumset[i]) errors += fill_bank(1, i);
    }
    return errors;
}

// Banks and configured names stay, so the instruments can be marked and loaded again. Pending
// marks are cleared as well; default_instrument is not touched.
void free_instruments() {
    for (int i = 127; i >= 0; i--) {
        for (ToneBank *bank : {tonebank[i], drumset[i]}) {
            if (!bank) continue;
            for (ToneEntry &t : bank->tone) {
                free_instrument(t.instrument);
                t.instrument = nullptr;
            }
        }
    }
}

void clear_tone_banks() {
    // Has to come first: resetting the entries below would lose the only pointers to their
    // instruments.
    free_instruments();
    for (int i = 0; i < 128; i++) {
        for (ToneBank **bank : {&tonebank[i], &drumset[i]}) {
            if (!*bank) continue;
            for (ToneEntry &t : (*bank)->tone) {
                free(t.name);
                t = ToneEntry{};
            }
            // Bank 0 is static storage and is only emptied.
            if (i) {
                free(*bank);
                *bank = nullptr;
            }
        }
    }
}

// The new instrument is loaded before the old one is freed, so a failure returns -1 and leaves the
// current default in place. The -1 arguments leave each choice to the patch.
int32_t set_default_instrument(const char *name) {
    Instrument *ip = load_instrument(name, 0, -1, -1, -1, -1, -1, -1);
    if (!ip) return -1;
    free_instrument(default_instrument);
    default_instrument = ip;
    default_program = -1;
    return 0;
}
