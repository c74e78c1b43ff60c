// The SoundFont parser and manager on fonts built in the test: headers,
// names and messages, zone combination, the manager's rules and order,
// tuning, modes, filters, sharing, and the defences against damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "player/instruments/soundfont.h"
#include "player/instruments/soundfont_parser.h"
#include "player/message_capture.h"
#include "player/sf2_writer.h"
#include "player/common/tables.h"

using namespace sf2;

namespace {

// Builds small SoundFont files in memory, damages some of them, and checks what the parser reads
// and what instruments the manager makes of them. Parser tests hand the bytes straight to
// load_soundfont, while manager tests write them to a temporary file, register it, initialise the
// fonts and then ask for a bank, preset and key. Registered fonts are global state, so tests that
// load several fonts in a loop free them after each case. Instruments obtained through the fixture
// are collected and freed at the end, and messages are checked through the capture scope.
struct SoundFontTest : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    // Gives each file written by a test its own name, so that a font already registered is not
    // overwritten by the next one.
    int serial = 0;
    std::vector<Instrument *> loaded;
    void SetUp() override { alloc_instrument_bank(0, 0); }
    void TearDown() override {
        for (Instrument *ip : loaded) free_instrument(ip);
        free_soundfonts();
        antialiasing_allowed = 0;
    }
    std::string write(const Font &f) { return write_bytes(build(f)); }
    std::string write_bytes(const std::string &bytes) {
        std::string p = tmp.path + "/f" + std::to_string(serial++) + ".sf2";
        // A non-fatal check is needed here, since the fatal ones can only be used in functions
        // that return void.
        EXPECT_TRUE(sf2::write_file(p, bytes));
        return p;
    }
    // Registers the font with the given switches and initialises it.
    void use(const std::string &path, int order = -1, int cutoff = -1, int reso = -1, int amp = -1) {
        add_soundfont(const_cast<char *>(path.c_str()), order, cutoff, reso, amp);
        init_load_soundfont();
    }
    Instrument *get(int order, int bank, int preset, int key = -1) {
        Instrument *ip = load_soundfont_inst(order, bank, preset, key);
        // A failed load is passed on as null and not stored, so tests can check for a missing
        // preset directly.
        if (ip) loaded.push_back(ip);
        return ip;
    }
    // Loads preset 0 of bank 0 from a font made of one zone.
    Instrument *one(const SampleDef &s, const Zone &iz = {}, const Zone &pz = {}, int cutoff = -1, int reso = -1) {
        use(write(simple(s, iz, pz)), -1, cutoff, reso);
        return get(0, 0, 0);
    }
    int parse(const std::string &bytes, SoundFontInfo &info) {
        InputFile *tf = open_with_mem(const_cast<char *>(bytes.data()), static_cast<long>(bytes.size()), 0);
        // The name given here is the prefix that the parser tests look for in messages.
        int rc = load_soundfont(&info, tf, "mem.sf2");
        close_file(tf);
        return rc;
    }
};

// Many tests count on these defaults: 4410 points with a loop from 1000 to 3000.
SampleDef tone(int n = 4410, double period = 100, uint32_t ls = 1000, uint32_t le = 3000) {
    SampleDef s;
    s.data = sine(n, period);
    s.loop_start = ls;
    s.loop_end = le;
    return s;
}

// root_freq and freq_table both hold thousandths of a hertz.
double root_hz(const Sample &s) { return s.root_freq / 1000.0; }
// Positive when a is the higher frequency; an octave is 1200.
double cents_between(double a, double b) { return 1200 * std::log2(a / b); }

// --- Parser ---------------------------------------------------------------------------

TEST_F(SoundFontTest, ParserReadsHeadersTrimsNamesAndKeepsTerminalRecords) {
    Font f = simple(tone());
    f.presets[0].name = "Piano               ";  // five letters and 15 spaces
    f.insts[0].name = std::string(20, 'x');       // fills all 20 bytes
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.name, "Test font");
    ASSERT_EQ(info.presets.size(), 2u) << "the terminal record is kept";
    EXPECT_STREQ(info.presets[0].name, "Piano");
    EXPECT_STREQ(info.presets[1].name, "EOP");
    EXPECT_TRUE(info.presets[1].layers.empty());
    // A name that fills its field has no terminating zero in the file, so the last letter gives
    // way to one and 19 remain.
    EXPECT_EQ(std::string(info.instruments[0].name), std::string(19, 'x'));
    ASSERT_EQ(info.presets[0].layers.size(), 1u);
    ASSERT_EQ(info.presets[0].layers[0].list.size(), 1u);
    EXPECT_EQ(info.presets[0].layers[0].list[0].oper, SF_instrument);
    ASSERT_EQ(info.samples.size(), 2u);
    EXPECT_EQ(info.samples[0].end - info.samples[0].start, 4410);
    // A point takes two bytes, and the chunk holds more than the points of this one sample.
    EXPECT_GT(info.sample_data_size, 4410 * 2);
}

