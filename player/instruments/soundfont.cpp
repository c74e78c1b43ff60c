// The SoundFont manager.  The configuration registers fonts and their rules;
// start-up parses each font once into hash buckets of playable presets
// (zones combined, positions and tuning worked out), and the instrument
// loader asks for (bank, preset, key), at which point only that preset's
// sample data is read from the file.
#include "player/instruments/soundfont.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/saturate.h"
#include "player/instruments/soundfont_parser.h"
#include "player/instruments/sample_filters.h"
#include "player/common/tables.h"
#include "streams/url_cache.h"
#include "support/memory.h"

namespace {

// Modulus for bucket_of. A preset is stored and looked up through the same function, so the two
// agree whatever this count is.
constexpr int PRESET_BUCKETS = 127;
// The largest length in points that, with the guard points added, still fits an int32 once shifted
// left by FRACTION_BITS. With 12 fraction bits that is 524287 less the guard points.
constexpr int32 MAX_POINTS = (INT32_MAX >> FRACTION_BITS) - SAMPLE_GUARD_POINTS;

// One zone worked out down to what loading needs. The Sample inside is a template that
// load_from_file copies into each instrument; its data pointer stays null here, and start and
// length say where the bytes lie.
struct FontSample {
    Sample v;
    int64 start;   // bytes in the file
    int64 length;  // bytes
    // In Hz. Zero means the zone is not filtered when it is loaded.
    int32 cutoff;
    double resonance;
    int16 scale_tuning, root_key, tune;
    int8 low_key, high_key;
    // In Hz x 1000. It is turned into the engine's control ratio only at load time, by
    // vibrato_ratio.
    int32 vibrato_freq;
    // Attack, hold, decay and release are in milliseconds. They are filled in only for zones that
    // loop and remain zero otherwise.
    double attack, hold;
    int32 sustain;
    double decay, release;
};

// All zones that sound for one (bank, preset, key). A melodic preset has one record with key -1, a
// drum kit one record per key. The bucket chain owns the records and free_presets deletes them.
struct FontPreset {
    int preset, bank, key;
    // Position of the preset header in the font, which is also its index into preset_names.
    int preset_index;
    int order;
    std::vector<FontSample> samples;  // sorted by start
    FontPreset *next;
};

// A negative preset or key stands for every preset or key; the bank has to match exactly.
struct FontExclude {
    int bank, preset, key;
};
struct FontOrder {
    int bank, preset, key, order;
};

// A registered font. Removing one empties the record but leaves it linked in sfrecs, so pointers
// to it hold until free_soundfonts; registering the same name again makes a new record.
struct FontRecord {
    // May be null although the font is initialised: a stream that cannot seek is closed after
    // parsing, and try_load opens it again when data is needed.
    InputFile *file = nullptr;
    std::string file_name;
    bool named = false;  // false once removed
    bool initialised = false;
    bool required = false;  // named on the command line: failing to load it fails the run
    int order = 0;
    int cutoff_allowed = 0, resonance_allowed = 0;
    int version = 0, minor_version = 0;
    // Both in bytes: where the sample chunk starts in the file, and how long it is.
    int32 sample_data_pos = 0, sample_data_size = 0;
    FontPreset *presets[PRESET_BUCKETS] = {};
    std::vector<std::string> preset_names;
    std::vector<FontExclude> excludes;  // newest first
    // The first match wins in is_ordered, so the newest-first order lets a later rule override an
    // earlier one.
    std::vector<FontOrder> orders;      // newest first
    double amp_factor = 1.0;
    FontRecord *next = nullptr;
};

// New fonts go in at the head, so lookups try the font registered last before the older ones.
FontRecord *sfrecs = nullptr;
// The font that exclude, order and require calls apply to. add_soundfont and init_sf both move it.
FontRecord *current_sfrec = nullptr;

// A zone's generators spread out by number. In set, 0 means not given, 1 given by the global zone
// or by a merge, and 2 given by the zone itself; readers test only for zero or not.
struct GeneratorTable {
    int32 val[SF_GEN_COUNT];
    int8 set[SF_GEN_COUNT];
};

std::string expanded(const char *name) { return url_expand_home_dir(const_cast<char *>(name)); }
std::string shortened(const std::string &name) { return url_unexpand_home_dir(const_cast<char *>(name.c_str())); }

// Both sides are compared in expanded form, so a home-relative name finds a font registered by its
// full path. Removed records are passed over.
FontRecord *find_font(const char *name) {
    std::string n = expanded(name);
    for (FontRecord *r = sfrecs; r; r = r->next)
        if (r->named && r->file_name == n) return r;
    return nullptr;
}

void free_presets(FontRecord *rec) {
    // Taking the bucket by reference leaves it null once its chain is deleted, so a second call
    // does nothing.
    for (auto &b : rec->presets) {
        while (b) {
            FontPreset *n = b->next;
            delete b;
            b = n;
        }
    }
}

// Returns a record to the unregistered state, both for a removal and for a font that fails to open
// or parse. Every FontPreset pointer taken from the record is dead afterwards. The record itself
// is neither unlinked nor deleted.
void end_font(FontRecord *rec) {
    if (rec->file) close_file(rec->file);
    rec->file = nullptr;
    rec->named = false;
    rec->initialised = false;
    rec->file_name.clear();
    free_presets(rec);
    rec->preset_names.clear();
    rec->excludes.clear();
    rec->orders.clear();
}

bool rule_matches(int rb, int rp, int rk, int bank, int preset, int key) {
    // For example, the rule (128, 0, -1) covers every key of drum preset 0. A melodic query
    // carries key -1, so a rule that names key 60 does not match it.
    return rb == bank && (rp < 0 || rp == preset) && (rk < 0 || rk == key);
}

bool is_excluded(FontRecord *rec, int bank, int preset, int key) {
    for (auto &e : rec->excludes)
        if (rule_matches(e.bank, e.preset, e.key, bank, preset, key)) return true;
    return false;
}

// Returns -1 when no rule applies, and the caller then falls back to the font's own order.
int is_ordered(FontRecord *rec, int bank, int preset, int key) {
    for (auto &o : rec->orders)
        if (rule_matches(o.bank, o.preset, o.key, bank, preset, key)) return o.order;
    return -1;
}

int bucket_of(int bank, int preset, int key) {
    // The unsigned casts matter for melodic presets, whose key is -1: a signed remainder could be
    // negative and index before the array. Bank 0, preset 0, key -1 gives 4294967295 % 127 = 15.
    return static_cast<int>((static_cast<uint32>(bank) ^ static_cast<uint32>(preset) ^ static_cast<uint32>(key)) %
                            PRESET_BUCKETS);
}

// --- Combining zones ---------------------------------------------------------------

// A preset's zones multiply: every preset zone meets every zone of its
// instrument, and a drum zone is registered under each key it covers.  A
// crafted file of a few kilobytes could so ask for billions, while real
// banks stay far below these limits.
constexpr int64 MAX_PRESET_ZONES = 1 << 14;
constexpr int64 MAX_FONT_ZONES = 1 << 18;

// The presets being built, found by (bank, preset, key) without walking
// the buckets' chains.
using PresetIndex = std::unordered_map<uint64, FontPreset *>;

// One of these is shared by all the Builders of a font, so the total carries over from preset to
// preset.
struct FontZones {
    int64 count = 0;  // zones the whole font has made so far
    bool warned = false;
};

// The state of one font being initialised.
struct Builder {
    FontRecord *rec;
    SoundFontInfo *sf;
    const char *fname;
    // Shared across the font's preset headers: two headers with the same bank and preset add their
    // zones to the same FontPreset.
    PresetIndex *index;
    FontZones *font_zones;
    int preset_index, bank, preset;
    const char *preset_name;
    // Set when instruments nest too deeply; it ends the loops of parse_instrument and
    // combine_preset for this preset.
    bool too_deep = false;
    bool full = false;  // a zone limit was reached: the preset takes no more
    int64 zones = 0;    // zones this preset header has made so far
};

// Counts one zone against the limits; false once one is reached.
bool take_zone(Builder &b) {
    // A preset that is already full is refused silently, so its warning appears once.
    if (b.full) return false;
    FontZones &font = *b.font_zones;
    if (b.zones >= MAX_PRESET_ZONES) {
        b.full = true;
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** preset %s makes more zones than %d (the rest skipped)", b.fname,
                  b.preset_name, static_cast<int>(MAX_PRESET_ZONES));
        return false;
    }
    if (font.count >= MAX_FONT_ZONES) {
        b.full = true;
        // Once the font is at its limit every later preset is refused here too, so the warning is
        // given for the first of them only.
        if (!font.warned)
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** the font makes more zones than %d (from preset %s on, skipped)",
                      b.fname, static_cast<int>(MAX_FONT_ZONES), b.preset_name);
        font.warned = true;
        return false;
    }
    // Both counters move only when both limits allow the zone.
    b.zones++;
    font.count++;
    return true;
}

