// The GUS patch loader: header checks, the conversions from file data to
// samples, the slot's load parameters, the unit conversions and the
// defences against damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/gus_patch_writer.h"
#include "player/common/engine_options.h"
#include "player/instruments/instrument.h"
#include "player/message_capture.h"
#include "common/temp_dir.h"
#include "streams/url_file.h"

namespace {

// Builds small patches in memory, writes them to a temporary directory, runs them through the GUS
// loader and compares the resulting samples and messages with hand-worked values. load makes the
// whole trip for a patch that should load; tests of refusals, of the cache or of file names call
// load_gus_instrument themselves. Rate, control ratio and the envelope options are globals that
// the conversions read, so a test that changes them sets them before loading and puts them back.
// TearDown frees the instruments after each test.
struct Fixture : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    std::string dir_(const std::string &n) const { return tmp.path + "/" + n; }
    // Numbers the files so that no two in a test share a path; the loader caches by path and slot
    // parameters, and a reused name could return an earlier instrument.
    int serial = 0;
    void TearDown() override { free_instruments(0); }

    // Writes the patch under a fresh name and loads it with the parameters
    // of slot 0 of bank (NULL: none).
    Instrument *load(const gus::Patch &p, ToneBank *bank = nullptr, int drum = 0, int prog = 0) {
        std::string path = dir_(("p" + std::to_string(serial++)) + ".pat");
        EXPECT_TRUE(gus::write_file(path, gus::build(p)));
        Instrument *ip = load_gus_instrument(path.data(), bank, drum, prog, nullptr);
        // ADD_FAILURE records the failure but does not stop the test, so callers still check for
        // null before they use the result.
        if (!ip) ADD_FAILURE() << capture::errors_and_warnings();
        return ip;
    }
    // data_length is fixed point with FRACTION_BITS fraction bits; the shift leaves whole points,
    // and the guard points after them are not copied.
    std::vector<int16_t> points(const Sample &s) {
        return std::vector<int16_t>(s.data, s.data + (s.data_length >> FRACTION_BITS));
    }
};

// sample_count stays at -1, so build writes the true count of one into the header.
gus::Patch one_sample(const gus::PatchSample &s) {
    gus::Patch p;
    p.samples.push_back(s);
    return p;
}

// -1 stands for "not set" and differs from 0: a strip_envelope of 0 is an explicit request to keep
// the envelope. A merely zeroed slot would therefore not do as a neutral one.
ToneSlot unset_slot() {
    ToneSlot t{};
    t.note = t.pan = t.strip_loop = t.strip_envelope = t.strip_tail = -1;
    t.amp = -1;
    return t;
}

}  // namespace

TEST_F(Fixture, HeaderCases) {
    gus::PatchSample s;
    s.points({1000, -1000});
    struct Case {
        const char *what;
        gus::Patch patch;
        std::vector<uint8_t> bytes;  // used instead of the patch when not empty
        bool loads;
        std::string message;
    };
    gus::Patch v110 = one_sample(s), v100 = one_sample(s), mac = one_sample(s), two_inst = one_sample(s),
               two_layers = one_sample(s), none;
    v100.version100 = true;
    mac.macbinary = true;
    two_inst.instruments = 2;
    two_layers.layers = 2;
    none.sample_count = 0;
    std::vector<uint8_t> bad_magic = gus::build(v110);
    // Offset 8 is the first digit of the version, so the magic becomes GF1PATCH210.
    bad_magic[8] = '2';
    std::vector<uint8_t> bad_id = gus::build(v110);
    // The id starts at offset 12 and is nine characters long; this changes its last digit from 2
    // to 3.
    bad_id[20] = '3';
    std::vector<uint8_t> short_header = gus::build(v110);
    // One byte less than the 239-byte header.
    short_header.resize(238);
    // As long as the prefix that build writes, but with no patch header after it.
    std::vector<uint8_t> only_mac(128, 0);
    Case cases[] = {
        {"version 110", v110, {}, true, ""},
        {"version 100", v100, {}, true, ""},
        {"MacBinary prefix", mac, {}, true, ""},
        {"no samples", none, {}, true, ""},
        {"bad magic", {}, bad_magic, false, ": not an instrument"},
        {"bad id", {}, bad_id, false, ": not an instrument"},
        {"short header", {}, short_header, false, ": not an instrument"},
        {"prefix only", {}, only_mac, false, ": not an instrument"},
        {"two instruments", two_inst, {}, false, "Can't handle patches with 2 instruments"},
        {"two layers", two_layers, {}, false, "Can't handle instruments with 2 layers"},
    };
    for (auto &c : cases) {
        // Messages from an earlier case would otherwise satisfy this case's check.
        capture::messages().clear();
        std::string path = dir_(("h" + std::to_string(serial++)) + ".pat");
        ASSERT_TRUE(gus::write_file(path, c.bytes.empty() ? gus::build(c.patch) : c.bytes));
        Instrument *ip = load_gus_instrument(path.data(), nullptr, 0, 0, nullptr);
        EXPECT_EQ(ip != nullptr, c.loads) << c.what;
        if (ip) {
            EXPECT_EQ(ip->type, INSTRUMENT_GUS);
            // The factor is 1 for the default count of -1, so a normal patch expects 1 sample; a
            // forced count of 0 makes the product 0.
            EXPECT_EQ(ip->samples, static_cast<int>(c.patch.samples.size()) * (c.patch.sample_count != 0)) << c.what;
        } else {
            EXPECT_TRUE(capture::has(c.message)) << c.what << "\n" << capture::errors_and_warnings();
        }
    }
}

