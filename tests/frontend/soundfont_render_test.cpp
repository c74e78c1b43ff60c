// SoundFonts from the configuration language and through the real program:
// the `soundfont` and `font` lines, font slots, and renders with the
// TimGM6mb bank measured for pitch, with the real songs rendering cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "frontend/config_reader.h"
#include "player/instruments/soundfont.h"
#include "player/sf2_writer.h"
#include "player/smf_builder.h"
#include "run_program.h"
#include "streams/url_file.h"
#include "test_messages.h"

namespace {

const std::string testdata = LARKSPIN_TESTDATA;
const std::string timgm = testdata + "/sf2/TimGM6mb.sf2";

// TearDown runs before the destructor, so the fonts are released first and the instruments in
// loaded afterwards. A test that gets an instrument without get() has to add it to loaded itself.
struct ConfigLines : ::testing::Test {
    MessageCapture cap;
    TempDir tmp;
    std::string font;
    PlayMode *saved = play_mode;
    void SetUp() override {
        url_add_module(&URL_module_file);
        sf2::SampleDef s;
        s.data = sf2::sine(2000, 100);
        s.loop_start = 500;
        s.loop_end = 1500;
        // The generator is in cents, so 1200 moves the filter by an octave. It gives the
        // instrument a filter for the cutoff=1 test to find reported.
        sf2::Font f = sf2::simple(s, {sf2::gen(sf2::G_modEnvToFilterFc, 1200)});
        // Preset 5 of bank 0 reuses instrument 0, so the tests have a second preset to exclude or
        // to name in a slot.
        f.presets.push_back(sf2::Preset{"five", 5, 0, {{sf2::gen(sf2::G_instrument, 0)}}});
        font = tmp.path + "/t.sf2";
        ASSERT_TRUE(sf2::write_file(font, sf2::build(f)));
    }
    void TearDown() override {
        free_soundfonts();
        play_mode = saved;
    }
    int config(const std::string &text) {
        // The reader takes a writable buffer, so it gets a copy and the caller's text stays as it
        // was.
        std::string t = text;
        return read_config_file(t.data(), 1);
    }
    // Returns null when the search finds nothing; such a result is not recorded, so the destructor
    // frees real instruments alone.
    Instrument *get(int order, int bank, int preset) {
        Instrument *ip = load_soundfont_inst(order, bank, preset, -1);
        if (ip) loaded.push_back(ip);
        return ip;
    }
    std::vector<Instrument *> loaded;
    ~ConfigLines() override {
        for (Instrument *ip : loaded) free_instrument(ip);
    }
};

TEST_F(ConfigLines, SoundfontLineSetsOrderAmpAndCutoff) {
    ASSERT_EQ(config("soundfont " + font + " order=1 amp=50 cutoff=1\n"), 0);
    init_load_soundfont();
    EXPECT_FALSE(get(0, 0, 0));
    Instrument *ip = get(1, 0, 0);
    ASSERT_TRUE(ip);
    // amp is a percentage: 50 becomes a volume of 0.5.
    EXPECT_DOUBLE_EQ(ip->sample[0].volume, 0.5);
    EXPECT_EQ(cap.count(" * Filter: cutoff="), 1);
}

TEST_F(ConfigLines, FontExcludeAndOrderLines) {
    // A font line needs a soundfont line before it; without one the configuration fails with a
    // message.
    EXPECT_NE(config("font exclude 0 5\n"), 0);
    EXPECT_EQ(cap.count("No soundfont is given"), 1);
    // The exclude line names bank 0, preset 5; the order line moves bank 0, preset 0 to order 1,
    // so a search at order 0 misses it.
    ASSERT_EQ(config("soundfont " + font + "\nfont exclude 0 5\nfont order 1 0 0\n"), 0);
    init_load_soundfont();
    EXPECT_FALSE(get(-1, 0, 5));
    EXPECT_FALSE(get(0, 0, 0));
    EXPECT_TRUE(get(1, 0, 0));
}

TEST_F(ConfigLines, RemovedFontIsNotSearched) {
    ASSERT_EQ(config("soundfont " + font + "\nsoundfont " + font + " remove\n"), 0);
    init_load_soundfont();
    EXPECT_FALSE(get(-1, 0, 0));
    EXPECT_EQ(cap.count("Init soundfonts"), 0);
}

TEST_F(ConfigLines, MissingAndDamagedFontsAreReportedAndDropped) {
    std::string bad = tmp.file("bad.sf2", "RIFF\x10\0\0\0WAVEjunkjunk");
    // The configuration succeeds even with an absent and a damaged file in it, because such fonts
    // are reported and dropped without failing the lines around them.
    ASSERT_EQ(config("soundfont " + tmp.path + "/none.sf2\nsoundfont " + bad + "\nsoundfont " + font + "\n"), 0);
    init_load_soundfont();
    EXPECT_EQ(cap.count("Can't open soundfont file"), 1);
    EXPECT_EQ(cap.count("*** not a SoundFont file"), 1);
    EXPECT_TRUE(get(-1, 0, 0)) << "the other fonts go on";
}

TEST_F(ConfigLines, MelodicFontSlotIgnoresItsNote) {
    // The slot words after the file are bank 0, preset 5 and note 60; program 7 has to load as a
    // font instrument despite the note.
    ASSERT_EQ(config("bank 0\n7 %font " + font + " 0 5 60\n"), 0);
    Instrument *ip = load_instrument(0, 0, 7);
    ASSERT_TRUE(ip);
    loaded.push_back(ip);
    EXPECT_EQ(ip->type, INSTRUMENT_SOUNDFONT);
    // The tone bank is global and outlives the fixture, so the slot's strings are freed and the
    // slot is reset; otherwise later tests would find program 7 still set.
    free(tonebank[0]->tone[7].name);
    free(tonebank[0]->tone[7].comment);
    tonebank[0]->tone[7] = ToneSlot{};
}

// --- The real program ---------------------------------------------------------------

std::vector<int16_t> wav_left(const std::string &bytes, int &rate) {
    std::vector<int16_t> out;
    // The chunks start after the RIFF id, the size and the WAVE id, four bytes each.
    size_t pos = 12;
    rate = 0;
    int channels = 2;
    while (pos + 8 <= bytes.size()) {
        std::string id = bytes.substr(pos, 4);
        uint32_t size;
        memcpy(&size, bytes.data() + pos + 4, 4);
        if (id == "fmt ") {
            channels = static_cast<uint8_t>(bytes[pos + 10]);
            memcpy(&rate, bytes.data() + pos + 12, 4);
        } else if (id == "data") {
            // A stereo frame is 4 bytes, its first two the left sample. The bound is the smaller
            // of the file's end and the chunk's, so an overstated size can't read past the buffer.
            for (size_t i = pos + 8; i + 2 * channels <= std::min(bytes.size(), pos + 8 + size); i += 2 * channels) {
                int16_t v;
                memcpy(&v, bytes.data() + i, 2);
                out.push_back(v);
            }
        }
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return out;
}

// Runs a two-state resonator tuned to f and returns the squared magnitude. It isn't divided by the
// length, so results compare only over equal ranges.
double goertzel(const std::vector<int16_t> &x, size_t from, size_t to, double f, double rate) {
    double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < to && i < x.size(); i++) {
        double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Power in the first harmonics of f.
double harmonic_power(const std::vector<int16_t> &x, size_t from, size_t to, double f, double rate) {
    double p = 0;
    for (int k = 1; k <= 6; k++) p += goertzel(x, from, to, k * f, rate);
    return p;
}

TEST(SoundFontProgram, EveryProgramFamilySoundsAtItsPitch) {
    // One note 60 a program family (the sound-effect family has no pitch).
    const int programs[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 98, 104, 112};
    smf::Track t;
    t.tempo(0, 500000);
    // The first note starts at 0 and the others half a second after the previous note ends, so
    // note i starts at 1.5 * i seconds.
    uint32_t dt = 0;
    for (int p : programs) {
        t.ev(dt, {0xC0, static_cast<uint8_t>(p)});
        t.on(0, 0, 60, 100);
        t.off(480 * 2, 0, 60);  // one second
        dt = 480;               // half a second apart
    }
    t.end(480 * 2);
    smf::Bytes song = smf::file(0, 480, {t});
    std::string dir = make_temp_dir("sf2render");
    write_file(dir + "/gm.mid", std::string(song.begin(), song.end()));
    // Reverb is off because all the notes share one pitch: the tail of one could pass for the next
    // if that one were silent.
    ProgramResult r = run_program(larkspin_path(), {"-x", "soundfont " + timgm, "-EFreverb=0", "-s", "44100", "-Ow",
                                                    "-o", dir + "/gm.wav", dir + "/gm.mid"},
                                  dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // Leaving out the first letter matches both "Warning" and "warning".
    EXPECT_EQ(r.err.find("arning"), std::string::npos) << r.err;
    int rate = 0;
    std::vector<int16_t> left = wav_left(read_file(dir + "/gm.wav"), rate);
    ASSERT_EQ(rate, 44100);
    const double f0 = 440.0 * std::pow(2.0, (60 - 69) / 12.0);
    for (size_t i = 0; i < std::size(programs); i++) {
        SCOPED_TRACE(testing::Message() << "program " << programs[i]);
        // The window skips the attack and ends before the note does: for i = 2 it runs from 3.15
        // to 3.9 seconds.
        size_t from = static_cast<size_t>((i * 1.5 + 0.15) * rate), to = static_cast<size_t>((i * 1.5 + 0.9) * rate);
        ASSERT_LT(to, left.size());
        double at = harmonic_power(left, from, to, f0, rate);
        // Half a semitone either way of 261.6 Hz is about 254.2 and 269.3 Hz. Four times the power
        // is twice the amplitude.
        double flat = harmonic_power(left, from, to, f0 * std::pow(2.0, -0.5 / 12), rate);
        double sharp = harmonic_power(left, from, to, f0 * std::pow(2.0, 0.5 / 12), rate);
        EXPECT_GT(at, 4 * flat);
        EXPECT_GT(at, 4 * sharp);
    }
}

TEST(SoundFontProgram, RealSongsRenderWithoutWarnings) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "renders minutes of real songs: optimised configuration only";
#else
    std::string dir = make_temp_dir("sf2songs");
    for (const char *song : {"music000.mid", "music003.mid", "music006.mid", "music008.mid"}) {
        SCOPED_TRACE(song);
        // The audio is discarded; the exit status and the messages are what is checked.
        ProgramResult r = run_program(larkspin_path(), {"-x", "soundfont " + timgm, "-Or", "-o", "/dev/null",
                                                        testdata + "/midi/" + song},
                                      dir, {"HOME=" + dir});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("arning"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Can't"), std::string::npos) << r.err;
    }
#endif
}

}  // namespace