TEST_F(SoundFontTest, ParserRejectsWhatIsNotASoundFont) {
    SoundFontInfo info;
    EXPECT_EQ(parse("RIFX\x04\0\0\0sfbk", info), -1);
    EXPECT_TRUE(capture::has("mem.sf2: *** not a RIFF file"));
    // The explicit length keeps the zero bytes of the size field, at which a plain string literal
    // would end.
    EXPECT_EQ(parse(std::string("RIFF\x04\0\0\0WAVE", 12), info), -1);
    EXPECT_TRUE(capture::has("mem.sf2: *** not a SoundFont file"));
    EXPECT_EQ(parse("", info), -1);
}

TEST_F(SoundFontTest, ParserWarnsOfUnknownListsAndShowsLongInfoTexts) {
    Font f = simple(tone());
    f.info_extra.push_back({"ICMT", std::string(200, 'c')});
    f.extra_lists = list("junk", "abcd") + chunk("zzzz", "12");
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    EXPECT_TRUE(capture::has("*** illegal id in level 1: junk"));
    EXPECT_TRUE(capture::has("*** illegal id in level 0: zzzz"));
    // The 200 letters are shown as the first 96 followed by dots.
    EXPECT_TRUE(capture::has("  " + std::string(96, 'c') + "..."));
    EXPECT_EQ(info.presets.size(), 2u) << "the font is still read";
}

TEST_F(SoundFontTest, ParserWithoutBagsBuildsNoZones) {
    Font f = simple(tone());
    // Leaving out one list on the instrument side is enough to leave the presets without zones as
    // well, though the headers are still read and the parse succeeds.
    f.omit = {"ibag"};
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    EXPECT_TRUE(capture::has("*** illegal bags / gens"));
    EXPECT_TRUE(info.presets[0].layers.empty());
}

TEST_F(SoundFontTest, VersionOneConversionTable) {
    // Some scales run backwards: attenuation 127 becomes 0, and generator 29 turns 48 into (96 -
    // 48) * 1000 / 96 = 500. Generator 34 takes 1200 * log2(v / 1000), so 1000 gives 0, while 0 is
    // counted as 1 and gives -11958. Coarse tune passes through unchanged.
    struct Case {
        int oper, v, want;
    } cases[] = {
        {G_pan, 127, 500},       {G_pan, 0, -500},          {G_initialFilterFc, 127, 14400},
        {G_initialFilterFc, 0, 4366}, {G_initialFilterQ, 10, 15},  {15, 256, 1000},
        {G_initialAttenuation, 0, 1000}, {G_initialAttenuation, 127, 0},
        {G_scaleTuning, 0, 100}, {G_scaleTuning, 1, 50},    {34, 1000, 0},
        {34, 0, static_cast<int>(1200 * std::log2(1 / 1000.0))}, {39, 100, 555},
        {G_freqModLFO, 0, -725}, {G_freqVibLFO, 0, -15600}, {G_freqVibLFO, 2, 1200 - 7925},
        {5, 64, 600},            {10, 64, 3600},            {11, 64, 7200},
        {G_modLfoToVolume, 64, 120}, {29, 96, 0},           {29, 48, 500},
        {37, 96, 0},             {37, 10, 895},             {G_coarseTune, 7, 7},
    };
    for (auto &c : cases) EXPECT_EQ(sbk_to_sf2(c.oper, c.v), c.want) << "generator " << c.oper << " value " << c.v;
}

TEST_F(SoundFontTest, VersionOneMarksLeadingRomSamplesAndCorrectsLoops) {
    Font f;
    f.version = 1;
    SampleDef rom = tone(200);
    rom.start_override = 5000;  // in ROM: not at offset 0
    rom.end_override = 5100;
    SampleDef ram = tone(200, 100, 10, 110);
    // A start of 0 ends the run of leading ROM samples, so this sample and the one after it keep
    // type 1.
    ram.start_override = 0;
    f.samples = {rom, ram, tone(200)};
    f.insts.push_back(Inst{"i", {{gen(G_sampleID, 1)}}});
    f.presets.push_back(Preset{"p", 0, 0, {{gen(G_instrument, 0)}}});
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    ASSERT_EQ(info.samples.size(), 3u);
    EXPECT_EQ(info.samples[0].sample_type, 0x8001);
    EXPECT_EQ(info.samples[1].sample_type, 1);
    EXPECT_EQ(info.samples[2].sample_type, 1);
    EXPECT_EQ(info.samples[1].sample_rate, 44100);
    EXPECT_EQ(info.samples[1].original_pitch, 60);
    // The loop points are taken before correct_samples, because it changes them in place: the
    // start moves by 1 and the end by 2.
    int32 ls = info.samples[1].loop_start, le = info.samples[1].loop_end;
    correct_samples(&info);
    EXPECT_EQ(info.samples[1].loop_start, ls + 1);
    EXPECT_EQ(info.samples[1].loop_end, le + 2);
}