TEST_F(Fixture, DataConversions) {
    using namespace gus;
    // Takes file bytes as they are instead of going through points(), so the expected values do
    // not depend on the writer's own encoding.
    auto bytes = [](std::vector<uint8_t> b) {
        PatchSample s;
        s.data = b;
        return s;
    };
    // An 8-bit value becomes the high byte of a 16-bit point. Unsigned 0xFF turns into 0x7F,
    // giving 0x7F00 or 32512; signed 0x7F gives the same 32512, and signed 0xFF gives 0xFF00 or
    // -256.
    struct Case {
        const char *what;
        PatchSample s;
        std::vector<int16_t> pts;
        int32_t loop_start, loop_end;  // in 1/4096 points
        uint8_t modes_set, modes_clear;
    } cases[] = {
        {"8-bit unsigned", [&] { auto s = bytes({0x80, 0x00, 0xFF, 0x7F}); s.modes = MUNSIGNED; return s; }(),
         {0, -32768, 32512, -256}, 0, 0, 0, 0},
        {"8-bit signed", [&] { auto s = bytes({0x80, 0x00, 0xFF, 0x7F}); s.modes = 0; return s; }(),
         {-32768, 0, -256, 32512}, 0, 0, 0, 0},
        {"16-bit unsigned", [&] { auto s = bytes({0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF}); s.modes = M16 | MUNSIGNED; return s; }(),
         {0, -32768, 32767}, 0, 0, 0, 0},
        {"16-bit signed", [&] { auto s = bytes({0x34, 0x12, 0x00, 0x80}); s.modes = M16; return s; }(),
         {0x1234, -32768}, 0, 0, 0, 0},
        {"8-bit loop doubles", [&] {
             // 256 is 0x0100, which survives the cut to its high byte. With one byte a point, the
             // loop bytes 10 and 30 are also points 10 and 30.
             PatchSample s; s.modes = MLOOP; s.points(std::vector<int16_t>(40, 256));
             s.loop_start = 10; s.loop_end = 30; return s; }(),
         std::vector<int16_t>(40, 256), 10 << 12, 30 << 12, MLOOP | MSUSTAIN, 0},
        {"16-bit loop in bytes", [&] {
             // Loop positions are bytes in the file, two to a point here, so 20 and 60 become
             // points 10 and 30.
             PatchSample s; s.modes = M16 | MLOOP; s.points(std::vector<int16_t>(40, 256));
             s.loop_start = 20; s.loop_end = 60; return s; }(),
         std::vector<int16_t>(40, 256), 10 << 12, 30 << 12, MLOOP | MSUSTAIN, 0},
        {"loop fractions", [&] {
             // In 0x53 the low nibble 3 belongs to the start and the high nibble 5 to the end. A
             // nibble counts sixteenths of a point, or 256 of the 4096 units, so the loop starts
             // at 10 3/16.
             PatchSample s; s.modes = M16 | MLOOP; s.points(std::vector<int16_t>(40, 256));
             s.loop_start = 20; s.loop_end = 60; s.fractions = 0x53; return s; }(),
         std::vector<int16_t>(40, 256), (10 << 12) + 3 * 256, (30 << 12) + 5 * 256, MLOOP, 0},
    };
    for (auto &c : cases) {
        Instrument *ip = load(one_sample(c.s));
        ASSERT_NE(ip, nullptr) << c.what;
        const Sample &sp = ip->sample[0];
        EXPECT_EQ(points(sp), c.pts) << c.what;
        EXPECT_EQ(sp.loop_start, c.loop_start) << c.what;
        EXPECT_EQ(sp.loop_end, c.loop_end) << c.what;
        EXPECT_EQ(sp.modes & c.modes_set, c.modes_set) << c.what;
        EXPECT_EQ(sp.modes & SMODE_REVERSE, 0) << c.what;
        EXPECT_EQ(sp.owns_data, 1);
        EXPECT_EQ(sp.low_velocity, 0);
        EXPECT_EQ(sp.high_velocity, 127);
        // The guard points lie past data_length but inside the allocation, and must read as
        // silence.
        for (int g = 0; g < SAMPLE_GUARD_POINTS; g++) EXPECT_EQ(sp.data[c.pts.size() + g], 0) << c.what;
    }
}