// Looks in the raw generator list. The callers use it to recognise a global zone, which is a first
// zone naming neither an instrument nor a sample.
bool has_gen(const GeneratorLayer &l, int oper) {
    for (auto &g : l.list)
        if (g.oper == oper) return true;
    return false;
}

void apply_layer(GeneratorTable &t, const GeneratorLayer &l, int set, const char *fname) {
    for (auto &g : l.list) {
        // The number comes from the file and indexes both arrays, so anything outside the table
        // has to be dropped before the writes below.
        if (g.oper < 0 || g.oper >= SF_GEN_COUNT) {
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** generator %d out of range (skipped)", fname, g.oper);
            continue;
        }
        // A generator listed twice keeps its last amount, and a layer applied later overwrites an
        // earlier one.
        t.val[g.oper] = g.amount;
        t.set[g.oper] = static_cast<int8>(set);
    }
}

// A range packs its low end in the low byte and its high end in the next: 60 to 72 is 72 * 256 +
// 60 = 18492.
int range_lo(int32 v) { return v & 0xFF; }
int range_hi(int32 v) { return (v >> 8) & 0xFF; }

// Lays the outer zone pr over an instrument zone. Version 1 fonts let pr supply only what the zone
// left unset, apart from the ranges, while later versions follow the copy rule of each generator
// in layer_items.
void merge_table(GeneratorTable &zone, const GeneratorTable &pr, int version) {
    for (int i = 0; i < SF_GEN_COUNT; i++) {
        if (!pr.set[i]) continue;
        if (version == 1) {
            if (!zone.set[i] || i == SF_keyRange || i == SF_velRange) zone.val[i] = pr.val[i];
        } else {
            switch (layer_items[i].copy) {
            // fill_defaults has run first for zones that name a sample, so an offset from the
            // preset is added to the default when the instrument gives no value.
            case SF_ADD: zone.val[i] += pr.val[i]; break;
            case SF_REPLACE: zone.val[i] = pr.val[i]; break;
            case SF_RANGE:
                if (zone.set[i]) {
                    // Keeps the overlap of the two ranges: 36-60 with 48-72 gives 48-60. Ranges
                    // that do not meet come out reversed, such as 60-59, and sane_range then
                    // rejects the zone.
                    int lo = std::max(range_lo(zone.val[i]), range_lo(pr.val[i]));
                    int hi = std::min(range_hi(zone.val[i]), range_hi(pr.val[i]));
                    zone.val[i] = (hi << 8) | lo;
                } else {
                    zone.val[i] = pr.val[i];
                }
                break;
            case SF_IF_UNSET:
                if (!zone.set[i]) zone.val[i] = pr.val[i];
                break;
            }
        }
        // From here on the value counts as given, so fill_sample honours generators that only the
        // preset carries.
        zone.set[i] = 1;
    }
}

bool sane_range(const GeneratorTable &t, int i) {
    // A range that is not given passes, because fill_sample and make_patch then use the full span.
    // The limit of 127 below keeps the later freq_table lookups inside the table.
    if (!t.set[i]) return true;
    int lo = range_lo(t.val[i]), hi = range_hi(t.val[i]);
    return lo <= 127 && hi <= 127 && hi >= lo;
}

// The exponent counts 1200 units to a doubling: 0 gives 1000 ms, 1200 gives 2000 ms and -1200
// gives 500 ms.
double to_msec(int32 t) { return 1000.0 * std::pow(2.0, t / 1200.0); }

