/*
 * Sets up what the driver tests need and measures what comes out. driver_host_setup() creates one
 * temporary folder per process, and the songs, captures and instrument configuration are written
 * there, so it has to run before the helpers that use the folder. Settings reach the library
 * through environment variables, which the tests change between opens. Songs are built as MIDI
 * bytes and commands go through the media layer. Captured samples are read back as interleaved
 * stereo, of which the measurements use the left channel.
 */
#include "driver_host.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"

namespace {
TempDir *dir = nullptr;

void put_be(std::string &s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_vlq(std::string &s, uint32_t v) {
    // The last byte has its top bit clear and every byte put in front has it set. 960 leaves 0x40
    // and then 7, giving 87 40.
    std::string b(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    s += b;
}
}  // namespace

const std::string &host_dir() { return dir->path; }

void driver_host_setup(double clock_factor) {
    // The folder is made once, but the environment and clock are set on each call, so calling
    // again undoes a test's own sink or configuration.
    if (!dir) {
        dir = new TempDir;  // lives as long as the process, with the library's threads
        dir->file("larkspin.cfg", "dir " LARKSPIN_TESTDATA "/freepats\nbank 0\n0 Tone_000/079_Ocarina.pat\n");
    }
    setenv("LARKSPIN_MCI_DRIVER", LARKSPIN_DRIVER_LIBRARY, 1);
    setenv("LARKSPINDIR", dir->path.c_str(), 1);
    unsetenv("MMBASE");
    platform_set_clock_factor(clock_factor);
    audio_to_null();
}

std::string capture_to(const std::string &name) {
    std::string path = dir->path + "/" + name;
    setenv("LARKSPIN_AUDIO_SINK", ("file:" + path).c_str(), 1);
    return path;
}

void audio_to_null() { setenv("LARKSPIN_AUDIO_SINK", "null", 1); }

std::string song_bytes(const std::vector<Note> &notes) {
    std::vector<std::pair<uint32_t, std::string>> events;  // tick, bytes
    events.push_back({0, std::string("\xC0\x00", 2)});
    for (const Note &n : notes) {
        const char key = static_cast<char>(n.key);
        // 480 ticks a beat at two beats a second make 960 ticks a second: a note at 1.5 s starts
        // at tick 1440.
        const uint32_t on = static_cast<uint32_t>(n.at_s * 960), off = static_cast<uint32_t>((n.at_s + n.length_s) * 960);
        events.push_back({on, std::string{'\x90', key, '\x64'}});
        events.push_back({off, std::string{'\x80', key, '\x00'}});
    }
    // Stable, so events on one tick keep their insertion order: the program change stays ahead of
    // a note at 0, and a note listed earlier ends before the next begins on the same tick.
    std::stable_sort(events.begin(), events.end(), [](auto &a, auto &b) { return a.first < b.first; });
    std::string t;
    uint32_t now = 0;
    for (auto &[tick, b] : events) {
        put_vlq(t, tick - now);
        now = tick;
        t += b;
    }
    put_vlq(t, 0);
    t += std::string("\xFF\x2F\x00", 3);
    std::string s = "MThd";
    put_be(s, 6, 4);
    put_be(s, 0, 2);
    put_be(s, 1, 2);
    put_be(s, 480, 2);
    s += "MTrk";
    put_be(s, static_cast<uint32_t>(t.size()), 4);
    return s + t;
}

std::string write_song(const std::string &name, const std::vector<Note> &notes) {
    return dir->file(name, song_bytes(notes));
}

std::string write_song(const std::string &name, double length_s) { return write_song(name, {{0, length_s}}); }

Reply mci(const std::string &command, ULONG hwnd) {
    char reply[200] = "";
    ULONG rc = mciSendString(command.c_str(), reply, sizeof reply, hwnd, 0);
    return {rc, reply};
}

ULONG mci_number(const std::string &command) {
    Reply r = mci(command);
    EXPECT_EQ(r.rc, 0u) << command;
    char *end = nullptr;
    unsigned long v = strtoul(r.text.c_str(), &end, 10);
    // The number must fill the whole reply, so trailing text fails the test too.
    EXPECT_TRUE(!r.text.empty() && end && *end == '\0') << command << " replied " << r.text;
    return static_cast<ULONG>(v);
}

std::vector<int16_t> read_capture(const std::string &path) {
    std::vector<int16_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof buf[0], 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

size_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

double rms(const std::vector<int16_t> &stereo, size_t from, size_t to) {
    // A frame is two samples, so the end is cut to half the vector's size; an empty range then
    // gives 0.
    to = std::min(to, stereo.size() / 2);
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += double(stereo[2 * i]) * stereo[2 * i];
    return std::sqrt(sum / double(to - from));
}

size_t onset(const std::vector<int16_t> &stereo, int threshold) {
    for (size_t i = 0; i < stereo.size() / 2; i++)
        if (std::abs(int(stereo[2 * i])) >= threshold) return i;
    return std::string::npos;
}

double strongest(const std::vector<int16_t> &stereo, size_t from, size_t to, const std::vector<double> &hz) {
    to = std::min(to, stereo.size() / 2);
    // Starting below zero lets the first candidate win even on silence, where every power is 0.
    double best = 0, best_power = -1;
    for (double f : hz) {
        double w = 2 * M_PI * f / 22050, c = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (size_t i = from; i < to; i++) {
            double s0 = stereo[2 * i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Squared magnitude, not scaled by length; the candidates share one range, so they still
        // compare.
        double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

bool next_notification(uint32_t hwnd, PlatformNotification *n, int timeout_ms) {
    return platform_window_wait(hwnd, n, timeout_ms);
}

uint16_t open_direct(const std::string &element, ULONG *rc) {
    MCI_OPEN_PARMS p{};
    p.pszDeviceType = MCI_DEVTYPE_SEQUENCER;
    p.pszElementName = element.c_str();
    ULONG r = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID | (element.empty() ? 0 : MCI_OPEN_ELEMENT), &p, 0);
    if (rc) *rc = r;
    // Only the low word decides failure; rc receives the full value.
    return (r & 0xFFFF) ? 0 : p.usDeviceID;
}

struct WorkerHold::Dir : TempDir {};

WorkerHold::WorkerHold() : dir(new Dir) {
    mkfifo((dir->path + "/hold.pat").c_str(), 0600);
    dir->file("larkspin.cfg", "dir " + dir->path + "\nbank 0\n0 hold.pat\n");
    setenv("LARKSPINDIR", dir->path.c_str(), 1);
}

WorkerHold::~WorkerHold() {
    // Release comes first: it needs the folder's path, and a worker still waiting on the fifo has
    // to be let go before the folder is deleted.
    release();
    setenv("LARKSPINDIR", host_dir().c_str(), 1);
    delete dir;
}

const std::string &WorkerHold::config_dir() const { return dir->path; }

bool WorkerHold::release() {
    if (released) return true;
    // Set before the attempt, so the destructor does not open the fifo again after a test's own
    // release.
    released = true;
    // Without a reader the open fails at once; the worker comes to read soon.
    int fd = -1;
    // Up to 500 tries 10 ms apart, about five seconds.
    for (int i = 0; i < 500 && fd < 0; i++) {
        fd = open((dir->path + "/hold.pat").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return false;
    // Back to blocking mode, so that a patch larger than the pipe's buffer is written whole as the
    // worker drains it.
    fcntl(fd, F_SETFL, 0);
    std::ifstream in(LARKSPIN_TESTDATA "/freepats/Tone_000/079_Ocarina.pat", std::ios::binary);
    std::stringstream patch;
    patch << in.rdbuf();
    const std::string bytes = patch.str();
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return whole;
}