TEST_F(Fixture, ReversedSampleSwapsPointsAndLoop) {
    gus::PatchSample s;
    s.modes = gus::M16 | gus::MREVERSE;
    std::vector<int16_t> pts(500);
    // Each point holds its own index, so after the reversal point i must read 499 - i; point 250
    // gives 249.
    for (int i = 0; i < 500; i++) pts[i] = static_cast<int16_t>(i);
    s.points(pts);
    s.loop_start = 100;
    s.loop_end = 200;
    Instrument *ip = load(one_sample(s));
    ASSERT_NE(ip, nullptr);
    const Sample &sp = ip->sample[0];
    EXPECT_EQ(sp.data[0], 499);
    EXPECT_EQ(sp.data[499], 0);
    EXPECT_EQ(sp.data[250], 249);
    // Bytes 100..200 of 1000 become 800..900: points 400..450.
    EXPECT_EQ(sp.loop_start, 400 << 12);
    EXPECT_EQ(sp.loop_end, 450 << 12);
    EXPECT_EQ(sp.modes & SMODE_REVERSE, 0);
    // The file sets only the 16-bit and reverse bits, so the looping flag here comes from the
    // loader.
    EXPECT_NE(sp.modes & SMODE_LOOPING, 0);
    EXPECT_TRUE(capture::has("Reverse loop in "));
}

TEST_F(Fixture, PanningVolumeAndNoteFromFileAndSlot) {
    gus::PatchSample s;
    s.panning = 7;
    // With no slot the volume brings the peak to full scale: the largest magnitude is 16384, and
    // 32768 / 16384 is 2.0.
    s.points({16384, -8192, 100});
    Instrument *ip = load(one_sample(s));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].panning, 60);  // 7 * 8 + 4
    EXPECT_DOUBLE_EQ(ip->sample[0].volume, 2.0);
    EXPECT_EQ(ip->sample[0].note_to_use, 0);

    ToneBank bank{};
    bank.tone[3] = unset_slot();
    bank.tone[3].pan = 127;
    // A set amp is a percentage and replaces the peak-based volume, so 120 gives 1.2 and not 2.4.
    bank.tone[3].amp = 120;
    bank.tone[3].note = 40;
    // Program 3 picks bank.tone[3], the one slot filled in above.
    ip = load(one_sample(s), &bank, 0, 3);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].panning, 127);
    EXPECT_DOUBLE_EQ(ip->sample[0].volume, 1.2);
    EXPECT_EQ(ip->sample[0].note_to_use, 40);

    gus::PatchSample silent;
    // All-zero data has no peak to divide by, so the volume falls back to 1.0.
    silent.points({0, 0, 0, 0});
    ip = load(one_sample(silent));
    ASSERT_NE(ip, nullptr);
    EXPECT_DOUBLE_EQ(ip->sample[0].volume, 1.0);
}