TEST_F(SoundFontTest, VersionOneZonesAreConvertedWhenMerged) {
    Font f = simple(tone(4410, 100, 1000, 3000),
                    {gen(G_pan, 0), gen(G_initialAttenuation, 127), gen(G_samplePitch, 6050), gen(G_sampleModes, 1)});
    f.version = 1;
    // With a start other than 0 this leading sample would be marked as ROM in a version 1 font,
    // and ROM samples are not played.
    f.samples[0].start_override = 0;
    use(write(f));
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip) << capture::errors_and_warnings();
    const Sample &s = ip->sample[0];
    EXPECT_EQ(s.panning, 0) << "pan 0 is -500, hard left";
    EXPECT_DOUBLE_EQ(s.volume, 1.0) << "attenuation 127 is 0 cB";
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_NEAR(cents_between(root_hz(s), freq_table[60] / 1000.0), 50, 1.0) << "pitch 60.50 from generator 55";
    // The loop of 1000 to 3000 shows the same shifts of 1 and 2, so the manager has applied the
    // correction on its own.
    EXPECT_EQ(s.loop_start >> FRACTION_BITS, 1001);
    EXPECT_EQ(s.loop_end >> FRACTION_BITS, 3002);
}

// --- Manager: zones, rules, order -------------------------------------------------------

TEST_F(SoundFontTest, GlobalZonesAndCombinationRules) {
    // A zone placed first that names no instrument or sample is a global zone, which supplies
    // values to the zones after it. That is why both are inserted at the front.
    Font f = simple(tone());
    // Instrument global zone: fine tune +10 cents, key range 0..100.
    f.insts[0].zones.insert(f.insts[0].zones.begin(), Zone{gen(G_fineTune, 10), range(G_keyRange, 0, 100)});
    // Preset global zone: fine tune +20 cents (added), key range 50..127 (intersected).
    f.presets[0].zones.insert(f.presets[0].zones.begin(), Zone{gen(G_fineTune, 20), range(G_keyRange, 50, 127)});
    use(write(f));
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip) << capture::errors_and_warnings();
    ASSERT_EQ(ip->samples, 1);
    EXPECT_NEAR(cents_between(root_hz(ip->sample[0]), freq_table[60] / 1000.0), -30, 1.0)
        << "30 cents sharp: a lower root";
    // The ranges 0..100 and 50..127 overlap in 50..100, and the limits are stored as frequencies
    // of those keys.
    EXPECT_EQ(ip->sample[0].low_freq, freq_table[50]);
    EXPECT_EQ(ip->sample[0].high_freq, freq_table[100]);
}

TEST_F(SoundFontTest, ZonesWithInvertedRangesAreDropped) {
    Font f = simple(tone(), {range(G_keyRange, 60, 40)});
    // The second zone keeps the instrument loadable, and its upper key of 127 tells it apart from
    // the dropped one, which ended at 40.
    f.insts[0].zones.push_back(Zone{range(G_keyRange, 0, 127), gen(G_sampleID, 0)});
    use(write(f));
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->samples, 1) << "only the sane zone";
    EXPECT_EQ(ip->sample[0].high_freq, freq_table[127]);
}

TEST_F(SoundFontTest, NewestFontIsFoundFirstAndOrderOneComesAfterPatches) {
    // Only this font is attenuated, so the volume of a loaded instrument tells which of the two
    // fonts it came from.
    std::string a = write(simple(tone(), {gen(G_initialAttenuation, 100)}));
    std::string b = write(simple(tone()));
    add_soundfont(const_cast<char *>(a.c_str()), -1, -1, -1, -1);
    add_soundfont(const_cast<char *>(b.c_str()), 1, -1, -1, -1);
    init_load_soundfont();
    Instrument *first = get(0, 0, 0);
    ASSERT_TRUE(first);
    EXPECT_LT(first->sample[0].volume, 1.0) << "order 0 finds only the font without order=1";
    Instrument *after = get(1, 0, 0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sample[0].volume, 1.0);
    // An order of -1 accepts fonts of either order, which leaves the order of registration to
    // decide.
    Instrument *any = get(-1, 0, 0);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->sample[0].volume, 1.0) << "the font registered last is searched first";
    init_load_soundfont();  // again: nothing is added twice
    Instrument *again = get(-1, 0, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->samples, 1);
}

