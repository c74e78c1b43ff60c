// The README's recipe for the driver library runs as written from a folder
// laid out as the project's, and what it writes is measured: the song's
// length and the two-second tail, sound rather than silence, and the pitch
// of a one-instrument song.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/shell.h"
#include "script_fixture.h"

namespace {
// A folder laid out as the project's, with song.mid as given.
std::string project_folder(const std::string &song_target, const std::string &song_bytes) {
    const std::string dir = make_temp_dir("mci-recipe");
    EXPECT_EQ(symlink((source_dir + "/data").c_str(), (dir + "/data").c_str()), 0);
    EXPECT_EQ(mkdir((dir + "/build").c_str(), 0755), 0);
    EXPECT_EQ(symlink(LARKSPIN_BINARY_DIR, (dir + "/build/release").c_str()), 0);
    if (!song_target.empty())
        EXPECT_EQ(symlink(song_target.c_str(), (dir + "/song.mid").c_str()), 0);
    else
        write_file(dir + "/song.mid", song_bytes);
    return dir;
}

// The song's length as the driver reads it, in milliseconds.
double driver_length_ms(const std::string &dir) {
    const ProgramResult r = run_program(
        LARKSPIN_BINARY_DIR "/mcitalk", {}, dir, {"LARKSPINDIR=data", "LARKSPIN_AUDIO_SINK=null"},
        "open song.mid type sequencer alias s wait\nset s time format milliseconds\nstatus s length\nclose s\n");
    const size_t at = r.out.find("MCI>", r.out.find("MCI>", r.out.find("MCI>") + 1) + 1);
    return at == std::string::npos ? -1 : atof(r.out.c_str() + at + 4);
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

struct Played {
    std::vector<int16_t> raw;  // interleaved stereo
    std::string wav_info;      // soxi's rate, channels and length in samples
};

Played run_recipe(const std::string &dir) {
    const std::vector<std::string> recipe = readme_examples("The MCI driver library and mcitalk");
    EXPECT_EQ(recipe.size(), 1u) << "the README's recipe for the driver was not found";
    for (const std::string &line : recipe) {
        const ProgramResult r = run_program("/bin/sh", {"-c", line}, dir);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
        // Every command of the console succeeded.
        EXPECT_EQ(count(r.out, "Error <"), count(r.out, "Error <The command completed successfully.>")) << r.out;
    }
    Played p;
    const std::string bytes = read_file(dir + "/song.raw");
    p.raw.resize(bytes.size() / 2);
    memcpy(p.raw.data(), bytes.data(), p.raw.size() * 2);
    for (const char *what : {"-r", "-c", "-s"}) p.wav_info += run_shell(std::string("soxi ") + what + " '" + dir + "/song.wav'") + " ";
    return p;
}

double rms_left(const std::vector<int16_t> &st, size_t from, size_t to) {
    to = std::min(to, st.size() / 2);
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += double(st[2 * i]) * st[2 * i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

double strongest(const std::vector<int16_t> &st, size_t from, size_t to, const std::vector<double> &hz) {
    to = std::min(to, st.size() / 2);
    double best = 0, best_power = -1;
    for (double f : hz) {
        const double c = 2 * std::cos(2 * M_PI * f / 22050);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < to; i++) {
            const double s0 = st[2 * i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

void need_tools() {
    if (!have_freepats()) TEST_TOOL_MISSING("freepats is not installed (package freepats)");
    if (!have_tool("sox") || !have_tool("soxi")) TEST_TOOL_MISSING("sox is not installed");
}

constexpr double FRAMES_PER_MS = 22.05;
constexpr double BUFFER_FRAMES = 2048;  // the last block may be short or whole

// Runs the recipe on a song at least min_ms long: the audio is the song
// and the two-second tail, and its WAVE says so too.
Played play_song_and_tail(const std::string &dir, double min_ms) {
    const double ms = driver_length_ms(dir);
    EXPECT_GT(ms, min_ms);
    Played p = run_recipe(dir);
    EXPECT_NEAR(double(p.raw.size() / 2), (ms + 2000) * FRAMES_PER_MS, BUFFER_FRAMES);
    EXPECT_EQ(p.wav_info, "22050 2 " + std::to_string(p.raw.size() / 2) + " ");
    return p;
}

// One A4 of the piano: the recipe sounds it at its pitch, for the song's
// length and the tail.
TEST(ReadmeMci, RecipePlaysAOneInstrumentSongAtItsPitch) {
    need_tools();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string dir = project_folder("", a4_song());
    const Played p = play_song_and_tail(dir, 400);
    const double frames = double(p.raw.size() / 2);
    EXPECT_GT(rms_left(p.raw, 0, 8820), 500);  // the note's first 0.4 s
    EXPECT_EQ(strongest(p.raw, 0, 8820, {392, 415.3, 440, 466.2, 493.9}), 440);
    EXPECT_LT(rms_left(p.raw, size_t(frames) - 4410, size_t(frames)), 50);  // the tail dies away
}

// A real song of ten minutes: the whole of it and the tail, and music.
TEST(ReadmeMci, RecipePlaysARealSongWhole) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "renders ten minutes of audio (configure with -DLARKSPIN_LONG_TESTS=ON)";
#endif
    need_tools();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string dir = project_folder(LARKSPIN_TESTDATA "/midi/music006.mid", "");
    const Played p = play_song_and_tail(dir, 590000);
    const double frames = double(p.raw.size() / 2);
    // Sound all through: every minute has music in it.
    for (size_t minute = 0; minute + 1 < size_t(frames / 1323000); minute++)
        EXPECT_GT(rms_left(p.raw, minute * 1323000, (minute + 1) * 1323000), 300) << "minute " << minute;
    unlink((dir + "/song.raw").c_str());
    unlink((dir + "/song.wav").c_str());
}
}  // namespace
