// The GUS patch loader: reads one patch file into an Instrument of
// signed 16-bit samples with fixed-point positions, applying the slot's load
// parameters, and keeps it in the instrument cache.  Patch files are
// untrusted: every length, loop point and rate is checked before use.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gus_conversions.h"
#include "core/gus_patch_format.h"
#include "core/saturate.h"
#include "player/instruments/instrument.h"
#include "player/instruments/instrument_cache.h"
#include "player/common/engine_options.h"
#include "player/instruments/sample_filters.h"
#include "streams/input_file.h"
#include "support/memory.h"

// Turns one named patch into a cached Instrument. load_gus_instrument settles the slot's
// parameters and asks the cache; on a miss it opens the file through open_patch, checks the header
// and runs load_sample for the samples in file order. The samples share one forward-read stream,
// so a sample that fails ends the whole load. Points are converted in a vector, copied to the
// sample's own buffer and filtered there, and only then do lengths and loop points become
// fixed-point values. The conversions use the current output rate and control ratio, so their
// results hold for those settings alone.
const char *const patch_ext[] = {".pat", ".shn", ".pat.shn", ".gz", ".pat.gz", ".bz2", ".pat.bz2", nullptr};

// The patch format's conversions at the loader's output rate and control
// ratio.
int32 convert_envelope_rate(uint8 rate) {
    return gus_envelope_rate(rate, output_rate(), output_control_ratio(), fast_decay != 0);
}

int32 convert_envelope_offset(uint8 offset) { return gus_envelope_offset(offset); }
// Widening before the shift lets large values saturate instead of overflowing: 511 becomes
// 2143289344, while 512 would reach 2^31 and is held at the 32-bit maximum.
int32 to_offset(int offset) { return saturate_int32(static_cast<int64>(offset) << 22); }

// Gives the change per control step that covers diff levels in msec milliseconds. At 44100 Hz with
// a control ratio of 44 there are about 1002 steps a second, so calc_rate(255, 1000) is 1067122,
// or twice that with fast_decay. A diff of 0 counts as the full 255, and times under 6 ms are
// raised to 6, which also keeps the division away from zero.
int32 calc_rate(int diff, double msec) {
    if (diff == 0) diff = 255;
    if (!(msec >= 6)) msec = 6;  // also catches NaN
    double rate = (static_cast<double>(diff) * (1 << 22)) / output_rate() *
                  output_control_ratio() * 1000.0 / msec;
    if (fast_decay) rate *= 2;
    return rate >= INT32_MAX ? INT32_MAX : static_cast<int32>(rate);
}

int32 convert_tremolo_sweep(uint8 sweep) {
    return gus_tremolo_sweep(sweep, output_rate(), output_control_ratio());
}

int32 convert_tremolo_rate(uint8 rate) { return gus_tremolo_rate(rate, output_rate(), output_control_ratio()); }

// Takes the control ratio that convert_vibrato_rate returned, so the rate has to be converted
// before the sweep.
int32 convert_vibrato_sweep(uint8 sweep, int32 vib_control_ratio) {
    return gus_vibrato_sweep(sweep, vib_control_ratio, output_rate());
}

int32 convert_vibrato_rate(uint8 rate) { return gus_vibrato_rate(rate, output_rate()); }