TEST_F(SoundFontTest, ExclusionAndOrderRules) {
    EXPECT_EQ(exclude_soundfont(0, 5, -1), 1) << "no font registered yet";
    EXPECT_EQ(order_soundfont(0, 5, -1, 1), 1);
    Font f = simple(tone(), {}, {}, 0, 5);
    f.presets.push_back(Preset{"six", 6, 0, {{gen(G_instrument, 0)}}});
    f.presets.push_back(Preset{"seven", 7, 0, {{gen(G_instrument, 0)}}});
    std::string p = write(f);
    // The helper use() does not fit here, as it would initialise the font before the rules are
    // set. Registration still has to come first, because a rule is refused while there is no font.
    add_soundfont(const_cast<char *>(p.c_str()), -1, -1, -1, -1);
    EXPECT_EQ(exclude_soundfont(0, 5, -1), 0);
    EXPECT_EQ(order_soundfont(0, 6, -1, 1), 0);
    init_load_soundfont();
    EXPECT_FALSE(get(-1, 0, 5)) << "excluded";
    EXPECT_FALSE(get(0, 0, 6)) << "ordered after patches";
    EXPECT_TRUE(get(1, 0, 6));
    EXPECT_TRUE(get(0, 0, 7));
    // Preset 7 was found just above, so its absence afterwards can only come from the removal.
    remove_soundfont(const_cast<char *>(p.c_str()));
    EXPECT_FALSE(get(-1, 0, 7)) << "a removed font no longer counts";
}

TEST_F(SoundFontTest, DrumZonesAreFoundUnderEveryKeyOfTheirRange) {
    Font f = simple(tone(), {range(G_keyRange, 35, 36)}, {}, 128, 0);
    f.insts[0].zones.push_back(Zone{range(G_keyRange, 36, 37), gen(G_fineTune, 10), gen(G_sampleID, 0)});
    std::string path = write(f);
    add_soundfont(const_cast<char *>(path.c_str()), -1, -1, -1, -1);
    // Excludes one key of the drum kit. The second zone covers 36 and 37, so it stays reachable
    // under 36 only.
    ASSERT_EQ(exclude_soundfont(128, 0, 37), 0);
    init_load_soundfont();
    struct Case {
        int key, zones;
    } cases[] = {{34, 0}, {35, 1}, {36, 2}, {37, 0}, {38, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        Instrument *ip = get(0, 128, 0, c.key);
        // A missing instrument counts as zero zones, which lets one table cover both found and
        // absent keys.
        ASSERT_EQ(ip ? ip->samples : 0, c.zones);
        for (int i = 0; i < c.zones; i++) EXPECT_EQ(ip->sample[i].note_to_use, c.key);
    }
    // Key 36 holds both zones in file order: the second is the fine-tuned one.
    Instrument *both = get(0, 128, 0, 36);
    ASSERT_TRUE(both);
    // The second zone is tuned 10 cents sharp, which is stored as a lower root frequency.
    EXPECT_GT(both->sample[0].root_freq, both->sample[1].root_freq);
    EXPECT_FALSE(get(0, 0, 0)) << "a drum kit is not a melodic preset";
}

TEST_F(SoundFontTest, FontSlotLooksMelodicPresetsUpWithoutTheNote) {
    std::string p = write(simple(tone(), {}, {}, 0, 3));
    // The note is 60, yet the preset is found: outside the drum bank the key plays no part in the
    // lookup.
    Instrument *ip = extract_soundfont(const_cast<char *>(p.c_str()), 0, 3, 60);
    ASSERT_TRUE(ip) << capture::errors_and_warnings();
    // This instrument did not come through get(), so it has to be added by hand to be freed at the
    // end.
    loaded.push_back(ip);
    EXPECT_FALSE(get(0, 0, 3)) << "a font met only in a slot is searched only by name";
}

TEST_F(SoundFontTest, SampleModes) {
    // Modes 0 and 2 play straight through. Modes 1 and 3 loop, and mode 3 also drops everything
    // after the loop end, so 4410 points become 3000.
    struct Case {
        int mode;
        bool loops;
        int32 length_points;
    } cases[] = {{0, false, 4410}, {1, true, 4410}, {3, true, 3000}, {2, false, 4410}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Instrument *ip = one(tone(), {gen(G_sampleModes, c.mode)});
        ASSERT_TRUE(ip);
        const Sample &s = ip->sample[0];
        EXPECT_EQ((s.modes & SMODE_LOOPING) != 0, c.loops);
        EXPECT_EQ((s.modes & SMODE_ENVELOPE) != 0, c.loops);
        EXPECT_EQ(s.data_length >> FRACTION_BITS, c.length_points);
        if (c.loops) {
            EXPECT_EQ(s.loop_start >> FRACTION_BITS, 1000);
            EXPECT_EQ(s.loop_end >> FRACTION_BITS, 3000);
        }
        EXPECT_EQ(s.data[100], tone().data[100]);
        // The next case registers another font with the same bank and preset, so this one is
        // removed first.
        free_soundfonts();
    }
}

TEST_F(SoundFontTest, TuningFromCorrectionRootKeyAndScale) {
    // A sharper sample has a lower root: one semitone of coarse tune gives -100 cents, and a scale
    // of 50 halves that to -50. A scale of 0 cancels even the fine tuning. Pitch 200 is limited to
    // key 127, which lies 67 semitones or 6700 cents above key 60.
    struct Case {
        int correction, pitch;
        Zone gens;
        double cents_from_60;  // of the root: + means the sample sounds lower
    } cases[] = {
        {-5, 60, {}, 5},
        {0, 60, {gen(G_overridingRootKey, 62)}, 200},
        {0, 60, {gen(G_coarseTune, 1)}, -100},
        {0, 60, {gen(G_coarseTune, 1), gen(G_scaleTuning, 50)}, -50},
        {0, 60, {gen(G_fineTune, 50), gen(G_scaleTuning, 0)}, 0},
        {0, 200, {}, (127 - 60) * 100},  // clamped into the table
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "correction " << c.correction << " pitch " << c.pitch);
        SampleDef s = tone();
        s.correction = static_cast<int8_t>(c.correction);
        s.pitch = static_cast<uint8_t>(c.pitch);
        Instrument *ip = one(s, c.gens);
        ASSERT_TRUE(ip) << capture::errors_and_warnings();
        EXPECT_NEAR(cents_between(root_hz(ip->sample[0]), freq_table[60] / 1000.0), c.cents_from_60, 1.0);
        free_soundfonts();
    }
}