// Turns a sustain drop of 0 to 1000 into an envelope level, larger drops giving lower levels: 500
// gives 255 - 127.5, cut to 127.
int32 to_level(int32 s) {
    if (s <= 0) return 255;
    if (s >= 1000) return 1;
    return static_cast<uint8>(255 - 0.255 * s);
}


uint8 depth_magnitude(int32 v, int32 limit) {
    // The sign is dropped before limiting, so -128 with a limit of 128 gives 128. The limit must
    // not exceed 255, or the cast would wrap.
    int32 m = v < 0 ? -v : v;
    return static_cast<uint8>(m > limit ? limit : m);
}

// Root frequency (Hz x 1000) of a key tuned by cents; <= 0 when unusable.
int32 root_frequency(int key, int tune) {
    // The two loops move whole semitones into the key and leave tune between -99 and 0, so that
    // fine is never negative. Key 60 with tune 30 becomes key 59 with tune -70, and fine = 70 *
    // 256 / 100 = 179.
    while (tune <= -100) {
        key++;
        tune += 100;
    }
    while (tune > 0) {
        key--;
        tune -= 100;
    }
    int fine = (-tune) * 256 / 100;
    if (fine < 0) fine = 0;
    if (fine > 255) fine = 255;
    double f;
    // Keys beyond either end of the table are extrapolated from its last or first entry with
    // coarse bends, limited to index 127.
    if (key >= 0 && key <= 127) f = freq_table[key] * bend_fine[fine];
    else if (key > 127) f = bend_coarse[std::min(key - 127, 127)] * freq_table[127] * bend_fine[fine];
    else f = freq_table[0] / bend_coarse[std::min(-key, 127)] * bend_fine[fine];
    return saturate_int32(f);
}