namespace {

// The largest length in points whose fixed-point value, with a loop-end
// fraction added, still fits in 32 bits.
constexpr int64 MAX_SAMPLE_POINTS = (INT32_MAX >> FRACTION_BITS);


// Reads len bytes of sample data, keeping at most keep of them; returns the
// number of bytes the file delivered.
int64 read_data(InputFile *tf, int64 len, int64 keep, std::vector<uint8> &out) {
    // The buffer is bounded by keep, not by the length the header claims, so a huge claim costs
    // reading time but not memory.
    out.assign(static_cast<size_t>(keep < len ? keep : len), 0);
    std::vector<uint8> scratch;
    int64 got = 0;
    while (got < len) {
        int chunk = static_cast<int>(len - got < 65536 ? len - got : 65536);
        uint8 *dst;
        if (got + chunk <= static_cast<int64>(out.size())) {
            dst = out.data() + got;
        } else if (got < static_cast<int64>(out.size())) {
            // The chunk that would cross the end of the kept part is cut to end exactly there.
            // With len 100000 and keep 70000 the reads are 65536, 4464 and then 30000 into
            // scratch, so no kept byte is lost and none is written past the buffer.
            chunk = static_cast<int>(out.size() - got);
            dst = out.data() + got;
        } else {
            scratch.resize(65536);
            dst = scratch.data();
        }
        long r = tf_read(dst, 1, chunk, tf);
        // An error or the end of the file ends the loop without a message; the caller notices by
        // comparing the returned count with len.
        if (r <= 0) break;
        got += r;
        if (r < chunk) break;
    }
    return got;
}

// Tries the name as given, then with each suffix of patch_ext in order, and leaves in opened the
// name that worked. On failure it returns null with opened unchanged.
InputFile *open_patch(const char *name, std::string &opened) {
    std::string n = name;
    if (InputFile *tf = open_file(n.data(), 2, 1)) {
        opened = n;
        return tf;
    }
    size_t len = n.size();
    for (int i = 0; patch_ext[i]; i++) {
        size_t el = strlen(patch_ext[i]);
        if (len + el >= 1024) continue;
        // A suffix the name already ends with is not added twice: "a.pat" is not tried as
        // "a.pat.pat", but "a.pat.gz" is still tried.
        if (len >= el && n.compare(len - el, el, patch_ext[i]) == 0) continue;
        std::string t = n + patch_ext[i];
        if (InputFile *tf = open_file(t.data(), 1, 1)) {
            opened = t;
            return tf;
        }
    }
    return nullptr;
}

// Loop points clamped into the data; an empty loop is no loop.
void clamp_loop(Sample *sp) {
    // The end is settled first because the start is then limited by it. Callers repeat this clamp
    // after any step that changes data_length.
    if (sp->loop_end > sp->data_length) sp->loop_end = sp->data_length;
    if (sp->loop_end < 0) sp->loop_end = 0;
    if (sp->loop_start < 0) sp->loop_start = 0;
    if (sp->loop_start > sp->loop_end) sp->loop_start = sp->loop_end;
    // Clearing both flags keeps a loop of zero length from being played, as a position could not
    // advance through it.
    if (sp->loop_start == sp->loop_end) sp->modes &= ~(SMODE_LOOPING | SMODE_PINGPONG);
}

void free_partial(Instrument *ip, int loaded) {
    // The count is lowered first so that free_instrument is told only about the entries loading
    // got to.
    ip->samples = loaded;
    free_instrument(ip);
}

// Reads one sample; false when it fails (the message is given here, except
// the final "Error reading sample").
bool load_sample(InputFile *tf, const std::string &fname, int i, Sample *sp, const PatchLoadParams &lp) {
    uint8 raw_header[GUS_SAMPLE_HEADER_SIZE];
    if (!tf_read_exact(tf, raw_header, sizeof raw_header)) return false;
    const GusSampleHeader h = gus_decode_sample_header(raw_header);
    uint8 fractions = h.fractions;
    // Reading the fields as signed makes values of 2^31 and above negative, which the length check
    // below rejects. Holding them in 64 bits leaves room for the doubling of 8-bit loop points.
    int64 length = static_cast<int32>(h.data_length);
    int64 loop_start = static_cast<int32>(h.loop_start), loop_end = static_cast<int32>(h.loop_end);
    sp->low_velocity = 0;
    sp->high_velocity = 127;
    sp->sample_rate = h.sample_rate;
    sp->low_freq = h.low_freq;
    sp->high_freq = h.high_freq;
    sp->root_freq = h.root_freq;
    uint8 file_pan = h.panning;
    const uint8 *env_rate = h.envelope_rate, *env_ofs = h.envelope_offset;
    uint8 trem_sweep = h.tremolo_sweep, trem_rate = h.tremolo_rate, trem_depth = h.tremolo_depth;
    uint8 vib_sweep = h.vibrato_sweep, vib_rate = h.vibrato_rate, vib_depth = h.vibrato_depth;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Rate/Low/Hi/Root = %d/%d/%d/%d", sp->sample_rate, sp->low_freq,
              sp->high_freq, sp->root_freq);
    if (length < 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: sample %d has a negative length", fname.c_str(), i);
        return false;
    }
    if (sp->sample_rate <= 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: sample %d has no sample rate", fname.c_str(), i);
        return false;
    }
    // The root frequency is later a divisor in pre_resample, so zero or less cannot be accepted.
    if (sp->root_freq <= 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: sample %d has a root frequency of %d", fname.c_str(), i,
                  sp->root_freq);
        return false;
    }

    // A slot's panning wins over the file's. The file's value is spread over 0 to 127 at the
    // middle of steps of 8: 0 gives 4, 7 gives 60 and 15 gives 124.
    sp->panning = static_cast<int8>(lp.panning != -1 ? (lp.panning & 127) : ((file_pan * 8 + 4) & 127));

    // Tremolo needs both a rate and a depth; if either is zero all three fields are zeroed,
    // whatever the sweep says. Vibrato below follows the same rule.
    if (!trem_rate || !trem_depth) {
        sp->tremolo_sweep_increment = sp->tremolo_phase_increment = 0;
        sp->tremolo_depth = 0;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * no tremolo");
    } else {
        sp->tremolo_sweep_increment = convert_tremolo_sweep(trem_sweep);
        sp->tremolo_phase_increment = convert_tremolo_rate(trem_rate);
        sp->tremolo_depth = trem_depth;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * tremolo: sweep %d, phase %d, depth %d", sp->tremolo_sweep_increment,
                  sp->tremolo_phase_increment, sp->tremolo_depth);
    }
    if (!vib_rate || !vib_depth) {
        sp->vibrato_sweep_increment = sp->vibrato_control_ratio = 0;
        sp->vibrato_depth = 0;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * no vibrato");
    } else {
        sp->vibrato_control_ratio = convert_vibrato_rate(vib_rate);
        sp->vibrato_sweep_increment = convert_vibrato_sweep(vib_sweep, sp->vibrato_control_ratio);
        sp->vibrato_depth = vib_depth;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * vibrato: sweep %d, ctl %d, depth %d", sp->vibrato_sweep_increment,
                  sp->vibrato_control_ratio, sp->vibrato_depth);
    }

    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * mode: 0x%02x", h.modes);
    // Zero stands for no fixed note, and the test before pre_resample relies on that.
    sp->note_to_use = static_cast<int8>(lp.note_to_use != -1 ? lp.note_to_use : 0);
    const GusModes modes = gus_sample_modes(h, lp.strip_loop, lp.strip_envelope);
    sp->modes = modes.modes;
    if (modes.loop_removed) ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - Removing loop and/or sustain");
    switch (modes.envelope) {
        case GusEnvelopeStrip::none: break;
        case GusEnvelopeStrip::removed: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - Removing envelope"); break;
        case GusEnvelopeStrip::no_loop:
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - No loop, removing sustain and envelope");
            break;
        case GusEnvelopeStrip::weirdness: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - Weirdness, removing envelope"); break;
        case GusEnvelopeStrip::no_sustain: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - No sustain, removing envelope"); break;
    }
    for (int k = 0; k < 6; k++) {
        sp->envelope_rate[k] = convert_envelope_rate(env_rate[k]);
        sp->envelope_offset[k] = convert_envelope_offset(env_ofs[k]);
    }
    // A non-zero modify_release overrides the last three envelope stages just converted from the
    // file, so it must come after that loop. Stage 3 falls to level 5 at a rate worked out from
    // the given milliseconds, and stages 4 and 5 go on to level 4 at a fixed fast rate.
    if (modify_release) {
        sp->envelope_offset[3] = to_offset(5);
        sp->envelope_rate[3] = calc_rate(255, modify_release);
        sp->envelope_offset[4] = sp->envelope_offset[5] = to_offset(4);
        sp->envelope_rate[4] = sp->envelope_rate[5] = to_offset(200);
    }

    // The data: keep at most what the fixed-point positions can address,
    // but every byte the header claims must be in the file.
    bool bits16 = sp->modes & SMODE_16BIT;
    // In bytes, so 16-bit data may keep twice as many. With 12 fraction bits the limit is 524287
    // points, or 1048574 bytes of 16-bit data.
    int64 keep = bits16 ? MAX_SAMPLE_POINTS * 2 : MAX_SAMPLE_POINTS;
    std::vector<uint8> raw;
    int64 got = read_data(tf, length, keep, raw);
    // Compares against the full claimed length, not the kept part: the bytes beyond keep must be
    // consumed too, or the next sample's header would be read from the wrong place.
    if (got < length) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Too small this patch length: %d < %d", static_cast<int>(got),
                  static_cast<int>(length));
        return false;
    }
    if (length > keep)
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: sample %d is too long, only its first %d points are used",
                  fname.c_str(), i, static_cast<int>(MAX_SAMPLE_POINTS));

    // From here on lengths and loop points are bytes of 16-bit data.
    std::vector<int16> pts;
    if (bits16) {
        pts.resize(raw.size() / 2);
        gus_points_16(raw.data(), static_cast<int64>(pts.size()), pts.data());
    } else {
        // Each 8-bit point becomes one 16-bit point, so loop points given in bytes must double to
        // stay on the same point: 100 becomes 200 here and is halved back to 100 when the
        // positions are made.
        pts.resize(raw.size());
        gus_points_8(raw.data(), static_cast<int64>(pts.size()), pts.data());
        loop_start *= 2;
        loop_end *= 2;
    }
    // Taken from the points really kept, so loop points beyond a shortened sample are pulled back
    // to its end.
    int64 nbytes = static_cast<int64>(pts.size()) * 2;
    auto clamp_bytes = [nbytes](int64 &v) { v = v < 0 ? 0 : (v > nbytes ? nbytes : v); };
    clamp_bytes(loop_start);
    clamp_bytes(loop_end);
    if (loop_start > loop_end) loop_start = loop_end;

    if (sp->modes & SMODE_UNSIGNED) gus_points_unsigned(pts.data(), static_cast<int64>(pts.size()));

    // Reversal moves the loop points and changes the mode flags along with the data, so it needs
    // loop points already clamped to nbytes and must precede the copy into the sample.
    if (sp->modes & SMODE_REVERSE) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "Reverse loop in %s", fname.c_str());
        gus_reverse(pts.data(), static_cast<int64>(pts.size()), nbytes, &loop_start, &loop_end, &sp->modes);
    }

    int32 n = static_cast<int32>(pts.size());
    // The guard points follow the data and are zeroed, giving a reader that runs slightly past the
    // end silence to read. An empty sample still gets a buffer with just the guard points.
    sp->data = static_cast<sample_t *>(safe_large_malloc((static_cast<size_t>(n) + SAMPLE_GUARD_POINTS) * sizeof(sample_t)));
    sp->owns_data = 1;
    if (n) memcpy(sp->data, pts.data(), static_cast<size_t>(n) * sizeof(sample_t));
    memset(sp->data + n, 0, SAMPLE_GUARD_POINTS * sizeof(sample_t));

    // Filtering comes before the volume is worked out, so the peak below is that of the filtered
    // data.
    if (antialiasing_allowed) antialiasing(sp->data, n, sp->sample_rate, output_rate());

    sp->volume = 1.0;
    // A slot's amp is a percentage, so 150 gives 1.5. Without one the volume lifts the loudest
    // point to full scale: a peak of 16384 gives 2.0. Widening to 32 bits first lets -32768 have
    // an absolute value.
    if (lp.amp >= 0) {
        sp->volume = lp.amp / 100.0;
    } else {
        int32 peak = 0;
        for (int32 k = 0; k < n; k++) {
            int32 a = std::abs(static_cast<int32>(sp->data[k]));
            if (a > peak) peak = a;
        }
        if (peak) sp->volume = 32768.0 / peak;  // silent data keeps 1.0
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * volume comp: %f", sp->volume);
    }

    sp->data_length = n << FRACTION_BITS;
    sp->loop_start = static_cast<int32>(loop_start / 2) << FRACTION_BITS;
    sp->loop_end = static_cast<int32>(loop_end / 2) << FRACTION_BITS;
    // The fractions byte holds sixteenths of a point, the start's in the low half and the end's in
    // the high half. For 0x48 the start gains 8/16, or 2048, and the end 4/16, or 1024.
    sp->loop_start += (fractions & 15) << (FRACTION_BITS - 4);
    sp->loop_end += (fractions >> 4) << (FRACTION_BITS - 4);
    // Needed even after the byte clamp, since the fraction can push a loop end at the last point
    // past data_length.
    clamp_loop(sp);

    // Only unlooped samples with a fixed note are resampled in advance.
    if (sp->note_to_use && !(sp->modes & SMODE_LOOPING)) {
        pre_resample(sp);
        clamp_loop(sp);
    }
    // Runs after pre_resample, so loop_end is already in the resampled scale. Only the length is
    // cut; the buffer keeps its size.
    if (lp.strip_tail == 1) {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " - Stripping tail");
        sp->data_length = sp->loop_end;
        clamp_loop(sp);
    }
    sp->serial = next_sample_serial();
    return true;
}

}  // namespace