TEST_F(SoundFontTest, AttenuationUsesTheDefaultVolumeCurve) {
    double *saved = vol_table;
    // The active curve is switched away from the default, so a result that matches def_vol_table
    // shows that the active one is not used.
    vol_table = gs_vol_table;  // as a GS song would leave it
    struct Case {
        // 478 * 127 / 956 is 63 in integer arithmetic, so the volume is entry 127 - 63 = 64 of the
        // default curve. Negative attenuation counts as none, and a value past 956 is silent.
        int atten;
        double want;
    } cases[] = {{0, 1.0}, {-10, 1.0}, {478, def_vol_table[127 - 478 * 127 / 956]}, {957, 0.0}};
    for (auto &c : cases) {
        Instrument *ip = one(tone(), {gen(G_initialAttenuation, c.atten)});
        ASSERT_TRUE(ip);
        EXPECT_DOUBLE_EQ(ip->sample[0].volume, c.want) << c.atten;
        free_soundfonts();
    }
    vol_table = saved;
    use(write(simple(tone(), {gen(G_initialAttenuation, 478)})), -1, -1, -1, 50);
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip);
    EXPECT_DOUBLE_EQ(ip->sample[0].volume, def_vol_table[127 - 478 * 127 / 956] * 0.5) << "amp=50";
}

TEST_F(SoundFontTest, CutoffSwitch) {
    // 13500 - 3600 cents: about 2.5 kHz, below half the data rate.
    Zone z = {gen(G_modEnvToFilterFc, -3600)};
    Instrument *off = one(tone(), z, {}, 0);
    ASSERT_TRUE(off);
    EXPECT_FALSE(capture::has("* Filter"));
    // With the switch at 0 the zone's low cutoff is ignored and the points come through as
    // written.
    EXPECT_EQ(off->sample[0].data[101], tone().data[101]);
    free_soundfonts();
    Instrument *on = one(tone(), z, {}, 1);
    ASSERT_TRUE(on);
    // 13500 - 3600 leaves 9900 cents above 8.176 Hz, which comes to 2489 Hz.
    int want = static_cast<int>(8.176 * std::pow(2.0, 9900 / 1200.0));
    EXPECT_TRUE(capture::has(" * Filter: cutoff=" + std::to_string(want) + "Hz resonance=0"));
    EXPECT_NE(on->sample[0].data[101], tone().data[101]);
}

