// SoundFont drum kits played through the engine: a zone sounds on every key
// of its range at that key's pitch, a key plays every zone that covers it
// (for its velocity), and a key of no zone stays silent.  Measured on the
// rendered audio.
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "engine_fixture.h"
#include "player/instruments/soundfont.h"
#include "player/sf2_writer.h"
#include "streams/url_file.h"

using namespace enginetest;

namespace {

constexpr double RATE = 44100;
const double SEMITONE = std::pow(2.0, 1 / 12.0);

// Two looped sines: 441 Hz (100 points) and 689.0625 Hz (64 points) at
// their root keys.
sf2::SampleDef looped_sine(int period) {
    sf2::SampleDef s;
    s.data = sf2::sine(period * 40, period);
    s.loop_start = static_cast<uint32_t>(period * 10);
    s.loop_end = static_cast<uint32_t>(period * 40);
    return s;
}

sf2::Zone drum_zone(int lo, int hi, int root, int sample, int vlo = 0, int vhi = 127) {
    return {sf2::range(sf2::G_keyRange, lo, hi), sf2::range(sf2::G_velRange, vlo, vhi),
            sf2::gen(sf2::G_overridingRootKey, root), sf2::gen(sf2::G_sampleModes, 1),
            sf2::gen(sf2::G_sampleID, sample)};
}

struct SoundFontDrums : EngineTest {
    TempDir tmp;
    void SetUp() override {
        reset_engine(static_cast<int32>(RATE));
        url_add_module(&URL_module_file);
        sf2::Font f;
        f.samples = {looped_sine(100), looped_sine(64)};
        // Zone A on 35-36 (root 35), zone B on 36-37 (root 37), and on key
        // 40 two velocity layers.
        f.insts.push_back(sf2::Inst{"kit", {drum_zone(35, 36, 35, 0), drum_zone(36, 37, 37, 1),
                                            drum_zone(40, 40, 40, 0, 0, 63), drum_zone(40, 40, 40, 1, 64, 127)}});
        f.presets.push_back(sf2::Preset{"Standard", 0, 128, {{sf2::gen(sf2::G_instrument, 0)}}});
        std::string path = tmp.path + "/kit.sf2";
        ASSERT_TRUE(sf2::write_file(path, sf2::build(f)));
        add_soundfont(const_cast<char *>(path.c_str()), -1, -1, -1, -1);
        init_load_soundfont();
    }
    void TearDown() override {
        release_kit();
        free_soundfonts();
        EngineTest::TearDown();
    }
    void release_kit() {
        for (auto &t : drumset[0]->tone) {
            if (t.instrument != INSTRUMENT_PENDING && t.instrument != INSTRUMENT_FAILED) free_instrument(t.instrument);
            t.instrument = nullptr;
        }
    }
    // The left channel of one drum note held for half a second, its
    // instrument loaded from the kit when the note asks for it.
    std::vector<double> play(int key, int velocity) {
        release_kit();
        reset_engine(static_cast<int32>(RATE));
        for (auto &t : drumset[0]->tone) t.instrument = INSTRUMENT_PENDING;
        Song s;
        s.on(0, 9, key, velocity);
        s.end(22050);
        render(s);
        return channel_of(0);
    }
};

struct DrumCase {
    int key, velocity;
    std::vector<double> sounding, silent;  // Hz
};

TEST_F(SoundFontDrums, EachKeyPlaysTheZonesThatCoverItAtItsOwnPitch) {
    const double a35 = 441, a36 = 441 * SEMITONE, b37 = RATE / 64, b36 = b37 / SEMITONE;
    const DrumCase cases[] = {
        {35, 100, {a35}, {a36, b36}},       // zone A at its root
        {36, 100, {a36, b36}, {a35, b37}},  // both zones, each a semitone from its root
        {37, 100, {b37}, {a36, b36}},       // zone B at its root
        {40, 40, {441}, {RATE / 64}},       // the soft layer only
        {40, 100, {RATE / 64}, {441}},      // the loud layer only
    };
    for (const DrumCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        std::vector<double> x = play(c.key, c.velocity);
        ASSERT_GT(peak(x, 2205, 20000), 300) << "the key sounds";
        double total = goertzel(x, 2205, 20000, 100, RATE);
        for (double hz : c.sounding) total = std::max(total, goertzel(x, 2205, 20000, hz, RATE));
        for (double hz : c.sounding) EXPECT_GT(goertzel(x, 2205, 20000, hz, RATE), total / 10) << hz << " Hz sounds";
        for (double hz : c.silent) EXPECT_LT(goertzel(x, 2205, 20000, hz, RATE), total / 100) << hz << " Hz is silent";
        if (c.sounding.size() == 1) {
            EXPECT_NEAR(crossing_frequency(x, 2205, 20000, RATE), c.sounding[0], c.sounding[0] * 0.002);
        }
    }
}

TEST_F(SoundFontDrums, KeyOfNoZoneStaysSilent) {
    for (int key : {34, 38}) {
        std::vector<double> x = play(key, 100);
        EXPECT_EQ(peak(x, 0, x.size()), 0) << key;
    }
}

}  // namespace