TEST_F(Fixture, StripAndEnvelopeRules) {
    using namespace gus;
    const uint8_t q[6] = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
    struct Case {
        const char *what;
        uint8_t modes;
        // -1 leaves the choice to the loader, 0 keeps the feature and 1 strips it. The last case
        // shows the difference: with both at 0, sustain and envelope stay although there is no
        // loop and the envelope is odd, which would drop them if unset.
        int strip_loop, strip_env, strip_tail;
        bool weird_rates, weird_offset;
        uint8_t expect;  // modes after loading, 16-bit flag aside
    } cases[] = {
        {"loop keeps sustain and envelope", MLOOP | MENVELOPE, -1, -1, -1, false, false, MLOOP | MSUSTAIN | MENVELOPE},
        {"no loop drops sustain and envelope", MSUSTAIN | MENVELOPE, -1, -1, -1, false, false, 0},
        {"weird rates", MLOOP | MENVELOPE, -1, -1, -1, true, false, MLOOP | MSUSTAIN},
        {"weird offset", MLOOP | MENVELOPE, -1, -1, -1, false, true, MLOOP | MSUSTAIN},
        {"ping-pong without sustain flag gets it", MLOOP | MPINGPONG | MENVELOPE, -1, -1, -1, false, false,
         MLOOP | MPINGPONG | MSUSTAIN | MENVELOPE},
        {"strip loop", MLOOP | MPINGPONG | MENVELOPE, 1, 0, -1, false, false, MENVELOPE},
        {"strip envelope", MLOOP | MENVELOPE, 0, 1, -1, false, false, MLOOP | MSUSTAIN},
        {"keep envelope changes nothing", MSUSTAIN | MENVELOPE, 0, 0, -1, true, true, MSUSTAIN | MENVELOPE},
    };
    for (auto &c : cases) {
        PatchSample s;
        s.modes = static_cast<uint8_t>(M16 | c.modes);
        s.points(std::vector<int16_t>(100, 1000));
        // Bytes 40 and 120 are points 20 and 60 of 100, well inside the data, so clamping plays no
        // part in these cases.
        s.loop_start = 40;
        s.loop_end = 120;
        // Six equal rates of 0x3F make the loader drop the envelope; the default of six times 62
        // does not.
        if (c.weird_rates) memcpy(s.env_rate, q, 6);
        // The default envelope ends at offset 0; this one stops at 100 and is dropped as well.
        if (c.weird_offset) s.env_offset[5] = 100;
        ToneBank bank{};
        // The zeros of ToneBank{} would count as explicit settings, so the slot is unset first and
        // then given the case's values.
        bank.tone[0] = unset_slot();
        bank.tone[0].strip_loop = static_cast<int8>(c.strip_loop);
        bank.tone[0].strip_envelope = static_cast<int8>(c.strip_env);
        Instrument *ip = load(one_sample(s), &bank);
        ASSERT_NE(ip, nullptr) << c.what;
        // The expected values use the file's mode bits, so this comparison needs the SMODE_ flags
        // to have the same bit values.
        EXPECT_EQ(ip->sample[0].modes & ~SMODE_16BIT, c.expect) << c.what;
    }
}

TEST_F(Fixture, StripTailCutsAtLoopEnd) {
    gus::PatchSample s;
    s.modes = gus::M16 | gus::MLOOP;
    s.points(std::vector<int16_t>(100, 1000));
    s.loop_start = 40;
    s.loop_end = 120;
    ToneBank bank{};
    bank.tone[0] = unset_slot();
    bank.tone[0].strip_tail = 1;
    Instrument *ip = load(one_sample(s), &bank);
    ASSERT_NE(ip, nullptr);
    // The loop ends at byte 120, which is point 60, so the last 40 of the 100 points are gone.
    EXPECT_EQ(ip->sample[0].data_length, 60 << 12);
    EXPECT_EQ(ip->sample[0].loop_end, 60 << 12);
}

TEST_F(Fixture, DrumSlotWithoutSettingsPlaysOwnNoteStripped) {
    gus::PatchSample s;
    s.modes = gus::M16 | gus::MLOOP | gus::MENVELOPE;
    s.points(std::vector<int16_t>(100, 1000));
    s.loop_start = 40;
    s.loop_end = 120;
    ToneBank bank{};
    bank.tone[36] = unset_slot();
    // The drum argument alone changes the outcome: a melodic slot with the same modes and nothing
    // set keeps its loop and envelope. An unset note becomes the slot's own number, 36.
    Instrument *ip = load(one_sample(s), &bank, 1, 36);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].note_to_use, 36);
    EXPECT_EQ(ip->sample[0].modes & (SMODE_LOOPING | SMODE_SUSTAIN | SMODE_ENVELOPE), 0);
}