// Level of the filtered tone against the tone itself, past the first 10 ms.
double lowpass_gain(double tone_hz, int32 fc, double resonance) {
    const int n = 8820;
    std::vector<int16> d(n + SAMPLE_GUARD_POINTS, 0);
    for (int i = 0; i < n; i++) d[i] = static_cast<int16>(std::lround(8000 * std::sin(2 * M_PI * tone_hz * i / 44100)));
    // The filter works in place, so the input is copied first to have something to compare with.
    const std::vector<int16> in = d;
    Sample s{};
    s.data = d.data();
    // Lengths are fixed-point numbers, with the whole points above FRACTION_BITS.
    s.data_length = n << FRACTION_BITS;
    s.sample_rate = 44100;
    do_lowpass(&s, fc, resonance);
    double pin = 0, pout = 0;
    for (int i = 441; i < n; i++) {
        pin += static_cast<double>(in[i]) * in[i];
        pout += static_cast<double>(d[i]) * d[i];
    }
    // The sums are powers, so the square root turns their ratio into one of amplitudes: 0.1 means
    // 20 dB down.
    return std::sqrt(pout / pin);
}

TEST_F(SoundFontTest, LowpassWithResonanceStaysFinite) {
    // Below the cutoff the tone keeps its level; two octaves above it, with
    // or without resonance, it is at least 20 dB down.
    for (double reso : {0.0, 2.0})
        for (int32 fc : {1000, 4000}) {
            SCOPED_TRACE(testing::Message() << "cutoff " << fc << " resonance " << reso);
            // The passing tone lies three octaves below the cutoff, 125 Hz for 1000, where the
            // filter should hardly touch it.
            EXPECT_NEAR(lowpass_gain(fc / 8.0, fc, reso), 1.0, 0.1);
            EXPECT_LT(lowpass_gain(fc * 4.0, fc, reso), 0.1);
        }
    // A cutoff above half the data rate (up to twice the rate, which is
    // refused with a warning) passes the data unchanged.
    for (int32 fc : {30000, 80000, 100000}) {
        SCOPED_TRACE(fc);
        // Half the rate is 22050 and twice the rate is 88200, so the first two cutoffs are
        // accepted without effect and only 100000 brings the warning.
        EXPECT_DOUBLE_EQ(lowpass_gain(5000, fc, 2.0), 1.0);
    }
    EXPECT_TRUE(capture::has("Lowpass: center must be < data rate*2"));
}

TEST_F(SoundFontTest, ZonesOfOneSampleShareItsDataButNeverShortData) {
    // The first zone is cut short by an end offset: it must not lend its
    // data to the full-length zones, which share one copy.
    Font f = simple(tone(), {gen(G_sampleModes, 1), gen(G_endAddrs, -2000), range(G_keyRange, 0, 30)});
    f.insts[0].zones.push_back(Zone{gen(G_sampleModes, 1), range(G_keyRange, 31, 59), gen(G_sampleID, 0)});
    f.insts[0].zones.push_back(Zone{gen(G_sampleModes, 1), range(G_keyRange, 60, 127), gen(G_sampleID, 0)});
    use(write(f));
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip);
    ASSERT_EQ(ip->samples, 3);
    // The end offset takes 2000 of the 4410 points away. A full-length zone sharing this data
    // would read past its end.
    EXPECT_EQ(ip->sample[0].data_length >> FRACTION_BITS, 2410);
    EXPECT_EQ(ip->sample[0].owns_data, 1);
    EXPECT_EQ(ip->sample[1].owns_data, 1) << "the short zone's data is not lent";
    // Only one of the two full-length zones owns the data, so it is freed once, although both
    // point to it.
    EXPECT_EQ(ip->sample[2].owns_data, 0);
    EXPECT_EQ(ip->sample[2].data, ip->sample[1].data);
    EXPECT_TRUE(capture::has(" * Cached"));
}

TEST_F(SoundFontTest, SignedModulationDepthsKeepTheirMagnitude) {
    Instrument *ip = one(tone(), {gen(G_vibLfoToPitch, -200), gen(G_freqVibLFO, 0), gen(G_modLfoToVolume, -60),
                                  gen(G_freqModLFO, 0)});
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->sample[0].vibrato_depth, 128);
    EXPECT_EQ(ip->sample[0].tremolo_depth, 64);
    // A frequency value of 0 cents means 8.176 Hz, not a stopped oscillator, so the rates have to
    // come out above zero.
    EXPECT_GT(ip->sample[0].vibrato_control_ratio, 0);
    EXPECT_GT(ip->sample[0].tremolo_phase_increment, 0);
}