// Fills a FontSample from a zone table; false drops the zone.
bool fill_sample(Builder &b, const GeneratorTable &t, const SampleHeader &sh, FontSample &fs) {
    FontRecord *rec = b.rec;
    Sample &v = fs.v;
    const int32 *val = t.val;
    // The chunk size is in bytes and a point takes two, so all the bounds below are in points.
    const int64 chunk_points = rec->sample_data_size / 2;
    if (sh.start < 0 || sh.end > chunk_points || sh.start >= sh.end) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** sample %s lies outside the sample data (skipped)", b.fname,
                  sh.name);
        return false;
    }
    // Each position is a coarse step of 32768 points plus a fine offset plus the header's
    // position: 1, 100 and 5000 give 37868. Length and loop points are then measured from this
    // start. The sums are 64-bit so that the coarse products cannot overflow.
    int64 start = static_cast<int64>(val[4]) * 32768 + val[0] + sh.start;
    int64 length = static_cast<int64>(val[12]) * 32768 + val[1] + sh.end - start;
    int64 loop_start = static_cast<int64>(val[45]) * 32768 + val[2] + sh.loop_start - start;
    int64 loop_end = static_cast<int64>(val[50]) * 32768 + val[3] + sh.loop_end - start;
    // The header passed its check above, but the zone's own offsets can still push the data
    // outside the chunk.
    if (start < 0 || length <= 0 || start + length > chunk_points) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** zone of sample %s lies outside the sample data (skipped)",
                  b.fname, sh.name);
        return false;
    }
    if (length > MAX_POINTS) length = MAX_POINTS;  // the engine's positions are 32-bit with 12 fraction bits
    // The loop end is limited only after the length has been, so a shortened sample cannot loop
    // past its data.
    if (loop_end > length) loop_end = length;
    if (loop_start < 0) loop_start = 0;
    v.sample_rate = sh.sample_rate;
    v.modes = SMODE_16BIT;

    double atten = 1.0;
    if (t.set[SF_initialAttenuation] && val[SF_initialAttenuation] > 0) {
        // Attenuation 0 to 956 runs down the volume table: 478 gives index 127 - 63 = 64, and 956
        // gives index 0. Larger values are silent.
        if (val[SF_initialAttenuation] > 956) atten = 0.0;
        else atten = def_vol_table[127 - val[SF_initialAttenuation] * 127 / 956];
    }
    v.volume = atten * rec->amp_factor;

    int mode = val[SF_sampleModes];
    bool loop_ok = loop_start < loop_end;
    // Other modes, and loops that are empty or reversed, play straight through with no envelope.
    if ((mode == 1 || mode == 3) && loop_ok) {
        v.modes |= SMODE_LOOPING | SMODE_SUSTAIN;
        fs.attack = to_msec(val[SF_attackVolEnv]);
        fs.hold = to_msec(val[SF_holdVolEnv]);
        // The decay stage starts at level 250, and load_from_file takes its distance as 250 -
        // sustain; a higher sustain would make that negative.
        fs.sustain = std::min<int32>(to_level(val[SF_sustainVolEnv]), 250);
        fs.decay = to_msec(val[SF_decayVolEnv]);
        // A nonzero modify_release replaces the release time of the font.
        fs.release = modify_release ? modify_release : to_msec(val[SF_releaseVolEnv]);
        v.modes |= SMODE_ENVELOPE;
        // Points after the loop end are not kept in this mode. This has to come before data_length
        // and fs.length are set, so that they are not read either.
        if (mode == 3) length = loop_end;
    }
    // These shifts fit an int32 because length was limited to MAX_POINTS and the loop points lie
    // within it.
    v.data_length = static_cast<int32>(length << FRACTION_BITS);
    v.loop_start = static_cast<int32>((loop_ok ? loop_start : 0) << FRACTION_BITS);
    v.loop_end = static_cast<int32>((loop_ok ? loop_end : length) << FRACTION_BITS);
    // Back from points to bytes, counted from the beginning of the file.
    fs.start = start * 2 + rec->sample_data_pos;
    fs.length = length * 2;

    if (t.set[SF_keyRange]) {
        fs.low_key = static_cast<int8>(range_lo(val[SF_keyRange]));
        fs.high_key = static_cast<int8>(range_hi(val[SF_keyRange]));
    } else {
        fs.low_key = 0;
        fs.high_key = 127;
    }
    // Indexing with the keys relies on sane_range having passed the zone before make_patch was
    // called.
    v.low_freq = freq_table[fs.low_key];
    v.high_freq = freq_table[fs.high_key];
    // Without a range the velocities stay as make_patch prepared them, 0 to 127.
    if (t.set[SF_velRange]) {
        v.low_velocity = static_cast<uint8>(range_lo(val[SF_velRange]));
        v.high_velocity = static_cast<uint8>(range_hi(val[SF_velRange]));
    }
    if (t.set[SF_keynum] && val[SF_keynum] >= 0 && val[SF_keynum] <= 127)
        v.note_to_use = static_cast<int8>(val[SF_keynum]);

    int32 pan = val[SF_pan];
    // Maps -500..500 onto 0..127; the centre, 0, gives 500 * 127 / 1000 = 63.
    v.panning = static_cast<int8>(pan < -500 ? 0 : pan > 500 ? 127 : (pan + 500) * 127 / 1000);

    bool fc_set = t.set[SF_initialFilterFc] && val[SF_initialFilterFc] >= 0;
    if (rec->cutoff_allowed && (fc_set || t.set[SF_modEnvToFilterFc])) {
        // A zone that only modulates the filter starts from 13500 cents. Cents count up from 8.176
        // Hz, so 6000 gives 8.176 * 32, about 261 Hz.
        int32 cents = fc_set ? val[SF_initialFilterFc] : 13500;
        if (t.set[SF_modEnvToFilterFc]) cents += val[SF_modEnvToFilterFc];
        fs.cutoff = saturate_int32(8.176 * std::pow(2.0, cents / 1200.0));
    }
    // do_lowpass squares 1 + resonance to get the peak gain. A Q of 200 centibels gives a
    // resonance of about 2.16, and 3.16 squared is the gain of 10 that 20 dB stands for.
    if (rec->resonance_allowed && t.set[SF_initialFilterQ])
        fs.resonance = std::max(0.0, std::pow(10.0, val[SF_initialFilterQ] * 0.5 / 200) - 1);

    const int32 scale = std::clamp<int32>(val[SF_scaleTuning], -32768, 32767);
    fs.scale_tuning = static_cast<int16>(scale);
    int root_key;
    int64 tune;
    if (rec->version == 1 && t.set[SF_samplePitch]) {
        // The pitch is in cents and is split so that the remainder stays within half a semitone:
        // 6030 gives root 60 and tune -30, while 6070 gives first 60 and -70, then 61 and 30.
        int p = val[SF_samplePitch];
        root_key = p / 100;
        tune = (-p) % 100;
        if (tune <= -50) {
            root_key++;
            tune += 100;
        }
        if (fs.scale_tuning == 50) tune /= 2;
    } else {
        root_key = sh.original_pitch;
        tune = sh.pitch_correction;
    }
    // When the root came from the header this sum is just the overriding key; when it came from
    // samplePitch, it moves the root by the difference between the two keys.
    if (t.set[SF_overridingRootKey]) root_key += val[SF_overridingRootKey] - sh.original_pitch;
    // Scale tuning is the number of cents per key, so at 100 a coarse tune of 2 and a fine tune of
    // 30 add 230 cents. The 64-bit products keep large amounts from overflowing before the clamp.
    tune += static_cast<int64>(val[SF_coarseTune]) * scale + static_cast<int64>(val[SF_fineTune]) * scale / 100;
    // Keeps the value within its 16-bit field and also bounds the loops in root_frequency.
    tune = std::clamp<int64>(tune, -32768, 32767);
    if (root_key >= fs.high_key + 60) root_key -= 60;
    // The root key indexes the frequency table.
    root_key = root_key < 0 ? 0 : (root_key > 127 ? 127 : root_key);
    fs.root_key = static_cast<int16>(root_key);
    fs.tune = static_cast<int16>(tune);
    v.root_freq = root_frequency(root_key, static_cast<int>(tune));
    if (v.root_freq <= 0 || v.sample_rate <= 0) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** sample %s has no usable rate or pitch (skipped)", b.fname,
                  sh.name);
        return false;
    }

    const int64 rate = output_rate();
    if (t.set[SF_modLfoToVolume]) {
        // Scaled by 128 / 120 and limited before the sign is dropped: 60 gives 64.
        int32 depth = std::clamp(val[SF_modLfoToVolume] * 128 / 120, -128, 127);
        v.tremolo_depth = depth_magnitude(depth, 128);
        v.tremolo_sweep_increment = 0;
        // In Hz x 1000, like vibrato_freq. Without a frequency the phase never advances.
        int64 mhz = t.set[SF_freqModLFO] ? saturate_int32(8176.0 * std::pow(2.0, val[SF_freqModLFO] / 1200.0)) : 0;
        // Phase steps of the engine: 1/32 of its 1024-step sine per control step.
        v.tremolo_phase_increment =
            saturate_int32(static_cast<double>(mhz) * 1024 * 32 * output_control_ratio() / (rate * 1000.0));
    }
    if (t.set[SF_vibLfoToPitch]) {
        v.vibrato_depth = depth_magnitude(val[SF_vibLfoToPitch] * 256 / 400, 255);
        fs.vibrato_freq = t.set[SF_freqVibLFO] ? saturate_int32(8176.0 * std::pow(2.0, val[SF_freqVibLFO] / 1200.0)) : 0;
        v.vibrato_sweep_increment = 0;
    }
    return true;
}

