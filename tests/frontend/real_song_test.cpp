// A real song with the freepats patches, rendered twice through a device
// that hashes the audio: same bytes both times, the song's own length, and
// sound throughout.  Runs only with the long tests.
#include <sys/stat.h>

#include "tests/player/engine_fixture.h"
#include "frontend/config_reader.h"
#include "player/output/audio_queue.h"
#include "streams/url.h"
#include "streams/url_file.h"
#include "streams/input_file.h"

using namespace enginetest;

namespace {

#ifdef LARKSPIN_LONG_TESTS
// These totals sit at namespace scope because the output callback gets just a buffer and a byte
// count; the test resets them before each render and reads them afterwards.
uint64 hash_value = 1469598103934665603ull;
int64 frames_heard = 0, loud_blocks = 0, blocks = 0;

// Takes interleaved stereo 16-bit samples: 4096 bytes are 2048 samples and 1024 frames. Each
// sample is xored in before the multiply, so the hash depends on the order of the samples as well
// as their values.
int hash_output(char *buf, int32 bytes) {
    const auto *p = reinterpret_cast<const int16 *>(buf);
    int32 n = bytes / 2, peakv = 0;
    for (int32 i = 0; i < n; i++) {
        hash_value = (hash_value ^ static_cast<uint16>(p[i])) * 1099511628211ull;
        peakv = std::max(peakv, std::abs(static_cast<int32>(p[i])));
    }
    frames_heard += n / 2;
    blocks++;
    loud_blocks += peakv > 100;
    return bytes;
}
#endif

TEST(RealSong, RendersTheSameBytesTwiceWithSoundThroughout) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "renders minutes of audio";
#else
    std::string data = LARKSPIN_TESTDATA, dir = data + "/freepats", cfg = dir + "/freepats.cfg";
    std::string song = data + "/midi/music006.mid";
    struct stat st{};
    if (stat(cfg.c_str(), &st) != 0) GTEST_SKIP() << "no test data at " << data;
    reset_engine(44100);
    capture_mode.output_data = hash_output;
    url_add_module(&URL_module_file);
    add_to_pathlist(dir.data());
    ASSERT_EQ(read_config_file(cfg.data(), 0), 0);
    aq_setup();
    uint64 hashes[2];
    for (uint64 &h : hashes) {
        // Both renders must start from the same seed and zero counts, or equal audio would still
        // give different hashes.
        hash_value = 1469598103934665603ull;
        frames_heard = loud_blocks = blocks = 0;
        MidiEvent *ev = nullptr;
        int32 nsamples = 0;
        current_file_info = get_midi_file_info(song.data(), 1);
        ASSERT_EQ(play_midi_load_file(song.data(), &ev, &nsamples), 0);
        init_mblock(&playmidi_pool);
        EXPECT_EQ(play_midi(ev, nsamples), CMD_SONG_END);
        reuse_mblock(&playmidi_pool);
        free(ev);
        h = hash_value;
        EXPECT_GE(frames_heard, nsamples);
        EXPECT_LE(frames_heard, nsamples + 3 * 44100 + AUDIO_BUFFER_SIZE);
        // Integer arithmetic: of 100 blocks, at least 91 must hold a sample above 100 in size.
        EXPECT_GT(loud_blocks, blocks * 9 / 10) << "sound in nearly every block";
        EXPECT_EQ(lost_notes, 0);
    }
    // The output callback is shared state, so it is put back for the tests that run after this
    // one.
    capture_mode.output_data = cap_output;
    EXPECT_EQ(hashes[0], hashes[1]);
#endif
}

}  // namespace