// --- Damaged files ---------------------------------------------------------------------

TEST_F(SoundFontTest, BadIndicesAndNumbersAreSkippedWithAWarning) {
    // One good preset stands beside several broken ones, so the test also shows that an error in
    // one entry does not cost the font its other presets.
    Font f = simple(tone());
    f.presets.push_back(Preset{"bad inst", 1, 0, {{gen(G_instrument, 40)}}});
    f.insts.push_back(Inst{"bad sample", {{gen(G_sampleID, 99)}}});
    // Points to instrument 1, the one just added with the bad sample, so the error only shows one
    // level below the preset.
    f.presets.push_back(Preset{"uses bad sample", 2, 0, {{gen(G_instrument, 1)}}});
    f.presets.push_back(Preset{"high gen", 3, 0, {{gen(200, 5), gen(G_instrument, 0)}}});
    f.presets.push_back(Preset{"bank 300", 0, 300, {{gen(G_instrument, 0)}}});
    f.presets.push_back(Preset{"drum 200", 200, 128, {{gen(G_instrument, 0)}}});
    use(write(f));
    EXPECT_TRUE(get(0, 0, 0));
    EXPECT_FALSE(get(0, 0, 1));
    EXPECT_FALSE(get(0, 0, 2));
    EXPECT_TRUE(get(0, 0, 3)) << "the unknown generator alone is skipped";
    for (const char *w : {"instrument 40 out of range", "sample 99 out of range", "generator 200 out of range",
                          "bank 300, preset 0", "bank 128, preset 200"})
        EXPECT_TRUE(capture::has(w)) << w;
}

TEST_F(SoundFontTest, BagAndGeneratorIndicesPastTheListsAreSkipped) {
    Font f = simple(tone());
    // Point the first preset's bag index far past the bag list.
    f.damage_pdta = [](std::string &pdta) {
        // The terminal preset's bag index and the terminal instrument bag's
        // generator index point past their lists.
        pdta[pdta.find("phdr") + 8 + 38 + 24] = '\x50';
        // An ibag record is 4 bytes and follows an 8-byte chunk header, so this is the low byte of
        // the second record's generator index. 0x70 is the 112 in the warning, as 0x50 above is
        // the 80.
        pdta[pdta.find("ibag") + 8 + 4] = '\x70';
    };
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    // A header's zones end where the next header's begin, so a bad index in the terminal record
    // costs the record before it its zones.
    EXPECT_TRUE(info.presets[0].layers.empty());
    EXPECT_TRUE(info.instruments[0].layers.empty());
    EXPECT_TRUE(capture::has("bag index 80 out of range")) << capture::errors_and_warnings();
    EXPECT_TRUE(capture::has("generator index 112 out of range")) << capture::errors_and_warnings();
}

TEST_F(SoundFontTest, SampleHeadersOutsideTheDataDropTheZone) {
    // The cases are an end past the data, an end before the start, and a sample of no length.
    struct Case {
        int64_t start, end;
    } cases[] = {{0, 1000000}, {3000, 2000}, {2000, 2000}};
    for (auto &c : cases) {
        SampleDef s = tone();
        s.start_override = c.start;
        s.end_override = c.end;
        EXPECT_FALSE(one(s)) << c.start << ".." << c.end;
        free_soundfonts();
    }
    // An offset that moves the start before the data drops the zone too.
    EXPECT_FALSE(one(tone(), {gen(G_startAddrs, -10)}));
}

TEST_F(SoundFontTest, ShortReadFailsTheSample) {
    // Headers first, sample data cut short: the file bounds the data chunk,
    // so the zone is dropped at start-up.
    std::string bytes = build(simple(tone()));
    // The list type "pdta" follows 8 bytes of list header, and "smpl" follows 12 bytes of its
    // enclosing list, so these distances lead back to where each list starts.
    size_t smpl = bytes.find("smpl"), pdta = bytes.find("pdta") - 8;
    std::string sd = bytes.substr(smpl - 12, pdta - (smpl - 12));
    // Puts the headers before the sample list and then only half of that list, so the cut falls in
    // the sample data and leaves the headers whole.
    use(write_bytes(bytes.substr(0, smpl - 12) + bytes.substr(pdta) + sd.substr(0, sd.size() / 2)));
    EXPECT_FALSE(get(0, 0, 0));
    EXPECT_TRUE(capture::has("lies outside the sample data")) << capture::errors_and_warnings();
    free_soundfonts();
    // A file that shrinks after start-up gives a short read when loading.
    std::string path = write_bytes(bytes);
    use(path);
    // The font has already been read at this point. The 1000 bytes left are 500 of the 4410
    // points, so the failure appears only when the instrument is loaded.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(smpl + 8 + 1000)), 0);
    EXPECT_FALSE(get(0, 0, 0));
    EXPECT_TRUE(capture::has("can't read sample data")) << capture::errors_and_warnings();
}