TEST_F(Fixture, EnvelopeAndLfoConversions) {
    // The columns can be checked against each other. Rates 63 and 127 share their low six bits and
    // differ in the top two, which makes the second an eighth of the first: 726663168 / 8 is
    // 90832896. The fast columns are twice the normal ones.
    struct Case {
        int32 rate, ratio;
        int32 env63, env127, env202, env1, env63_fast;
        int32 trem_sweep10, trem_sweep255, trem_rate100, vib_rate100, vib_rate255, vib_sweep10;
        int32 calc_255_100, calc_255_1, calc_100_1000, calc_255_100_fast;
    } cases[] = {
        {44100, 44, 726663168, 90832896, 225280, 11534336, 1453326336, 248, 9, 86, 261, 102, 1473, 10671222,
         177853707, 418479, 21342444},
        {32000, 10, 227594240, 28446720, 66560, 3609600, 455188480, 77, 3, 26, 190, 74, 1478, 3342336, 55705600,
         131072, 6684672},
    };
    for (auto &c : cases) {
        // The conversions read both globals, so they are set before the first call and stay in
        // force for the load further down.
        play_mode = &capture::play_mode_at(c.rate);
        control_ratio = c.ratio;
        EXPECT_EQ(convert_envelope_rate(63), c.env63);
        EXPECT_EQ(convert_envelope_rate(127), c.env127);
        EXPECT_EQ(convert_envelope_rate(202), c.env202);
        EXPECT_EQ(convert_envelope_rate(1), c.env1);
        EXPECT_EQ(convert_tremolo_sweep(0), 0);
        EXPECT_EQ(convert_tremolo_sweep(10), c.trem_sweep10);
        EXPECT_EQ(convert_tremolo_sweep(255), c.trem_sweep255);
        EXPECT_EQ(convert_tremolo_rate(100), c.trem_rate100);
        EXPECT_EQ(convert_vibrato_rate(100), c.vib_rate100);
        EXPECT_EQ(convert_vibrato_rate(255), c.vib_rate255);
        EXPECT_EQ(convert_vibrato_sweep(0, c.vib_rate100), 0);
        // The sweep conversion also takes the converted vibrato rate, not the raw byte 100.
        EXPECT_EQ(convert_vibrato_sweep(10, c.vib_rate100), c.vib_sweep10);
        EXPECT_EQ(calc_rate(255, 100), c.calc_255_100);
        EXPECT_EQ(calc_rate(0, 100), c.calc_255_100);  // 0 counts as 255
        EXPECT_EQ(calc_rate(255, 1), c.calc_255_1);    // below 6 ms counts as 6
        // The rate grows with the level and shrinks with the time: 10671222 * 100 / 255 / 10 is
        // 418479.
        EXPECT_EQ(calc_rate(100, 1000), c.calc_100_1000);
        EXPECT_EQ(convert_envelope_offset(255), 255 << 22);
        EXPECT_EQ(to_offset(5), 5 << 22);
        fast_decay = 1;
        EXPECT_EQ(convert_envelope_rate(63), c.env63_fast);
        EXPECT_EQ(calc_rate(255, 100), c.calc_255_100_fast);
        // Has to be cleared before the load below, or the sample's envelope rates would come out
        // doubled and miss env202.
        fast_decay = 0;

        // The loaded sample carries the same conversions.
        gus::PatchSample s;
        s.points({1000, 2000});
        s.env_rate[0] = 202;
        s.env_offset[2] = 200;
        s.tremolo_sweep = 10, s.tremolo_rate = 100, s.tremolo_depth = 30;
        s.vibrato_sweep = 10, s.vibrato_rate = 100, s.vibrato_depth = 20;
        Instrument *ip = load(one_sample(s));
        ASSERT_NE(ip, nullptr);
        const Sample &sp = ip->sample[0];
        EXPECT_EQ(sp.envelope_rate[0], c.env202);
        // Only entry 0 was changed, so entry 1 still has the writer's default of 62.
        EXPECT_EQ(sp.envelope_rate[1], convert_envelope_rate(62));
        EXPECT_EQ(sp.envelope_offset[2], 200 << 22);
        EXPECT_EQ(sp.tremolo_sweep_increment, c.trem_sweep10);
        EXPECT_EQ(sp.tremolo_phase_increment, c.trem_rate100);
        EXPECT_EQ(sp.tremolo_depth, 30);
        EXPECT_EQ(sp.vibrato_control_ratio, c.vib_rate100);
        EXPECT_EQ(sp.vibrato_sweep_increment, c.vib_sweep10);
        EXPECT_EQ(sp.vibrato_depth, 20);
        EXPECT_EQ(sp.sample_rate, 44100);
        EXPECT_EQ(sp.root_freq, 261626);
        // The sample's values hold for this rate and ratio only, so it is freed before the next
        // case changes them.
        free_instruments(0);
    }
    // A rate so low that the format's formula would overflow saturates.
    play_mode = &capture::play_mode_at(8000);
    // Scaled from the first row, 726663168 * 44100 / 8000 * 255 / 44 is about 23 billion, far
    // above INT32_MAX.
    control_ratio = 255;
    EXPECT_EQ(convert_envelope_rate(63), INT32_MAX);
    // Globals outlive the test, so the ratio and the play mode are put back for those that follow.
    control_ratio = 0;
    play_mode = &capture::play_mode_at(44100);
}