void make_patch(Builder &b, const GeneratorTable &t) {
    // The index comes from the file, so it has to be checked before the sample header is touched.
    int sidx = t.val[SF_sampleId];
    if (sidx < 0 || static_cast<size_t>(sidx) >= b.sf->samples.size()) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** sample %d out of range (skipped)", b.fname, sidx);
        return;
    }
    const SampleHeader &sh = b.sf->samples[sidx];
    if (sh.sample_type & 0x8000) {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "preset %d is ROM sample: 0x%x", b.preset_index, sh.sample_type);
        return;
    }
    if (sh.sample_type & 0x10) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** sample %s is compressed (not supported, skipped)", b.fname,
                  sh.name);
        return;
    }
    // A drum zone plays on every key of its range, each key at its own
    // pitch; a melodic zone is registered once.
    int low = -1, high = -1;
    if (b.bank == 128) {
        low = range_lo(t.val[SF_keyRange]);
        high = range_hi(t.val[SF_keyRange]);
    }
    // A zone that fixes its own note keeps it on every key it covers, instead of taking the number
    // of the drum key.
    const bool fixed_note = t.set[SF_keynum] && t.val[SF_keynum] >= 0 && t.val[SF_keynum] <= 127;
    FontSample fs{};
    bool filled = false;
    for (int key = low; key <= high && !b.full; key++) {
        ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "SF make inst pridx=%d bank=%d preset=%d keynote=%d", b.preset_index,
                  b.bank, b.preset, key);
        // Tested before anything else, so that an excluded key neither fills the zone nor counts
        // towards the limits.
        if (is_excluded(b.rec, b.bank, b.preset, key)) {
            ctl->cmsg(MSG_INFO, LEVEL_DEBUG, " * Excluded");
            continue;
        }
        // The zone comes out the same for all its keys apart from note_to_use, so it is worked out
        // once, at the first key that is not excluded, and then copied.
        if (!filled) {
            fs.v.high_velocity = 127;
            if (!fill_sample(b, t, sh, fs)) return;
            filled = true;
        }
        // The zone itself was counted when it was reached; each further
        // key it covers counts as one more.
        if (key != low && !take_zone(b)) return;
        if (b.bank == 128 && !fixed_note) fs.v.note_to_use = static_cast<int8>(key);
        // Adding 1 to the key turns the melodic -1 into 0, so it cannot spill over the other
        // fields. Bank 128, preset 0, key 35 gives (128 << 40) | 36.
        const uint64 id = (static_cast<uint64>(b.bank) << 40) | (static_cast<uint64>(b.preset) << 20) |
                          static_cast<uint64>(key + 1);
        FontPreset *&p = (*b.index)[id];
        if (!p) {
            // The order is settled when the first zone arrives, so order rules have to be
            // registered before the font is initialised.
            int order = is_ordered(b.rec, b.bank, b.preset, key);
            if (order < 0) order = b.rec->order;
            FontPreset *&bucket = b.rec->presets[bucket_of(b.bank, b.preset, key)];
            // The new record takes the old bucket head as its next, and then becomes the head
            // itself.
            p = new FontPreset{b.preset, b.bank, key, b.preset_index, order, {}, bucket};
            bucket = p;
        }
        p->samples.push_back(fs);
    }
}

// Leaves set untouched, so merge_table and fill_sample can still tell a default from a value the
// font gave.
void fill_defaults(GeneratorTable &t) {
    for (int i = 0; i < SF_GEN_COUNT; i++)
        if (!t.set[i]) t.val[i] = layer_items[i].defv;
}

GeneratorTable table_from(const GeneratorLayer *global, const GeneratorLayer &zone, const char *fname) {
    GeneratorTable t{};
    // The global zone goes in first, so that the zone's own generators replace it wherever both
    // give a value.
    if (global) apply_layer(t, *global, 1, fname);
    apply_layer(t, zone, 2, fname);
    return t;
}

// Walks the zones of the instrument that pr names and hands each one with a sample to make_patch.
// pr is a preset zone at level 0 and the merged zone of the outer instrument at level 1.
void parse_instrument(Builder &b, const GeneratorTable &pr, int level) {
    int idx = pr.val[SF_instrument];
    if (idx < 0 || static_cast<size_t>(idx) >= b.sf->instruments.size()) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** instrument %d out of range (skipped)", b.fname, idx);
        return;
    }
    if (b.bank == 128 && b.preset != 0 && idx == 0) return;
    const InstrumentHeader &ih = b.sf->instruments[idx];
    if (ih.layers.empty()) return;
    size_t first = 0;
    const GeneratorLayer *global = nullptr;
    // Such a first zone makes no sound of its own; it only supplies values to the zones after it,
    // and is not counted.
    if (!has_gen(ih.layers[0], SF_instrument) && !has_gen(ih.layers[0], SF_sampleId)) {
        global = &ih.layers[0];
        first = 1;
    }
    for (size_t j = first; j < ih.layers.size() && !b.too_deep; j++) {
        // Counted before the zone is examined, so zones that turn out to be unusable also use up
        // the limit and the work stays bounded.
        if (!take_zone(b)) return;
        GeneratorTable t = table_from(global, ih.layers[j], b.fname);
        // Without a sample the zone may point to another instrument. Defaults are not filled in
        // here, so that only values really given are passed down to the inner zones.
        if (!t.set[SF_sampleId]) {
            if (!t.set[SF_instrument]) continue;
            merge_table(t, pr, b.rec->version);
            if (!sane_range(t, SF_keyRange) || !sane_range(t, SF_velRange)) continue;
            // One step of nesting is followed and a second is refused, which also stops an
            // instrument that refers to itself.
            if (level >= 1) {
                fprintf(stderr, "parse_layer: too deep instrument level\n");
                b.too_deep = true;
                return;
            }
            parse_instrument(b, t, level + 1);
            continue;
        }
        // Defaults have to be in place before the merge, because added generators build on them.
        fill_defaults(t);
        merge_table(t, pr, b.rec->version);
        // Values the font gave are converted only after merging, when instrument and preset
        // amounts are combined in the font's own units. Defaults are left alone.
        if (b.rec->version == 1)
            for (int i = 0; i < SF_GEN_COUNT; i++)
                if (t.set[i]) t.val[i] = sbk_to_sf2(i, t.val[i]);
        if (sane_range(t, SF_keyRange) && sane_range(t, SF_velRange)) make_patch(b, t);
    }
}

// Writes into the shared layer_items table, so the choice stays in force for later fonts until it
// is set again.
void set_version_defaults(int version) {
    bool v1 = version == 1;
    layer_items[SF_freqModLFO].defv = static_cast<int16>(v1 ? -725 : 0);
    layer_items[SF_freqVibLFO].defv = static_cast<int16>(v1 ? -15600 : 0);
    layer_items[SF_sustainModEnv].defv = static_cast<int16>(v1 ? 1000 : 0);
    layer_items[SF_sustainVolEnv].defv = static_cast<int16>(v1 ? 1000 : 0);
}