TEST_F(SoundFontTest, RomCompressedAndRatelessSamplesAreNotPlayed) {
    struct Case {
        uint16_t type;
        uint32_t rate;
        const char *message;
    } cases[] = {{0x8001, 44100, "is ROM sample"}, {0x11, 44100, "is compressed"}, {1, 0, "no usable rate"}};
    for (auto &c : cases) {
        // Each case changes just the type and the rate of a sample that otherwise plays, so the
        // refusal comes from those fields.
        SampleDef s = tone();
        s.type = c.type;
        s.rate = c.rate;
        EXPECT_FALSE(one(s)) << c.message;
        EXPECT_TRUE(capture::has(c.message)) << c.message;
        free_soundfonts();
    }
}

TEST_F(SoundFontTest, ExtremeValuesSaturateInsteadOfWrapping) {
    SoundFontInfo info;
    // The loop shifts of 1 and 2 belong to version 1, so the version is needed to bring the
    // numbers to their limit.
    info.version = 1;
    info.samples.push_back(SampleHeader{});
    info.samples[0].loop_start = INT32_MAX;
    info.samples[0].loop_end = INT32_MAX - 1;
    correct_samples(&info);
    // INT32_MAX + 1 and INT32_MAX - 1 + 2 both overflow 32 bits, and both stay at INT32_MAX.
    EXPECT_EQ(info.samples[0].loop_start, INT32_MAX);
    EXPECT_EQ(info.samples[0].loop_end, INT32_MAX);
    Font f = simple(tone(), {gen(G_coarseTune, 32767), gen(G_scaleTuning, 32767), gen(G_fineTune, 32767)},
                    {gen(G_coarseTune, 32767), gen(G_scaleTuning, 32767)});
    use(write(f));
    Instrument *ip = get(0, 0, 0);
    ASSERT_TRUE(ip);
    // No exact pitch is expected from such tuning, only a root that has not wrapped to zero or
    // below.
    EXPECT_GT(ip->sample[0].root_freq, 0);
}

TEST_F(SoundFontTest, TruncatedAndOversizedChunksEndParsingCleanly) {
    std::string bytes = build(simple(tone()));
    // 12 bytes hold just the RIFF header and form type. Unlike empty input, that is accepted and
    // gives a font without contents.
    for (size_t cut : {size_t{12}, size_t{40}, bytes.size() / 2, bytes.size() - 30}) {
        SoundFontInfo info;
        EXPECT_EQ(parse(bytes.substr(0, cut), info), 0) << cut;
    }
    Font f = simple(tone());
    f.smpl_size_override = 0x7FFFFFF0;  // larger than the file
    SoundFontInfo info;
    EXPECT_EQ(parse(build(f), info), 0);
    EXPECT_LT(info.sample_data_size, 0x7FFFFFF0) << "bounded by the parent chunk";
    // A RIFF size past the end of the file: the file bounds the chunks.
    std::string big = build(f);
    // Bytes 4 to 7 are the little-endian RIFF size, set here to 0x7FFFFFFF.
    big[4] = big[5] = big[6] = '\xFF';
    big[7] = '\x7F';
    f.smpl_size_override = -1;
    std::string whole = build(f);
    whole[4] = whole[5] = whole[6] = '\xFF';
    whole[7] = '\x7F';
    std::string cut = whole.substr(0, whole.find("pdta") - 8);  // ends inside sdta
    SoundFontInfo c;
    EXPECT_EQ(parse(cut, c), 0);
    // The sum is compared with the bytes present, since neither the chunk's position nor its size
    // alone shows that it ends inside the file.
    EXPECT_LE(static_cast<size_t>(c.sample_data_pos) + c.sample_data_size, cut.size());
    // This copy has both the RIFF size and the sample chunk size set too large. The sample chunk
    // is limited to its own list, so the headers after it are still found and the preset loads.
    use(write_bytes(big));
    EXPECT_TRUE(get(0, 0, 0)) << capture::errors_and_warnings();
}

}  // namespace