TEST_F(Fixture, TremoloAndVibratoNeedRateAndDepth) {
    gus::PatchSample s;
    s.points({1000, 2000});
    // Tremolo has a rate but no depth, and vibrato has a depth but no rate; either gap must switch
    // the whole effect off.
    s.tremolo_sweep = 10, s.tremolo_rate = 100, s.tremolo_depth = 0;
    s.vibrato_sweep = 10, s.vibrato_rate = 0, s.vibrato_depth = 20;
    Instrument *ip = load(one_sample(s));
    ASSERT_NE(ip, nullptr);
    const Sample &sp = ip->sample[0];
    EXPECT_EQ(sp.tremolo_phase_increment, 0);
    EXPECT_EQ(sp.tremolo_sweep_increment, 0);
    EXPECT_EQ(sp.vibrato_control_ratio, 0);
    // The depth of 20 from the file is cleared too, not just the rate.
    EXPECT_EQ(sp.vibrato_depth, 0);
}

TEST_F(Fixture, ModifyReleaseReplacesLastStages) {
    modify_release = 300;
    gus::PatchSample s;
    s.points({1000, 2000});
    Instrument *ip = load(one_sample(s));
    // Cleared before the assertion, since a failing ASSERT_NE returns at once and would leave the
    // option on for later tests.
    modify_release = 0;
    ASSERT_NE(ip, nullptr);
    const Sample &sp = ip->sample[0];
    // Stage 3 now falls to level 5 in 300 ms, and stages 4 and 5 go to level 4. The offsets from
    // the file, 10, 5 and 0, are no longer used.
    EXPECT_EQ(sp.envelope_offset[3], 5 << 22);
    EXPECT_EQ(sp.envelope_rate[3], calc_rate(255, 300));
    EXPECT_EQ(sp.envelope_offset[4], 4 << 22);
    EXPECT_EQ(sp.envelope_offset[5], 4 << 22);
    EXPECT_EQ(sp.envelope_rate[4], 200 << 22);
    EXPECT_EQ(sp.envelope_rate[5], 200 << 22);
}

TEST_F(Fixture, SamplesGetDistinctSerials) {
    gus::PatchSample s;
    s.points({1, 2});
    gus::Patch p;
    // Three copies of one sample, so the differing serials can come only from the loader. They
    // must be nonzero and rise in sample order.
    p.samples = {s, s, s};
    Instrument *ip = load(p);
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(ip->samples, 3);
    EXPECT_NE(ip->sample[0].serial, 0u);
    EXPECT_LT(ip->sample[0].serial, ip->sample[1].serial);
    EXPECT_LT(ip->sample[1].serial, ip->sample[2].serial);
}