void combine_preset(Builder &b, const PresetHeader &ph) {
    if (ph.layers.empty()) return;
    set_version_defaults(b.rec->version);
    size_t first = 0;
    const GeneratorLayer *global = nullptr;
    if (!has_gen(ph.layers[0], SF_instrument) && !has_gen(ph.layers[0], SF_sampleId)) {
        global = &ph.layers[0];
        first = 1;
    }
    for (size_t j = first; j < ph.layers.size() && !b.too_deep && !b.full; j++) {
        GeneratorTable pr = table_from(global, ph.layers[j], b.fname);
        // A zone that names no instrument, other than a leading global one, produces nothing.
        if (!pr.set[SF_instrument]) continue;
        parse_instrument(b, pr, 0);
    }
}

// Parses one font into its buckets. On failure the record goes through end_font and is no longer
// registered, so start-up does not try it again.
bool init_sf(FontRecord *rec) {
    std::string shown = shortened(rec->file_name);
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Init soundfonts `%s'", shown.c_str());
    rec->file = open_file(const_cast<char *>(rec->file_name.c_str()), 1, 1);
    if (!rec->file) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't open soundfont file %s", shown.c_str());
        end_font(rec);
        return false;
    }
    SoundFontInfo sf;
    if (load_soundfont(&sf, rec->file, rec->file_name.c_str()) != 0) {
        end_font(rec);
        return false;
    }
    correct_samples(&sf);
    // Rules added after this call go to this font; extract_soundfont therefore saves and restores
    // the pointer around it.
    current_sfrec = rec;
    rec->initialised = true;
    rec->version = sf.version;
    rec->minor_version = sf.minor_version;
    rec->sample_data_pos = sf.sample_data_pos;
    rec->sample_data_size = sf.sample_data_size;
    // Only borrows the FontPreset pointers; the record's buckets own them, and the index goes away
    // with this call.
    PresetIndex index;
    FontZones font_zones;
    for (size_t i = 0; i < sf.presets.size(); i++) {
        const PresetHeader &ph = sf.presets[i];
        int bank = ph.bank, preset = ph.preset;
        if (i + 1 == sf.presets.size()) break;  // the terminal record
        // Presets outside these limits would not fit the instrument banks or the index key built
        // in make_patch.
        if (bank > 128 || (bank == 128 && preset > 127) || preset > 127) {
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: *** preset %s (bank %d, preset %d) out of range (skipped)",
                      shown.c_str(), ph.name, bank, preset);
            continue;
        }
        // For drums the preset number selects the drum set, while for melodic presets the bank
        // number selects the bank. Drum exclusions are left to make_patch, because they can differ
        // from key to key.
        if (bank == 128) {
            alloc_instrument_bank(1, preset);
        } else {
            // Tested before allocation, so that an excluded preset does not cause its bank to be
            // created.
            if (is_excluded(rec, bank, preset, -1)) continue;
            alloc_instrument_bank(0, bank);
        }
        // A fresh Builder clears the per-preset counters and flags, while the index and the font's
        // zone count carry on.
        Builder b{rec, &sf, shown.c_str(), &index, &font_zones, static_cast<int>(i), bank, preset, ph.name};
        combine_preset(b, ph);
    }
    // Melodic zones are kept in the order of their data; a drum key keeps
    // its zones in file order.
    for (auto &entry : index)
        if (entry.second->key < 0)
            std::stable_sort(entry.second->samples.begin(), entry.second->samples.end(),
                             [](const FontSample &x, const FontSample &y) { return x.start < y.start; });
    // A version 1 font has changed the shared defaults, so the later version's values are put
    // back.
    set_version_defaults(2);
    // The terminal record is copied as well, keeping positions equal to preset_index. The names
    // must be copied before free_soundfont releases their source.
    for (auto &p : sf.presets) rec->preset_names.emplace_back(p.name);
    free_soundfont(&sf);
    // Loading needs to seek to each sample. A stream that cannot is given up here and opened again
    // through the cache in try_load.
    if (!rec->file->url->url_seek) {
        close_file(rec->file);
        rec->file = nullptr;
    }
    return true;
}

// --- Building instruments -------------------------------------------------------------

bool read_sample_data(FontRecord *rec, const FontSample &fs, Sample &s) {
    size_t points = static_cast<size_t>(fs.length / 2);
    // The guard points after the data are zeroed, so reading slightly past the end finds silence.
    s.data = static_cast<sample_t *>(safe_malloc((points + SAMPLE_GUARD_POINTS) * sizeof(sample_t)));
    s.owns_data = 1;
    memset(s.data + points, 0, SAMPLE_GUARD_POINTS * sizeof(sample_t));
    if (tf_seek(rec->file, static_cast<long>(fs.start), SEEK_SET) == -1 ||
        !tf_read_exact(rec->file, s.data, 2 * points)) {
        // Clearing the pointer and the ownership flag leaves nothing to be freed twice when the
        // caller gives the sample up.
        free(s.data);
        s.data = nullptr;
        s.owns_data = 0;
        return false;
    }
    auto *bytes = reinterpret_cast<uint8 *>(s.data);
    // Converts from little-endian in place; each point is read from the same two bytes it is
    // written to, so nothing is overwritten too early.
    for (size_t i = 0; i < points; i++) s.data[i] = static_cast<int16>(le16(bytes + 2 * i));
    return true;
}

int32 vibrato_ratio(int32 mhz) {
    if (mhz <= 0) return 0;
    // Output frames between the engine's 64 vibrato steps a period.
    int64 r = static_cast<int64>(output_rate()) * 1000 / (static_cast<int64>(mhz) * 64);
    return r < 1 ? 1 : (r > INT32_MAX ? INT32_MAX : static_cast<int32>(r));
}

// Builds an instrument that then belongs to the caller, or returns null when none of the preset's
// samples could be read.
Instrument *load_from_file(FontRecord *rec, FontPreset *p) {
    const char *pname = p->preset_index < static_cast<int>(rec->preset_names.size())
                            ? rec->preset_names[p->preset_index].c_str()
                            : "";
    if (p->bank == 128)
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Loading SF Drumset %d %d: %s", p->preset + progbase, p->key, pname);
    else
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Loading SF Tonebank %d %d: %s", p->bank, p->preset + progbase, pname);
    auto *ip = static_cast<Instrument *>(safe_malloc(sizeof(Instrument)));
    ip->type = INSTRUMENT_SOUNDFONT;
    ip->sample = static_cast<Sample *>(safe_malloc(sizeof(Sample) * p->samples.size()));
    int n = 0;
    // Runs parallel to ip->sample: src[j] is the zone behind sample j, even after unreadable zones
    // have been skipped.
    std::vector<const FontSample *> src;
    for (const FontSample &fs : p->samples) {
        Sample &s = ip->sample[n];
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "[%d] Rate=%d LV=%d HV=%d Low=%d Hi=%d Root=%d Pan=%d",
                  static_cast<int>(fs.start), fs.v.sample_rate, fs.v.low_velocity, fs.v.high_velocity, fs.v.low_freq,
                  fs.v.high_freq, fs.v.root_freq, fs.v.panning);
        s = fs.v;
        s.serial = next_sample_serial();
        s.vibrato_control_ratio = vibrato_ratio(fs.vibrato_freq);
        // The stages run up to 255, down to 250 during the hold, down to the sustain level, then
        // to 5 and at last to 4. With a sustain of 127 the decay covers 250 - 127 = 123 levels.
        s.envelope_offset[0] = to_offset(255);
        s.envelope_rate[0] = calc_rate(255, fs.attack);
        s.envelope_offset[1] = to_offset(250);
        s.envelope_rate[1] = calc_rate(5, fs.hold);
        s.envelope_offset[2] = to_offset(fs.sustain);
        s.envelope_rate[2] = calc_rate(250 - fs.sustain, fs.decay);
        s.envelope_offset[3] = to_offset(5);
        s.envelope_rate[3] = calc_rate(255, fs.release);
        s.envelope_offset[4] = s.envelope_offset[5] = to_offset(4);
        s.envelope_rate[4] = s.envelope_rate[5] = to_offset(200);
        bool borrowed = false;
        // Zones of a preset often use the same data, so a looping or fixed-note zone first looks
        // for an earlier sample whose loaded data it can share.
        if (n > 0 && (s.note_to_use || (s.modes & SMODE_LOOPING))) {
            for (int j = 0; j < n; j++) {
                const Sample &e = ip->sample[j];
                const FontSample &ef = *src[j];
                // Filtering changes the data in place, so sharing needs the same cutoff and
                // resonance as well as the same start.
                if (!e.data || ef.start != fs.start || ef.cutoff != fs.cutoff || ef.resonance != fs.resonance)
                    continue;
                // A fixed-note sample without a loop has been through pre_resample, so its data no
                // longer matches the file.
                if (e.note_to_use && !(e.modes & SMODE_LOOPING)) continue;
                // The lender's data must cover the borrower's, as loaded.
                if (e.data_length < s.data_length || ef.length < fs.length) continue;
                // The antialiasing pass worked with the lender's length and rate, so both must be
                // equal for its result to serve here.
                if (antialiasing_allowed && (e.data_length != s.data_length || e.sample_rate != s.sample_rate))
                    continue;
                s.data = e.data;
                // The lender sits in the same instrument and remains the only owner of the data.
                s.owns_data = 0;
                borrowed = true;
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * Cached");
                break;
            }
        }
        if (!borrowed) {
            ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Data: %d %d V=%g, envofs: %d %d %d %d %d %d", static_cast<int>(fs.start),
                      static_cast<int>(fs.start + fs.length), s.volume, s.envelope_offset[0] >> 22,
                      s.envelope_offset[1] >> 22, s.envelope_offset[2] >> 22, s.envelope_offset[3] >> 22,
                      s.envelope_offset[4] >> 22, s.envelope_offset[5] >> 22);
            if (!read_sample_data(rec, fs, s)) {
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** can't read sample data at %ld (sample skipped)",
                          shortened(rec->file_name).c_str(), static_cast<long>(fs.start));
                // n is not advanced, so the next zone reuses this slot.
                continue;
            }
            // The filters work on the data at its own sample rate, so they run before pre_resample
            // gets the sample.
            if (fs.cutoff > 0) {
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * Filter: cutoff=%dHz resonance=%g", fs.cutoff, fs.resonance);
                do_lowpass(&s, fs.cutoff, fs.resonance);
            }
            if (antialiasing_allowed)
                antialiasing(s.data, s.data_length >> FRACTION_BITS, s.sample_rate, output_rate());
            if (s.note_to_use && !(s.modes & SMODE_LOOPING)) pre_resample(&s);
        }
        src.push_back(&fs);
        n++;
    }
    // Set before the failure test, so free_instrument sees the number of samples that are really
    // filled in.
    ip->samples = n;
    if (n == 0) {
        free_instrument(ip);
        return nullptr;
    }
    return ip;
}

// A negative order accepts any order. Melodic presets must be asked for with key -1, since the key
// also picks the bucket.
Instrument *try_load(FontRecord *rec, int order, int bank, int preset, int key) {
    if (!rec->named) return nullptr;
    FontPreset *p = rec->presets[bucket_of(bank, preset, key)];
    for (; p; p = p->next)
        if (p->bank == bank && p->preset == preset && (key < 0 || p->key == key) && (order < 0 || p->order == order))
            break;
    if (!p || p->samples.empty()) return nullptr;
    if (!rec->file) {
        rec->file = open_file(const_cast<char *>(rec->file_name.c_str()), 1, 1);
        if (!rec->file) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't open soundfont file %s", shortened(rec->file_name).c_str());
            // end_font deletes the presets, p among them, so p must not be used after this.
            end_font(rec);
            return nullptr;
        }
        if (!rec->file->url->url_seek) rec->file->url = url_cache_open(rec->file->url, 1);
    }
    return load_from_file(rec, p);
}

}  // namespace

// --- Lowpass filter ---------------------------------------------------------------------

// A two-pole lowpass with unity gain below the cutoff.  The resonance
// raises the peak at the cutoff: the zone's filter Q is a peak height in
// centibels, and 1 + resonance is the square root of that peak's gain.  A
// cutoff at or above half the data rate passes everything, so the data is
// left as it is.
void do_lowpass(Sample *sp, int32 freq, double resonance) {
    const double R = sp->sample_rate;
    if (R <= 0 || freq <= 0) return;
    if (freq > 2 * R) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "Lowpass: center must be < data rate*2");
        return;
    }
    // Frequencies from here up to twice the data rate pass unfiltered without a warning.
    if (freq >= R / 2) return;
    const double w = 2 * M_PI * freq / R;
    // This is the filter's Q, which sets the height of the peak. A resonance of 0 gives 1; the
    // floor takes effect only for resonances below about -0.16.
    const double q = std::max(M_SQRT1_2, (1 + resonance) * (1 + resonance));
    // All coefficients are divided by a0 in advance, so the loop needs no division. b0 + b1 + b2
    // equals 1 + a1 + a2, which is what gives a gain of one at zero frequency.
    const double alpha = std::sin(w) / (2 * q), cw = std::cos(w), a0 = 1 + alpha;
    const double b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0, b2 = b0;
    const double a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
    // The history starts at zero, as if silence came before the sample.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    int32 n = sp->data_length >> FRACTION_BITS;
    for (int32 i = 0; i < n; i++) {
        const double x = sp->data[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // Only the stored point is clipped; y1 and y2 keep the full value, so clipping does not
        // feed back into the filter.
        sp->data[i] = static_cast<sample_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : static_cast<int>(y)));
    }
}

// --- Registration and rules -------------------------------------------------------------

void add_soundfont(char *sf_file, int sf_order, int cutoff_allowed, int resonance_allowed, int amp) {
    FontRecord *rec = find_font(sf_file);
    if (rec) {
        // Negative arguments leave the present setting as it is. These settings are read while a
        // font is being parsed, so changing them does not alter presets already built.
        if (sf_order >= 0) rec->order = sf_order;
        if (cutoff_allowed >= 0) rec->cutoff_allowed = cutoff_allowed;
        if (resonance_allowed >= 0) rec->resonance_allowed = resonance_allowed;
        if (amp >= 0) rec->amp_factor = amp * 0.01;
    } else {
        rec = new FontRecord;
        rec->file_name = expanded(sf_file);
        rec->named = true;
        if (sf_order >= 0) rec->order = sf_order;
        if (cutoff_allowed > 0) rec->cutoff_allowed = 1;
        if (resonance_allowed > 0) rec->resonance_allowed = 1;
        // The amplification is a percentage: 80 gives a factor of 0.8.
        if (amp >= 0) rec->amp_factor = amp * 0.01;
        rec->next = sfrecs;
        sfrecs = rec;
    }
    // Set for old and new fonts alike, so the rules that follow in the configuration reach the
    // font just named.
    current_sfrec = rec;
}

void remove_soundfont(char *sf_file) {
    if (FontRecord *rec = find_font(sf_file)) end_font(rec);
}

int exclude_soundfont(int bank, int preset, int keynote) {
    if (!current_sfrec) return 1;
    // Exclusions are consulted while the font is being parsed, so they have to be registered
    // before then. The return value is 1 when there is no font to attach the rule to.
    current_sfrec->excludes.insert(current_sfrec->excludes.begin(), FontExclude{bank, preset, keynote});
    return 0;
}

int order_soundfont(int bank, int preset, int keynote, int order) {
    if (!current_sfrec) return 1;
    current_sfrec->orders.insert(current_sfrec->orders.begin(), FontOrder{bank, preset, keynote, order});
    return 0;
}

void require_current_soundfont(void) {
    if (current_sfrec) current_sfrec->required = true;
}

int init_load_soundfont(void) {
    // Each font is initialised once, however often start-up runs.
    int failed = 0;
    // A failure counts only for a required font; the others are dropped and start-up goes on.
    for (FontRecord *rec = sfrecs; rec; rec = rec->next)
        if (rec->named && !rec->initialised && !init_sf(rec) && rec->required) failed++;
    return failed;
}

Instrument *load_soundfont_inst(int order, int bank, int preset, int keynote) {
    // Melodic presets are stored under key -1, so a real note number would miss them.
    if (bank != 128) keynote = -1;
    // The first font that delivers an instrument wins; one that has the preset but cannot load it
    // does not end the search.
    for (FontRecord *rec = sfrecs; rec; rec = rec->next)
        if (Instrument *ip = try_load(rec, order, bank, preset, keynote)) return ip;
    return nullptr;
}

Instrument *extract_soundfont(char *sf_file, int bank, int preset, int keynote) {
    // A melodic slot looks its preset up as melodic; only drum kits use the note.
    if (bank != 128) keynote = -1;
    FontRecord *rec = find_font(sf_file);
    if (!rec) {
        FontRecord *saved = current_sfrec;
        // The negative arguments leave the new font with both filters off and its amplification at
        // 1.0.
        add_soundfont(sf_file, 2, -1, -1, -1);
        rec = current_sfrec;
        bool ok = init_sf(rec);
        // Restored even on failure, because registering and parsing both moved the pointer, and
        // later rules belong to the earlier font.
        current_sfrec = saved;
        if (!ok) return nullptr;
    }
    return try_load(rec, -1, bank, preset, keynote);
}

char *soundfont_preset_name(int bank, int preset, int keynote, char **file_name) {
    // Cleared first, so a caller sees null when no font has the preset.
    if (file_name) *file_name = nullptr;
    for (FontRecord *rec = sfrecs; rec; rec = rec->next) {
        if (!rec->named) continue;
        // The key is used as given, so melodic presets have to be asked for with -1. Both returned
        // strings belong to the record and last until the font is removed or freed.
        for (FontPreset *p = rec->presets[bucket_of(bank, preset, keynote)]; p; p = p->next) {
            if (p->bank != bank || p->preset != preset || (keynote >= 0 && p->key != keynote)) continue;
            if (file_name) *file_name = const_cast<char *>(rec->file_name.c_str());
            if (p->preset_index < static_cast<int>(rec->preset_names.size()))
                return const_cast<char *>(rec->preset_names[p->preset_index].c_str());
            return nullptr;
        }
    }
    return nullptr;
}

void free_soundfonts(void) {
    while (sfrecs) {
        // The link is saved first, since the record is deleted before the list moves on.
        FontRecord *n = sfrecs->next;
        end_font(sfrecs);
        delete sfrecs;
        sfrecs = n;
    }
    // Rules registered from now on are refused until another font is added.
    current_sfrec = nullptr;
}
