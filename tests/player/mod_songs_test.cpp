// The real modules of the test data: each reads without a problem, its last
// note falls where the module's own orders, speeds, tempos and jumps put
// it, and the player renders it to the same bytes in two processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/instruments/instrument.h"
#include "player/reading/read_song.h"
#include "tests/player/song/song_test_support.h"

namespace {

// Two independent checks run over these modules. The first reads each one in this process and
// compares the time of its last note-on event with a separate walk over the raw pattern bytes, so
// the reader is not measured against itself. The second runs the built program twice through the
// shell and compares the audio, then looks through the messages and for silence. Both skip
// themselves unless LARKSPIN_LONG_TESTS is defined.
const char *const module_files[] = {"area1-game.mod", "area3-game.mod", "high-score.mod", "over-theme.mod",
                                    "tecnoballz.mod"};

std::string module_path(const char *name) { return std::string(LARKSPIN_TESTDATA) + "/mod/" + name; }

// A file that can't be opened gives an empty vector, so a caller must check the size before it
// indexes the bytes.
std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Seconds from the start to the last row that starts a note, walking the
// module as a tracker plays it: rows last speed x 2.5 / bpm seconds, a
// break or jump ends its position, and jumps back are taken twice at most.
double last_note_seconds(const std::vector<uint8_t> &d) {
    const int channels = 4;
    int song_length = d[950];
    const uint8_t *orders = &d[952];
    uint32_t sample_length[31];
    // Sample headers are 30 bytes each and follow a 20-byte title. The length is big-endian and
    // counts 16-bit words: bytes 01 00 mean 256 words, or 512 bytes.
    for (int i = 0; i < 31; i++) sample_length[i] = (d[20 + 30 * i + 22] << 8 | d[20 + 30 * i + 23]) * 2u;
    int speed = 6, bpm = 125, backward = 0, next_row = 0, next_position = -1;
    bool sounding[channels] = {};
    double t = 0, last = -1;
    for (int p = 0; p < song_length;) {
        int row = next_row;
        // A jump overrides the position and starts at row 0, while a plain break keeps the row it
        // asked for.
        if (next_position >= 0) p = next_position, row = 0;
        next_row = 0;
        next_position = -1;
        bool ended = false;
        for (; row < 64 && !ended; row++) {
            for (int ch = 0; ch < channels && !ended; ch++) {
                // Cells are four bytes, stored by pattern, row and channel from offset 1084.
                // Pattern 2, row 3, channel 1 is cell (2 * 64 + 3) * 4 + 1 = 525, at byte 1084 +
                // 2100 = 3184.
                const uint8_t *c = &d[1084 + ((orders[p] * 64 + row) * channels + ch) * 4];
                // The sample number is split over two bytes: 10 D6 2C 20 gives sample 16 + 2 = 18,
                // period 214, effect C and argument 32.
                int number = (c[0] & 0xF0) | (c[2] >> 4), period = (c[0] & 0x0F) << 8 | c[1];
                int effect = c[2] & 0x0F, arg = c[3];
                // A missing or empty sample silences the channel and drops the note, so it can't
                // become the last one.
                if (number > 0 && (number > 31 || sample_length[number - 1] == 0)) sounding[ch] = false, period = 0;
                if (effect == 0xF && arg > 31) bpm = arg;
                if (effect == 0xF && arg > 0 && arg <= 31) speed = arg;
                // Once two backward jumps are taken, later jumps are ignored, forward ones too.
                // Without the limit a looping module would never end the walk.
                if (effect == 0xB && backward < 2 && arg < song_length) {
                    if (arg <= p) backward++;
                    next_position = arg;
                    ended = true;
                }
                // The argument holds two decimal digits: hex 32 means row 32, not 50. Results of
                // 64 or more become row 0.
                if (effect == 0xD) next_row = std::min((arg >> 4) * 10 + (arg & 15), 64) % 64, ended = true;
                // Effect 3 slides a sounding note to the new pitch and starts nothing, but on a
                // silent channel it counts as a note.
                if (period && !(effect == 3 && sounding[ch])) {
                    sounding[ch] = period >= 56 && period <= 1712;
                    if (sounding[ch]) last = t;
                }
            }
            // Added after the channels, so a speed or tempo change already applies to its own row.
            // At speed 6 and 125 bpm a row lasts 0.12 seconds.
            t += speed * 2.5 / bpm;
        }
        if (next_position < 0) p++;
    }
    return last;
}

struct ModSongs : SongTest {
    // An ASSERT can leave the test before its own clean-up, so the patches are released and the
    // verbosity restored here as well.
    void TearDown() override {
        free_special_patch(-1);
        ctl->verbosity = 4;
        SongTest::TearDown();
    }
};

TEST_F(ModSongs, EachModuleReadsCleanlyAndItsLastNoteIsWhereTheModulePutsIt) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "real songs render in the optimised configuration only";
#endif
    for (const char *name : module_files) {
        song_test_setup(44100);
        ctl->verbosity = 0;
        std::string path = module_path(name);
        snprintf(current_filename, sizeof current_filename, "%s", path.c_str());
        current_file_info = get_midi_file_info(current_filename, 1);
        std::vector<uint8_t> bytes = file_bytes(path);
        ASSERT_GT(bytes.size(), 1084u) << path;
        // The reader and the walk below get the same bytes, and the vector outlives the input file
        // opened on it.
        InputFile *tf = open_with_mem(reinterpret_cast<char *>(bytes.data()), static_cast<long>(bytes.size()), 0);
        int32 count = 0, samples = 0;
        MidiEvent *ev = read_midi_file(tf, &count, &samples, current_filename);
        close_file(tf);
        ASSERT_NE(ev, nullptr) << name;
        int32 last = -1;
        for (int32 i = 0; i < count; i++)
            if (ev[i].type == ME_NOTEON) last = ev[i].time;
        free(ev);
        // Effects without a MIDI meaning are reported only in detail.
        for (const capture::Message &m : capture::messages())
            if (m.type == MSG_WARNING || m.type == MSG_ERROR || m.type == MSG_FATAL) {
                EXPECT_GE(m.level, LEVEL_DETAIL) << name << ": " << m.text;
            }
        double want = last_note_seconds(bytes);
        // Also rejects the -1 returned when the walk found no note.
        ASSERT_GT(want, 10.0) << name;
        EXPECT_NEAR(last / 44100.0, want, want * 0.01) << name;
        printf("%s: last note at %.3f s, the module puts it at %.3f s\n", name, last / 44100.0, want);
        for (int i = 1; i <= 31; i++)
            if (special_patch[i]) {
                EXPECT_EQ(special_patch[i]->type, INSTRUMENT_MODULE);
            }
        // Released before the next module, whose check would otherwise see this one's patches.
        free_special_patch(-1);
    }
}