TEST_F(Fixture, DamagedFilesAreRefused) {
    struct Case {
        const char *what;
        gus::Patch p;
        std::string message;
    };
    gus::PatchSample good;
    good.points({1, 2, 3, 4});
    gus::PatchSample longer = good;
    // The header claims 100 bytes while the four points take 8, which gives the "8 < 100" in the
    // message.
    longer.length_override = 100;
    gus::PatchSample negative = good;
    // put32 stores the low four bytes, and as a signed 32-bit number they read as -2147483648.
    negative.length_override = 0x80000000LL;
    gus::PatchSample no_rate = good;
    no_rate.rate = 0;
    gus::PatchSample no_root = good;
    no_root.root_freq = 0;
    gus::PatchSample neg_root = good;
    neg_root.root_freq = -5;
    gus::Patch missing_second;
    missing_second.samples = {good};
    // The first sample is sound; the loader runs out of file at the second and must give up the
    // whole instrument.
    missing_second.sample_count = 2;
    Case cases[] = {
        {"data shorter than claimed", one_sample(longer), "Too small this patch length: 8 < 100"},
        {"negative length", one_sample(negative), "Error reading sample 0"},
        {"rate 0", one_sample(no_rate), "Error reading sample 0"},
        {"root 0", one_sample(no_root), "Error reading sample 0"},
        {"negative root", one_sample(neg_root), "Error reading sample 0"},
        {"second sample missing", missing_second, "Error reading sample 1"},
    };
    for (auto &c : cases) {
        capture::messages().clear();
        std::string path = dir_(("bad" + std::to_string(serial++)) + ".pat");
        ASSERT_TRUE(gus::write_file(path, gus::build(c.p)));
        EXPECT_EQ(load_gus_instrument(path.data(), nullptr, 0, 0, nullptr), nullptr) << c.what;
        EXPECT_TRUE(capture::has(c.message)) << c.what << "\n" << capture::errors_and_warnings();
        EXPECT_TRUE(capture::has("Error reading sample")) << c.what;
        // Nothing was cached: the same name loads once the file is good.
        ASSERT_TRUE(gus::write_file(path, gus::build(one_sample(good))));
        EXPECT_NE(load_gus_instrument(path.data(), nullptr, 0, 0, nullptr), nullptr) << c.what;
    }
}

TEST_F(Fixture, LoopPointsAreClampedIntoTheData) {
    using namespace gus;
    // There are 50 points, so 16-bit data ends at byte 100 and 8-bit data at byte 50. For "start
    // after end" the end is point 20, the start at point 40 is pulled back to it, and the empty
    // loop is switched off. For "fraction past the end" the end of 50 15/16 is cut to 50.
    struct Case {
        const char *what;
        uint8_t modes;
        int32_t ls, le;
        uint8_t fractions;
        int32_t want_ls, want_le;
        bool loops;
    } cases[] = {
        {"end past data", M16 | MLOOP, 20, 1000, 0, 10 << 12, 50 << 12, true},
        {"negative start", M16 | MLOOP, -40, 60, 0, 0, 30 << 12, true},
        {"start after end", M16 | MLOOP, 80, 40, 0, 20 << 12, 20 << 12, false},
        {"empty loop dropped", M16 | MLOOP, 40, 40, 0, 20 << 12, 20 << 12, false},
        {"fraction past the end", M16 | MLOOP, 20, 100, 0xF0, 10 << 12, 50 << 12, true},
        {"reversed, both past data", M16 | MREVERSE, 500, 900, 0, 0, 0, false},
        {"8-bit end past data", MLOOP, 10, 100, 0, 10 << 12, 50 << 12, true},
    };
    for (auto &c : cases) {
        PatchSample s;
        s.modes = c.modes;
        s.points(std::vector<int16_t>(50, 500));
        s.loop_start = c.ls;
        s.loop_end = c.le;
        s.fractions = c.fractions;
        Instrument *ip = load(one_sample(s));
        ASSERT_NE(ip, nullptr) << c.what;
        const Sample &sp = ip->sample[0];
        EXPECT_EQ(sp.loop_start, c.want_ls) << c.what;
        EXPECT_EQ(sp.loop_end, c.want_le) << c.what;
        EXPECT_EQ((sp.modes & SMODE_LOOPING) != 0, c.loops) << c.what;
        // Holds for looping and non-looping samples alike: the loop end never passes the data.
        EXPECT_LE(sp.loop_end, sp.data_length) << c.what;
    }
}

TEST_F(Fixture, OverlongSampleIsTruncatedWithWarning) {
    gus::PatchSample s;
    s.modes = gus::M16 | gus::MLOOP;
    // Lengths carry 12 fraction bits in an int32. 524287 << 12 still fits, while 524288 << 12
    // would be 2 to the 31st, so a sample of 600000 points has to be cut.
    s.points(std::vector<int16_t>(600000, 7));
    s.loop_start = 0;
    s.loop_end = 1200000;
    Instrument *ip = load(one_sample(s));
    ASSERT_NE(ip, nullptr);
    const Sample &sp = ip->sample[0];
    EXPECT_EQ(sp.data_length, 524287 << 12);
    // Byte 1200000 is point 600000, so the loop end must come down together with the length.
    EXPECT_EQ(sp.loop_end, 524287 << 12);
    EXPECT_EQ(sp.data[524286], 7);
    // The file has a 7 at this position; it reads 0 because the point now belongs to the guard
    // area.
    EXPECT_EQ(sp.data[524287], 0);
    EXPECT_TRUE(capture::has("is too long"));
}

