// The library's engine rendered into a capture output: pitch, level and
// length of a generated note, voice limits and stealing, pitch bend, and
// the fade of a dying voice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/temp_dir.h"
#include "lib_test_host.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"
#include "mcidriver/lib_playmidi.h"
#include "mcidriver/lib_tables.h"
#include "common/frequency.h"

namespace {
constexpr int RATE = 44100;

// The pitch the sine sample (441 Hz at 44.1 kHz) plays for a note of f Hz x
// 1000 when its root is given as root: the 12-bit increment is truncated.
double played(double f, double root = 441000) {
    double inc = std::floor(44100.0 * std::trunc(f) / (root * 44100) * 4096);
    return inc / 4096 * 441;
}

std::vector<double> left_of(const std::vector<int32_t> &frames, size_t from, size_t to) {
    std::vector<double> out;
    for (size_t i = from; i < to && 2 * i < frames.size(); i++) out.push_back(frames[2 * i]);
    return out;
}

double frequency(const std::vector<double> &x) { return crossing_frequency(x, 0, x.size(), RATE); }

double peak(const std::vector<double> &x) {
    double p = 0;
    for (double v : x) p = std::max(p, std::fabs(v));
    return p;
}

class EngineRender : public testing::Test {
  protected:
    TempDir dir;
    CaptureHost *host = nullptr;
    void SetUp() override {
        host = &install_capture_host(RATE);
        reset_engine_state();
    }
    void TearDown() override {
        reset_engine_state();
        restore_records();
    }
    void set_patch(int program, const PatchSample &s, bool drum = false) {
        std::string path = dir.file("p" + std::to_string(program) + (drum ? "d" : "") + ".pat", gus_patch({s}));
        ToneEntry &t = (drum ? drumset[0] : tonebank[0])->tone[program];
        free(t.name);
        t = ToneEntry{strdup(path.c_str()), nullptr, -1, -1, -1, -1, -1, -1};
    }
    int32_t play(const std::string &track, int32_t load_failures = 0, int32_t start = 0) {
        int32_t count = 0, samples = 0;
        MidiEvent *ev = read_song(smf(0, 1, 96, {track}), &count, &samples);
        EXPECT_NE(ev, nullptr);
        if (!ev) return -1;
        EXPECT_EQ(load_missing_instruments(), load_failures);
        int32_t rc = play_midi(ev, count, samples, start);
        free(ev);
        return rc;
    }
};

// At 96 ticks a quarter and 120 bpm, 192 ticks are a second: delta 0x81 0x40.
TEST_F(EngineRender, NotePitchLevelAndLength) {
    set_patch(0, sine_sample());
    EXPECT_EQ(play(bytes({0, 0xB0, 10, 64, 0, 0x90, 69, 127, 0x81, 0x40, 0x80, 69, 0})), LCMD_SONG_END);
    // One second of song and two of ring-out, the last partial block flushed.
    EXPECT_EQ(host->frames.size(), 2u * 3 * RATE);
    EXPECT_EQ(host->flushes, 1);
    auto held = left_of(host->frames, RATE / 10, RATE * 9 / 10);
    EXPECT_NEAR(frequency(held), played(440000), 0.01);
    // velocity x volume x expression x sample volume x 0.7 x 2^-21, times the
    // envelope's level 250 (table entry 125), in 12 gain bits.
    double amp = 127.0 * 90 * 127 * (32768.0 / 16384) * 0.7 / (1 << 21) * std::pow(2.0, 6.0 * (125 - 127) / 127);
    int32_t mix = static_cast<int32_t>(amp * 4096);
    EXPECT_NEAR(peak(held), 16384.0 * mix, 16384.0 * mix * 0.005);
    for (size_t i = RATE / 10; i < RATE / 2; i++) ASSERT_EQ(host->frames[2 * i], host->frames[2 * i + 1]) << i;
    // Released with instant rates: silent from a few control steps after.
    EXPECT_EQ(peak(left_of(host->frames, RATE + 200, 3 * RATE)), 0.0);
    EXPECT_EQ(lost_notes, 0);
    EXPECT_EQ(cut_notes, 0);
}

// A ping-pong patch with vibrato plays its attack before it loops: the
// render follows the sine from its first point, with no step larger than
// the sine's own (a jump into the loop would start at nine tenths of the
// peak).
TEST_F(EngineRender, PingPongVibratoKeepsItsAttack) {
    PatchSample s = sine_sample();
    s.modes = MODES_LOOPING | MODES_PINGPONG | MODES_SUSTAIN;  // no envelope: full gain from the start
    s.loop_start = 30;
    s.loop_end = 80;
    s.vibrato[0] = 0, s.vibrato[1] = 100, s.vibrato[2] = 30;  // sweep, rate, depth
    set_patch(0, s);
    play(bytes({0, 0x90, 69, 127, 0x81, 0x40, 0x80, 69, 0}));
    const auto left = left_of(host->frames, 0, RATE);
    const double top = peak(left);
    ASSERT_GT(top, 0);
    // The sine's period is 100 points, played near one point a frame; the
    // vibrato raises the pitch by far less than half.
    const double own_step = top * 2 * M_PI / 100 * 1.5;
    double prev = 0, worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < left.size(); i++) {
        if (std::fabs(left[i] - prev) > worst) worst = std::fabs(left[i] - prev), worst_at = i;
        prev = left[i];
    }
    EXPECT_LE(worst, own_step) << "a step at frame " << worst_at;
    // The attack: from silence up the sine's first quarter.
    EXPECT_EQ(left[0], 0);
    for (size_t i = 1; i < 20; i++) EXPECT_GT(left[i], left[i - 1]) << i;
}