// The program's raw output and its messages.
struct Render {
    std::string audio, messages;
};

Render render(const std::string &module) {
    std::string pats = std::string(LARKSPIN_TESTDATA) + "/freepats";
    std::string err = testing::TempDir() + "mod_render_messages.txt";
    // Audio goes to standard output and messages to a file, so neither mixes with the other.
    std::string cmd = std::string(LARKSPIN_BINARY_DIR) + "/larkspin -c " + pats + "/freepats.cfg -L " + pats +
                      " -Or -o - " + module + " 2>" + err;
    Render r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.audio.append(buf, n);
    // Waits for the program to exit, so the message file is complete before it is read.
    pclose(p);
    std::vector<uint8_t> m = file_bytes(err);
    r.messages.assign(m.begin(), m.end());
    return r;
}

TEST(ModRender, TheProgramRendersEachModuleTheSameInTwoProcesses) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "real songs render in the optimised configuration only";
#endif
    for (const char *name : module_files) {
        // The renders run one after the other, which matters because both write the same message
        // file.
        Render a = render(module_path(name)), b = render(module_path(name));
        EXPECT_GT(a.audio.size(), 32000u * 4 * 10) << name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole audio.
        EXPECT_TRUE(a.audio == b.audio) << name;
        // The first letters are left out so that both capitalised and lower-case words match.
        for (const char *bad : {"arning", "rror", "Can't", "annot"})
            EXPECT_EQ(a.messages.find(bad), std::string::npos) << name << ": " << a.messages;
        // Not silence.
        size_t loud = 0;
        for (size_t i = 0; i + 1 < a.audio.size(); i += 2) {
            // The bytes are made unsigned first, since a negative char in the low byte would set
            // all the high bits. E8 03 gives 1000, which is just not loud.
            int16_t v = static_cast<int16_t>(static_cast<uint8_t>(a.audio[i]) | static_cast<uint8_t>(a.audio[i + 1]) << 8);
            if (v > 1000 || v < -1000) loud++;
        }
        // Samples take two bytes, so a twentieth of the byte count is a tenth of the samples.
        EXPECT_GT(loud, a.audio.size() / 20) << name;
    }
}

}  // namespace
