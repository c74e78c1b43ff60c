// Whole renders through the program: a generated sine patch gives its
// pitch and the expected length; the real songs render deterministically
// and as long as their own tempo maps say, plus the tail the engine plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "player/gus_patch_writer.h"
#include "player/smf_builder.h"
#include "run_program.h"
#include "sine_fixture.h"
#include "common/frequency.h"

namespace {
struct Wave {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

// The casts to uint8_t stop a negative char from spreading its sign bits over the higher bytes,
// and the top byte is widened to unsigned before its shift by 24. The bytes 44 AC 00 00 give
// 0xAC44, which is 44100.
uint32_t le32(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Walks the RIFF chunks from offset 12 and stops at the first data chunk. The format fields are
// filled only if the fmt chunk comes before it; with no data chunk the result is false.
bool parse_wave(const std::string &b, Wave *w) {
    if (b.size() < 44 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t len = le32(b, at + 4);
        if (!b.compare(at, 4, "fmt ")) {
            w->channels = static_cast<uint8_t>(b[at + 10]);
            w->rate = static_cast<int>(le32(b, at + 12));
            w->bits = static_cast<uint8_t>(b[at + 22]);
        } else if (!b.compare(at, 4, "data")) {
            // The declared length is capped at the bytes present, so a header that promises more
            // than the file holds cannot cause a read past the end.
            size_t n = std::min<size_t>(len, b.size() - at - 8) / 2;
            w->samples.resize(n);
            memcpy(w->samples.data(), b.data() + at + 8, n * 2);
            return true;
        }
        // Chunks are padded to an even length: one with 5 bytes of data takes 8 + 5 + 1 = 14
        // bytes.
        at += 8 + len + (len & 1);
    }
    return false;
}

// The first channel's frequency between two times.
double first_channel_frequency(const Wave &w, double from_s, double to_s) {
    std::vector<int16_t> first;
    for (size_t i = 0; i < w.samples.size(); i += w.channels) first.push_back(w.samples[i]);
    return crossing_frequency(first, static_cast<size_t>(from_s * w.rate), static_cast<size_t>(to_s * w.rate),
                              w.rate);
}

}  // namespace

TEST(Render, OneNoteSineHasItsPitchAndLength) {
    std::string dir = make_temp_dir("sine");
    std::string cfg = make_sine_setup(dir);
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Ow", "-s", "44100", "-o", dir + "/a4.wav", dir + "/a4.mid"},
                                  dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Wave w;
    ASSERT_TRUE(parse_wave(read_file(dir + "/a4.wav"), &w));
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    // The window lies inside the half-second note, clear of its start and end; the tolerance below
    // is one percent.
    double f = first_channel_frequency(w, 0.05, 0.45);
    EXPECT_NEAR(f, 440.0, 4.4);
    // Half a second of song, then the tail: at least the last second of
    // silence, at most the release steps (1 s + 6 x 0.5 s) and that second.
    double seconds = static_cast<double>(w.samples.size()) / w.channels / w.rate;
    EXPECT_GE(seconds, 0.5 + 1.0);
    EXPECT_LE(seconds, 0.5 + 4.0 + 1.0 + 0.01);
    // The note sounds from its first frame; the last second is silent.
    int peak = 0;
    for (size_t i = 0; i < 200; i++) peak = std::max(peak, std::abs(static_cast<int>(w.samples[i])));
    EXPECT_GT(peak, 1000);
    size_t last_second = static_cast<size_t>(w.rate) * w.channels;
    for (size_t i = w.samples.size() - last_second; i < w.samples.size(); i++) ASSERT_EQ(w.samples[i], 0) << i;
    // soxi -s prints the samples per channel, so an outside reader checks the length that the
    // header declares.
    std::string soxi = run_program("/usr/bin/soxi", {"-s", dir + "/a4.wav"}).out;
    EXPECT_EQ(std::stoul(soxi), w.samples.size() / 2);
}

TEST(Render, OneNoteSineSameInBothBuilds) {
    // The builds differ only in the four-point kernel: with it the two
    // renders of the sine differ, by a little, in many frames; with -4
    // every point is interpolated linearly and the renders are the same.
    // The resample cache is off (-S 0): cached notes are copied, not
    // interpolated, whichever the build.
    std::string dir = make_temp_dir("sine2");
    std::string cfg = make_sine_setup(dir);
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "-4" : "four-point");
        std::string out[2];
        int k = 0;
        for (const char *prog : {"larkspin", "larkspinL"}) {
            std::vector<std::string> args = {"-S", "0", "-c", cfg, "-Or", "-o", dir + "/" + prog + ".raw",
                                             dir + "/a4.mid"};
            if (linear) args.insert(args.begin(), "-4");
            ProgramResult r = run_program(larkspin_path(prog), args, dir, {"HOME=" + dir});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            out[k++] = read_file(dir + "/" + prog + ".raw");
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        ASSERT_GT(out[0].size(), 32000u * 4 / 2) << "at least half a second of stereo 16-bit frames";
        if (linear) {
            EXPECT_TRUE(out[0] == out[1]);
            continue;
        }
        size_t n = out[0].size() / 2, differing = 0, sounding = 0;
        int worst = 0;
        for (size_t i = 0; i < n; i++) {
            int16_t a, b;
            memcpy(&a, out[0].data() + 2 * i, 2);
            memcpy(&b, out[1].data() + 2 * i, 2);
            if (a != 0 || b != 0) sounding++;
            if (a != b) differing++;
            worst = std::max(worst, std::abs(a - b));
        }
        // A sample that differs is nonzero in at least one render, so differing is at most
        // sounding, and more than a fifth of the sounding samples must differ. Silence in the tail
        // doesn't count.
        EXPECT_GT(differing, sounding / 5) << "the kernels differ in many frames of the sine";
        EXPECT_LT(worst, 200) << "both kernels interpolate the same sine";
    }
}

#ifdef LARKSPIN_LONG_TESTS
namespace {
// Streams a program's standard output into a hash and a byte count.
struct StreamResult {
    int status = -1;
    uint64_t bytes = 0, hash = 1469598103934665603ull;
    std::string err;
};

// Works like run_program, but folds standard output into the hash as it arrives, so minutes of
// audio need no more memory than the 64 KiB buffer. Standard error is kept whole for the caller to
// search.
StreamResult run_streaming(const std::string &program, const std::vector<std::string> &args) {
    StreamResult r;
    int out[2], err[2];
    if (pipe(out) || pipe(err)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit leaves without the exit handlers and stdio flushing that the child inherited from
        // the test process; 127 is the shell's status for a command that cannot be run.
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads would never see end of file
    // after the program exits.
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    std::vector<char> buf(1 << 16);
    while (open_fds > 0 && poll(fds, 2, 120000) > 0) {
        for (int i = 0; i < 2; i++) {
            // A hang-up is read as well: the read returns what is left in the pipe, and 0 once it
            // is drained.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores an entry with a negative descriptor, so the other stream can go on
                // alone.
                fds[i].fd = -1;
                open_fds--;
                continue;
            }
            if (i == 1) {
                r.err.append(buf.data(), static_cast<size_t>(n));
                continue;
            }
            // Hashing byte by byte makes the result independent of how the pipe splits the output
            // into reads.
            for (ssize_t k = 0; k < n; k++) r.hash = (r.hash ^ static_cast<uint8_t>(buf[k])) * 1099511628211ull;
            r.bytes += static_cast<uint64_t>(n);
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The song's length in seconds from its own tempo map: from the first
// note-on (leading silence is cut) to its last event.
double smf_song_seconds(const std::string &b) {
    // Reads n bytes, at most 4, most significant first: 01 E0 gives 480.
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    };
    int division = static_cast<int>(be(12, 2));
    std::map<uint64_t, uint32_t> tempo;  // tick -> microseconds per quarter
    uint64_t first_note = UINT64_MAX, last_tick = 0;
    size_t at = 8 + be(4, 4);
    while (at + 8 <= b.size()) {
        size_t end = at + 8 + be(at + 4, 4);
        if (b.compare(at, 4, "MTrk")) {
            at = end;
            continue;
        }
        size_t p = at + 8;
        // Each track counts its ticks from zero, but the tempo map, the first note and the last
        // tick are shared by all tracks, since they play at once.
        uint64_t tick = 0;
        int status = 0;
        while (p < end) {
            uint32_t d = 0;
            // A variable-length number holds seven bits per byte, and the high bit says another
            // byte follows: 81 48 gives 1 * 128 + 72 = 200.
            do d = d << 7 | (static_cast<uint8_t>(b[p]) & 0x7f); while (static_cast<uint8_t>(b[p++]) & 0x80);
            tick += d;
            // Running status: a byte below 0x80 is already data, so the previous status stays and
            // p isn't moved.
            int c = static_cast<uint8_t>(b[p]);
            if (c & 0x80) {
                status = c;
                p++;
            }
            if (status == 0xFF) {
                int type = static_cast<uint8_t>(b[p++]);
                uint32_t len = 0;
                do len = len << 7 | (static_cast<uint8_t>(b[p]) & 0x7f); while (static_cast<uint8_t>(b[p++]) & 0x80);
                // The value is microseconds per quarter note: 07 A1 20 is 500000. A later tempo
                // event at the same tick replaces the earlier one.
                if (type == 0x51 && len == 3) tempo[tick] = be(p, 3);
                p += len;
                // Leaving here skips the update of last_tick, so empty time before the
                // end-of-track event isn't counted as song.
                if (type == 0x2F) break;
                // Running status doesn't carry over a meta or system exclusive event.
                status = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t len = 0;
                do len = len << 7 | (static_cast<uint8_t>(b[p]) & 0x7f); while (static_cast<uint8_t>(b[p++]) & 0x80);
                p += len;
                status = 0;
            } else {
                int kind = status & 0xF0;
                // Program change and channel pressure have one data byte, the other channel
                // messages two.
                int nbytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                // A note-on with velocity 0 is a note-off, so it can't start the song.
                if (kind == 0x90 && static_cast<uint8_t>(b[p + 1]) != 0) first_note = std::min(first_note, tick);
                p += static_cast<size_t>(nbytes);
            }
            last_tick = std::max(last_tick, tick);
        }
        at = end;
    }
    // Adds up the stretches between tempo changes. With 480 ticks to the quarter, 500000 us from
    // the start and 250000 us from tick 480, tick 960 lies at 0.5 + 0.25 = 0.75 s. Until the first
    // change the MIDI default of 500000 us holds.
    auto seconds_at = [&](uint64_t t) {
        double s = 0;
        uint64_t prev = 0;
        uint32_t us = 500000;
        for (auto &[tick, v] : tempo) {
            if (tick >= t) break;
            s += static_cast<double>(tick - prev) * us / 1e6 / division;
            prev = tick;
            us = v;
        }
        return s + static_cast<double>(t - prev) * us / 1e6 / division;
    };
    return seconds_at(last_tick) - seconds_at(first_note);
}
}  // namespace
#endif

TEST(Render, RealSongsWithFreepats) {
#ifndef LARKSPIN_LONG_TESTS
    GTEST_SKIP() << "renders minutes of audio: optimised configuration only";
#else
    std::string pats = std::string(LARKSPIN_TESTDATA) + "/freepats";
    for (const char *song : {"music000.mid", "music003.mid", "music006.mid", "music008.mid"}) {
        std::string path = std::string(LARKSPIN_TESTDATA) + "/midi/" + song;
        std::vector<std::string> args = {"-L", pats, "-c", pats + "/freepats.cfg", "-Or", "-s", "32000", "-o", "-", path};
        StreamResult a = run_streaming(larkspin_path(), args);
        ASSERT_EQ(a.status, 0) << song << a.err;
        // The patch set has gaps ("No instrument mapped ..."); nothing else
        // may be reported as a problem.
        std::string rest;
        // Drops the lines about unmapped instruments and keeps the others, including a last line
        // with no newline.
        size_t pos = 0;
        while (pos < a.err.size()) {
            size_t nl = a.err.find('\n', pos);
            std::string line = a.err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? a.err.size() : nl + 1;
            if (line.find("No instrument mapped") == std::string::npos) rest += line + "\n";
        }
        // Leaving off the first letter matches both Warning and warning, and Error and error
        // below.
        EXPECT_EQ(rest.find("arning"), std::string::npos) << song << rest;
        EXPECT_EQ(rest.find("rror"), std::string::npos) << song << rest;
        double rendered = static_cast<double>(a.bytes) / 4 / 32000;
        double length = smf_song_seconds(read_file(path));
        // The tail: the last second always; before it, when voices still
        // sound at the end, one second, up to three more halves of a
        // second... and 20 frames.
        double tail = rendered - length;
        EXPECT_GT(tail, 1.0 - 0.1) << song << " rendered " << rendered << " s, song " << length << " s";
        EXPECT_LT(tail, 5.0 + 0.1) << song << " rendered " << rendered << " s, song " << length << " s";
        StreamResult b = run_streaming(larkspin_path(), args);
        EXPECT_EQ(a.bytes, b.bytes) << song;
        EXPECT_EQ(a.hash, b.hash) << song;
    }
#endif
}

TEST(Render, OptLinesApplyOptionsAndTheSongFolderCannotChooseTheOutput) {
    std::string dir = make_temp_dir("opt");
    std::string cfg = make_sine_setup(dir);
    // The command line gives no rate, so an output rate of 22050 can only come from the opt line.
    write_file(dir + "/opt.cfg", "source " + cfg + "\nopt -s 22050\nopt -EFreverb=0\n");
    ProgramResult r = run_program(larkspin_path(), {"-c", dir + "/opt.cfg", "-Ow", "-o", dir + "/r.wav", dir + "/a4.mid"},
                                  dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Wave w;
    ASSERT_TRUE(parse_wave(read_file(dir + "/r.wav"), &w));
    EXPECT_EQ(w.rate, 22050);

    // The current directory's configuration may come with downloaded songs.
    write_file(dir + "/larkspin.cfg", "opt -o hijack.wav\n");
    // The run's working directory is dir, which is where larkspin.cfg was just written. With no -o
    // given, the sound goes to output.wav.
    r = run_program(larkspin_path(), {"-c", cfg, "-Ow", dir + "/a4.mid"}, dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // read_file gives an empty string for a file that doesn't exist, so this also passes when none
    // was created.
    EXPECT_TRUE(read_file(dir + "/hijack.wav").empty());
    EXPECT_FALSE(read_file(dir + "/output.wav").empty());
    EXPECT_NE((r.out + r.err).find("opt -o is refused"), std::string::npos) << r.out << r.err;
}

TEST(Render, AudioOnStandardOutputSendsTheTextsToStandardError) {
    std::string dir = make_temp_dir("stdout");
    std::string cfg = make_sine_setup(dir);
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Or", "-o", "-", dir + "/a4.mid"}, dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same song rendered to a file is the reference; only the output target differs between
    // the two runs.
    ProgramResult f = run_program(larkspin_path(), {"-c", cfg, "-Or", "-o", dir + "/a4.raw", dir + "/a4.mid"}, dir,
                                  {"HOME=" + dir});
    EXPECT_EQ(r.out, read_file(dir + "/a4.raw"));  // nothing but audio on standard output
    EXPECT_NE(r.err.find("Playing " + dir + "/a4.mid"), std::string::npos) << r.err;
    EXPECT_NE(f.out.find("Playing " + dir + "/a4.mid"), std::string::npos) << f.out;
}