Instrument *load_gus_instrument(char *name, ToneBank *bank, int dr, int prog, const char *infomsg) {
    if (!name) return nullptr;
    if (infomsg)
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "%s: %s", infomsg, name);
    else
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Loading instrument %s", name);

    // -1 marks a parameter as not set.
    PatchLoadParams lp{-1, -1, -1, -1, -1, 0};
    if (bank) {
        if (prog < 0 || prog > 127) return nullptr;
        const ToneSlot &t = bank->tone[prog];
        lp.amp = t.amp;
        lp.panning = t.pan;
        // Drum slots fill unset values differently: drum 38 with nothing set plays at note 38 with
        // loop and envelope stripped, while a melodic slot keeps -1 for all three.
        lp.note_to_use = t.note != -1 ? t.note : (dr ? prog : -1);
        lp.strip_loop = t.strip_loop != -1 ? t.strip_loop : (dr ? 1 : -1);
        lp.strip_envelope = t.strip_envelope != -1 ? t.strip_envelope : (dr ? 1 : -1);
        lp.strip_tail = t.strip_tail;
    } else {
        lp.strip_loop = lp.strip_envelope = 0;
    }

    // The lookup needs the finished parameters, because they are part of the key. The name is the
    // one asked for, not the one open_patch ends up with, so a hit opens no file.
    if (Instrument *ip = instrument_cache_lookup(name, lp)) {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * Cached");
        return ip;
    }

    std::string fname;
    InputFile *tf = open_patch(name, fname);
    if (!tf) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Instrument `%s' can't be found.", name);
        return nullptr;
    }

    uint8 h[GUS_PATCH_HEADER_SIZE];
    bool ok = tf_read_exact(tf, h, 1);
    // A zero first byte means 128 bytes stand before the patch header. The other 127 are skipped
    // and h[0] is read again, so both cases go on with one header byte in place.
    if (ok && h[0] == 0) {
        uint8 mac[127];
        ok = tf_read_exact(tf, mac, sizeof mac) && tf_read_exact(tf, h, 1);
    }
    if (!ok || !tf_read_exact(tf, h + 1, GUS_PATCH_HEADER_SIZE - 1) || !gus_is_patch_header(h)) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: not an instrument", name);
        close_file(tf);
        return nullptr;
    }
    const GusPatchHeader ph = gus_decode_patch_header(h);
    if (ph.instruments > 1) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't handle patches with %d instruments", ph.instruments);
        close_file(tf);
        return nullptr;
    }
    if (ph.layers > 1) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't handle instruments with %d layers", ph.layers);
        close_file(tf);
        return nullptr;
    }

    Instrument *ip = static_cast<Instrument *>(safe_malloc(sizeof(Instrument)));
    ip->type = INSTRUMENT_GUS;
    ip->samples = ph.samples;
    // Room for at least one sample avoids a zero-sized request. The zeroing makes a null data
    // pointer mean that a sample got no buffer, which the failure path below tests.
    ip->sample = static_cast<Sample *>(safe_malloc(sizeof(Sample) * (ip->samples ? ip->samples : 1)));
    memset(ip->sample, 0, sizeof(Sample) * (ip->samples ? ip->samples : 1));
    for (int i = 0; i < ip->samples; i++) {
        if (!load_sample(tf, fname, i, &ip->sample[i], lp)) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Error reading sample %d", i);
            free_partial(ip, i + (ip->sample[i].data ? 1 : 0));
            close_file(tf);
            return nullptr;
        }
    }
    close_file(tf);
    // Stored only once all samples are loaded, so a failed patch is not remembered and a later
    // request tries the file again.
    instrument_cache_store(name, lp, ip);
    return ip;
}