TEST_F(EngineRender, ThirtyThreeHeldNotesLoseOne) {
    set_patch(0, sine_sample());
    std::string track;
    for (int n = 40; n < 73; n++) track += bytes({0, 0x90, n, 100});
    track += bytes({0x81, 0x40, 0xB0, 123, 0});
    play(track);
    EXPECT_EQ(lost_notes, 1);
    EXPECT_EQ(cut_notes, 0);
    for (const auto &c : host->notes) EXPECT_LT(c.index, LIB_VOICES);
}

TEST_F(EngineRender, QuietestReleasedVoiceIsStolen) {
    PatchSample s = sine_sample();
    s.env_rate[3] = 1;  // a slow release keeps released voices sounding
    set_patch(0, s);
    std::string track;
    for (int n = 40; n < 72; n++) track += bytes({0, 0x90, n, n == 50 ? 30 : (n == 60 ? 60 : 120)});
    track += bytes({1, 0x80, 50, 0, 0, 0x80, 60, 0, 1, 0x90, 80, 100, 0x81, 0x40, 0xB0, 120, 0});
    play(track);
    EXPECT_EQ(cut_notes, 1);
    EXPECT_EQ(lost_notes, 0);
    int freed_50 = -1, freed_60 = -1, started_80 = -1;
    for (size_t i = 0; i < host->notes.size(); i++) {
        const auto &c = host->notes[i];
        if (c.status == VOICE_FREE && c.note == 50 && freed_50 < 0) freed_50 = static_cast<int>(i);
        if (c.status == VOICE_FREE && c.note == 60 && freed_60 < 0) freed_60 = static_cast<int>(i);
        if (c.status == VOICE_ON && c.note == 80 && started_80 < 0) started_80 = static_cast<int>(i);
    }
    ASSERT_GE(freed_50, 0);
    ASSERT_GE(started_80, 0);
    EXPECT_LT(freed_50, started_80);
    EXPECT_TRUE(freed_60 < 0 || freed_60 > started_80);
}

struct BendCase {
    const char *name;
    int lsb, msb;
    double ratio;
};
void PrintTo(const BendCase &c, std::ostream *os) { *os << c.name; }

