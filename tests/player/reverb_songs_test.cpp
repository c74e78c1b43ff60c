// The channel reverb over real modules rendered dry through the engine, sent
// as the block loop sends them, then 48 s of silence: the program's network
// stays within rounding of the exact one (tests/player/output/reverb_model.h)
// through the song and the silence after it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "tests/player/output/reverb_model.h"
#include "player/instruments/instrument.h"
#include "player/output/effects.h"
#include "player/output/encodings.h"
#include "streams/input_file.h"

using namespace enginetest;
using namespace reverbmodel;

namespace {

// A real module rendered dry, sent to the network as the block loop sends
// channels without a level of their own, in its blocks, then 48 s of
// silence.
class ReverbOnModules : public ::testing::TestWithParam<const char *> {
  protected:
    // This runs even when a failed assertion ends the test body early, so the patches and effect
    // state of one module do not reach the next.
    void TearDown() override {
        free_special_patch(-1);
        init_effect();
    }
};

#ifdef LARKSPIN_LONG_TESTS
// Plays one module through the engine and returns the captured 16-bit samples, two values a frame.
// A file that is empty or cannot be opened, or one the reader rejects, gives an empty vector,
// which the length check in the test turns into a failure.
std::vector<int16> render_dry(const std::string &path) {
    reset_engine(44100);
    ctl->verbosity = 0;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    snprintf(current_filename, sizeof current_filename, "%s", path.c_str());
    // The current name and its record are globals, set here before the reader starts; 1 makes the
    // record if there is none.
    current_file_info = get_midi_file_info(current_filename, 1);
    InputFile *tf = open_with_mem(bytes.data(), static_cast<long>(bytes.size()), 0);
    int32 count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &samples, current_filename);
    close_file(tf);
    if (!ev) return {};
    init_mblock(&playmidi_pool);
    play_midi(ev, samples);
    reuse_mblock(&playmidi_pool);
    free(ev);
    return capture.pcm;
}
#endif

TEST_P(ReverbOnModules, StaysWithinRoundingOfTheExactNetworkThroughTheSongAndTheSilenceAfter) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "real songs render in the optimised configuration only";
#else
    const std::string path = std::string(LARKSPIN_TESTDATA) + "/mod/" + GetParam();
    const std::vector<int16> dry = render_dry(path);
    // Two channels for 20 s are 1764000 values, so an empty or broken-off render stops here.
    ASSERT_GT(dry.size(), 2u * 44100 * 20) << path;
    const int32 rate = 44100, block = 2 * AUDIO_BUFFER_SIZE;
    init_reverb(rate);
    Model m(rate);
    Divergence song, silence;
    // The engine's 32-bit mix: the 16-bit samples back at their level, with
    // low bits of their own.
    uint32 noise = 1;
    int64 at = 0;
    std::vector<int32> signal(block), none(block), mine, model;
    for (size_t i = 0; i < dry.size(); i += block) {
        // The last block may be shorter than the rest, and both networks get it at that length.
        const size_t n = std::min<size_t>(block, dry.size() - i);
        signal.assign(n, 0);
        // The factor 8192 leaves 13 low bits free and the shift by 19 keeps 13 bits of noise, 0 to
        // 8191, so neighbouring levels never overlap: a sample of 3 becomes 24576 to 32767. The
        // fixed seed gives the same signal on each run.
        for (size_t k = 0; k < n; k++) signal[k] = dry[i + k] * 8192 + static_cast<int32>((noise = noise * 1664525u + 1013904223u) >> 19);
        both(m, signal, std::vector<int32>(n, 0), 54, mine, model);
        song.add(at, mine, model);
        at += static_cast<int64>(n / 2);
    }
    const int64 song_end = at;
    int64 quiet_from = -1;
    for (int64 f = 0; f < 48LL * rate; f += AUDIO_BUFFER_SIZE) {
        both(m, none, none, 54, mine, model);
        silence.add(at, mine, model);
        at += AUDIO_BUFFER_SIZE;
        // The frame count has already moved on, so this is the end of the first block after which
        // the network reports quiet.
        if (reverb_quiet() && quiet_from < 0) quiet_from = at;
        if (quiet_from >= 0) {
            ASSERT_TRUE(reverb_quiet()) << "left the quiet path in silence at frame " << at;
        }
    }
    printf("%s: %lld of %lld samples differ (%.4f %%), by at most %d; after the song %.3f s to silence "
           "(the exact network %.3f s), quiet after %.3f s\n",
           GetParam(), static_cast<long long>(song.differing), static_cast<long long>(song.samples),
           100 * song.share(), song.worst, (silence.last_loud_frame[0] + 1 - song_end) / double(rate),
           (silence.last_loud_frame[1] + 1 - song_end) / double(rate), (quiet_from - song_end) / double(rate));
    EXPECT_LE(song.worst, 1);
    EXPECT_LE(song.share(), 0.001);
    EXPECT_LE(silence.worst, 1);
    // Without a tail from the exact network the limit on the program's tail would have nothing to
    // be measured against.
    ASSERT_GE(silence.last_loud_frame[1], song_end) << "the exact network rings on after the song";
    // Index 0 is the program's network and 1 the exact one; rate / 2 allows 22050 frames, half a
    // second.
    EXPECT_LE(silence.last_loud_frame[0], silence.last_loud_frame[1] + rate / 2);
    ASSERT_GE(quiet_from, 0) << "never took the quiet path";
    EXPECT_LE(quiet_from, silence.last_loud_frame[0] + rate / 2);
#endif
}

INSTANTIATE_TEST_SUITE_P(Modules, ReverbOnModules,
                         ::testing::Values("area1-game.mod", "area3-game.mod", "high-score.mod", "over-theme.mod",
                                           "tecnoballz.mod"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // Test names may hold only letters, digits and underscores, so
                             // area1-game.mod becomes area1_game_mod.
                             std::string s = i.param;
                             for (char &ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

}  // namespace