TEST_F(Fixture, CacheLoadsOnceForEqualParameters) {
    gus::PatchSample s;
    s.points({1000, 2000});
    std::string path = dir_("cached.pat");
    ASSERT_TRUE(gus::write_file(path, gus::build(one_sample(s))));
    ToneBank bank{};
    // Slots 0 and 1 must be equal in each setting, since the test expects programs with equal
    // settings to share one instrument.
    for (auto &t : bank.tone) t = unset_slot();
    Instrument *a = load_gus_instrument(path.data(), &bank, 0, 0, nullptr);
    ASSERT_NE(a, nullptr);
    std::remove(path.c_str());  // a second load can only come from the cache
    EXPECT_EQ(load_gus_instrument(path.data(), &bank, 0, 1, nullptr), a);
    EXPECT_TRUE(capture::has(" * Cached"));
    // The file is needed again because each changed setting below should miss the cache and really
    // load.
    ASSERT_TRUE(gus::write_file(path, gus::build(one_sample(s))));
    struct Change {
        const char *what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*apply)(ToneSlot &);
    } changes[] = {
        {"pan", [](ToneSlot &t) { t.pan = 10; }},
        {"amp", [](ToneSlot &t) { t.amp = 50; }},
        {"note", [](ToneSlot &t) { t.note = 60; }},
        {"strip loop", [](ToneSlot &t) { t.strip_loop = 1; }},
        {"strip envelope", [](ToneSlot &t) { t.strip_envelope = 0; }},
        {"strip tail", [](ToneSlot &t) { t.strip_tail = 1; }},
    };
    std::vector<Instrument *> seen{a};
    // Each change uses a pair of slots, the changed one and its copy: 2 and 3 for the pan, up to
    // 12 and 13 for the tail.
    int prog = 2;
    for (auto &c : changes) {
        c.apply(bank.tone[prog]);
        Instrument *b = load_gus_instrument(path.data(), &bank, 0, prog, nullptr);
        ASSERT_NE(b, nullptr) << c.what;
        // Compared with all earlier instruments, not just the first, so that two different
        // settings cannot share an entry either.
        for (Instrument *o : seen) EXPECT_NE(b, o) << c.what;
        seen.push_back(b);
        // The same changed parameters hit the cache again.
        bank.tone[prog + 1] = bank.tone[prog];
        // The file is still there, so only the equal pointer shows that nothing was loaded again.
        EXPECT_EQ(load_gus_instrument(path.data(), &bank, 0, prog + 1, nullptr), b) << c.what;
        prog += 2;
    }
    // A drum slot without settings differs from a melodic one.
    EXPECT_NE(load_gus_instrument(path.data(), &bank, 1, 0, nullptr), a);
}

TEST_F(Fixture, ExtensionsAreTriedInOrder) {
    gus::PatchSample one, two;
    one.points({1, 1});
    // Two points against three: the length tells which file was opened.
    two.points({2, 2, 2});
    ASSERT_TRUE(gus::write_file(dir_("piano.pat"), gus::build(one_sample(one))));
    ASSERT_TRUE(gus::write_file(dir_("piano.shn"), gus::build(one_sample(two))));
    std::string name = dir_("piano");
    Instrument *ip = load_gus_instrument(name.data(), nullptr, 0, 0, nullptr);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].data_length, 2 << 12);  // ".pat" before ".shn"

    // A name that already ends in ".pat" is not tried with ".pat" again.
    ASSERT_TRUE(gus::write_file(dir_("drum.pat.pat"), gus::build(one_sample(one))));
    // Only drum.pat.pat exists, so adding the extension once more would find it and the expected
    // failure would not happen.
    name = dir_("drum.pat");
    EXPECT_EQ(load_gus_instrument(name.data(), nullptr, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(capture::has("can't be found."));

    // The failure above left a "can't be found." message, which must not be mistaken for the one
    // expected here.
    capture::messages().clear();
    name = dir_("nothing");
    EXPECT_EQ(load_gus_instrument(name.data(), nullptr, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(capture::has("Instrument `" + name + "' can't be found."));
    // A null name is refused with a null result rather than dereferenced.
    EXPECT_EQ(load_gus_instrument(nullptr, nullptr, 0, 0, nullptr), nullptr);
}