class EngineBend : public EngineRender, public testing::WithParamInterface<BendCase> {};

TEST_P(EngineBend, PitchFollowsBend) {
    set_patch(0, sine_sample());
    const BendCase &c = GetParam();
    play(bytes({0, 0xB0, 10, 64, 0, 0xE0, c.lsb, c.msb, 0, 0x90, 69, 127, 0x81, 0x40, 0x80, 69, 0}));
    double f = frequency(left_of(host->frames, RATE / 10, RATE * 9 / 10));
    EXPECT_NEAR(f, played(440000 * c.ratio), 0.01);
}

const BendCase bend_cases[] = {
    {"Centre", 0x00, 0x40, 1.0},
    // Sensitivity 2: the top of the wheel is 16382 steps, just under 2 semitones.
    {"Top", 0x7F, 0x7F, static_cast<double>(std::pow(2.0f, 255 / 3072.0f) * std::pow(2.0f, 1 / 12.0f))},
    {"Bottom", 0x00, 0x00, 1 / static_cast<double>(std::pow(2.0f, 2 / 12.0f))},
};
INSTANTIATE_TEST_SUITE_P(Extremes, EngineBend, testing::ValuesIn(bend_cases),
                         [](const testing::TestParamInfo<BendCase> &i) { return std::string(i.param.name); });

TEST_F(EngineRender, TopBendStaysBelowTwoSemitones) {
    EXPECT_LT(bend_factor(8191 * 2), std::pow(2.0, 2 / 12.0));
    EXPECT_GT(bend_factor(8191 * 2), std::pow(2.0, 1.99 / 12.0));
}

TEST_F(EngineRender, RepeatedNoteFadesOldVoice) {
    set_patch(0, sine_sample());
    play(bytes({0, 0x90, 69, 127, 0x60, 0x90, 69, 127, 0x60, 0x80, 69, 0}));
    bool died = false;
    for (const auto &c : host->notes) died |= c.status == VOICE_DIE && c.note == 69;
    EXPECT_TRUE(died);
    EXPECT_EQ(cut_notes + lost_notes, 0);
}

TEST_F(EngineRender, DrumNotePlaysPreResampledAtItsOwnNote) {
    set_patch(36, sine_sample(16384, false), true);
    play(bytes({0, 0x99, 36, 127}));
    Instrument *ip = drumset[0]->tone[36].instrument;
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample[0].sample_rate, 0);
    EXPECT_EQ(ip->sample[0].modes & (MODES_ENVELOPE | MODES_LOOPING), 0);
    // 1000 points at 441 Hz become that many at the note's 65.4 Hz.
    int32_t points = ip->sample[0].data_length >> 12;
    EXPECT_NEAR(points, 1000 * 441.0 / (freq_table[36] / 1000.0), 2);
    double f = frequency(left_of(host->frames, 0, points));
    EXPECT_NEAR(f, freq_table[36] / 1000.0, 0.2);
    EXPECT_EQ(peak(left_of(host->frames, points + 1, 2 * RATE)), 0.0);
}

TEST_F(EngineRender, ProgramChangeOnChannel16SelectsADrumSet) {
    drumset[1] = new_tone_bank();
    PatchSample kit1 = sine_sample(16384, false);
    std::string path = dir.file("kit1.pat", gus_patch({kit1}));
    drumset[1]->tone[40] = ToneEntry{strdup(path.c_str()), nullptr, -1, -1, -1, -1, -1, -1};
    play(bytes({0, 0xCF, 1, 0, 0x9F, 40, 127}));
    Instrument *ip = drumset[1]->tone[40].instrument;
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(drumset[0]->tone[40].instrument, nullptr);
    int32_t points = ip->sample[0].data_length >> 12;
    EXPECT_NEAR(frequency(left_of(host->frames, 0, points)), freq_table[40] / 1000.0, 0.2);
}

TEST_F(EngineRender, VibratoSwingsAroundTheNote) {
    PatchSample s = sine_sample();
    s.vibrato[0] = 0;   // no sweep
    s.vibrato[1] = 40;  // rate
    s.vibrato[2] = 60;  // depth
    set_patch(0, s);
    play(bytes({0, 0xB0, 10, 64, 0, 0x90, 69, 127, 0x83, 0x00, 0x80, 69, 0}));
    // Pitch in windows of 20 ms over a second.
    double lo = 1e9, hi = 0, sum = 0;
    int n = 0;
    for (size_t at = RATE / 10; at + RATE / 50 < RATE + RATE / 10; at += RATE / 50, n++) {
        double f = frequency(left_of(host->frames, at, at + RATE / 50));
        lo = std::min(lo, f);
        hi = std::max(hi, f);
        sum += f;
    }
    EXPECT_NEAR(sum / n, played(440000), 2.0);
    EXPECT_GT(hi - lo, 5.0);
    EXPECT_LT(hi - lo, 60.0);
}

TEST_F(EngineRender, MissingInstrumentIsSilent) {
    play(bytes({0, 0x90, 69, 127, 0x81, 0x40, 0x80, 69, 0}), 1);
    EXPECT_TRUE(has_message("No instrument mapped to tone bank 0, program 0 - this instrument will not be heard"));
    EXPECT_EQ(host->frames.size(), 2u * 3 * RATE);
    EXPECT_EQ(peak(left_of(host->frames, 0, 3 * RATE)), 0.0);
}

TEST_F(EngineRender, StartInTheMiddleAppliesEarlierChangesAndReplaysTheLastEvent) {
    set_patch(0, sine_sample());
    PatchSample octave = sine_sample();
    octave.root = 220500;  // the same data an octave up
    set_patch(1, octave);
    tonebank[0]->tone[1].instrument = MAGIC_LOAD_INSTRUMENT;
    // Program 1 at the start, a note, and a second note at half a second.
    play(bytes({0, 0xB0, 10, 64, 0, 0xC0, 1, 0, 0x90, 69, 127, 0x60, 0x80, 69, 0, 0, 0x90, 69, 127, 0x60, 0x80, 69, 0}),
         0, 30000);
    EXPECT_EQ(host->frames.size(), 2u * (44100 - 30000 + 2 * RATE));
    double f = frequency(left_of(host->frames, 1000, 14000));
    EXPECT_NEAR(f, played(440000, 220500), 0.01);
}

TEST_F(EngineRender, PatchOverTheMemoryLimitFailsItsLoadOnly) {
    PatchSample big = sine_sample();
    big.points.assign(LIB_MALLOC_LIMIT / 2 + 10, 1000);
    big.loop_end = static_cast<uint32_t>(big.points.size());
    set_patch(0, big);
    lib_memory_failed = false;
    play(bytes({0, 0x90, 69, 127, 0x81, 0x40, 0x80, 69, 0}), 1);
    EXPECT_TRUE(lib_memory_failed);
    EXPECT_TRUE(has_message("Strange, I feel like allocating"));
    EXPECT_TRUE(has_message("Couldn't load instrument"));
    EXPECT_EQ(tonebank[0]->tone[0].instrument, nullptr);
    EXPECT_EQ(host->frames.size(), 2u * 3 * RATE);
    EXPECT_EQ(peak(left_of(host->frames, 0, 3 * RATE)), 0.0);
    lib_memory_failed = false;
}

TEST_F(EngineRender, QuitFromTheInterfaceStopsAndPurges) {
    set_patch(0, sine_sample());
    host->commands = {LCMD_QUIT};
    EXPECT_EQ(play(bytes({0, 0x90, 69, 127, 0x83, 0x00, 0x80, 69, 0})), LCMD_QUIT);
    EXPECT_EQ(host->frames.size(), 2u * AUDIO_BUFFER_SIZE);
    EXPECT_EQ(host->purges, 1);
}
}  // namespace
