// Test doubles for the engine: an output device that keeps the 16-bit
// frames it is given, a scripted interface that records messages and
// display events, synthetic patches (a looped sine with a known root, a
// click) and an event-array builder.  Everything is built in code.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/frequency.h"
#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "player/synth/channel.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voice_table.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/synth/sample_processing.h"
#include "player/common/tables.h"

namespace enginetest {

struct Capture {
    std::vector<int16> pcm;  // interleaved as the device's encoding says
    std::vector<int> requests;
    int fail_writes = 0;
};
inline Capture capture;

inline int cap_open() { return 0; }
inline void cap_close() {}
inline int cap_output(char *buf, int32 bytes) {
    if (capture.fail_writes) return -1;
    auto *p = reinterpret_cast<int16 *>(buf);
    capture.pcm.insert(capture.pcm.end(), p, p + bytes / 2);
    return bytes;
}
// Like a file writer it knows nothing of its own timing: the queries of
// the audio position and fill are refused.
inline int cap_acntl(int request, void *) {
    capture.requests.push_back(request);
    switch (request) {
    case OUT_REQ_PLAYED: case OUT_REQ_FILLED: case OUT_REQ_FILLABLE: case OUT_REQ_QUEUE_SIZE: return -1;
    default: return 0;
    }
}

inline PlayMode capture_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "capture", 'T',
                                "capture", cap_open, cap_close, cap_output, cap_acntl};

struct Script {
    std::map<int, std::pair<int, int32>> at_read;  // read number -> (command, value)
    int reads = 0;
    std::vector<std::string> messages;
    std::vector<ControlEvent> events;
};
inline Script script;

inline int script_read(int32 *valp) {
    int n = script.reads++;
    auto it = script.at_read.find(n);
    if (it == script.at_read.end()) return CMD_NONE;
    *valp = it->second.second;
    return it->second.first;
}
inline int script_cmsg(int, int, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    script.messages.push_back(buf);
    return 0;
}
inline void script_event(ControlEvent *ev) { script.events.push_back(*ev); }
inline int script_open(int, int) { return 0; }
inline void script_close() {}

inline ControlMode script_mode = {"script", 's', 1, 0, 1, 0, script_open, script_close, dumb_pass_playing_list,
                                  script_read, script_cmsg, script_event};

inline bool has_message(const std::string &m) {
    for (auto &s : script.messages)
        if (s == m) return true;
    return false;
}

constexpr int32 FULL_ENVELOPE = 255 << 22;

// A sine of exactly period points a cycle, looped over whole cycles.
struct Patch {
    std::vector<int16> data;
    Sample sample{};
    Instrument inst{};
};

inline void make_sine(Patch &p, int32 rate, int32 root_freq_mhz, int period, int cycles, int amplitude,
                      bool looped, bool envelope) {
    int n = period * cycles;
    p.data.assign(n + SAMPLE_GUARD_POINTS, 0);
    for (int i = 0; i < n; i++)
        p.data[i] = static_cast<int16>(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
    Sample &s = p.sample;
    s = Sample{};
    s.data = p.data.data();
    s.data_length = n << 12;
    s.loop_start = (period * (cycles / 2)) << 12;
    s.loop_end = n << 12;
    s.sample_rate = rate;
    s.low_freq = 0;
    s.high_freq = 0x7FFFFFFF;
    s.root_freq = root_freq_mhz;
    s.panning = 64;
    s.volume = 1.0;
    s.low_velocity = 0;
    s.high_velocity = 127;
    s.modes = SMODE_16BIT | (looped ? SMODE_LOOPING : 0) | (envelope ? SMODE_ENVELOPE : 0);
    if (envelope) {
        // Fast attack to full, hold full, then a release of about 0.1 s.
        int32 offs[6] = {FULL_ENVELOPE, FULL_ENVELOPE, FULL_ENVELOPE, 0, 0, 0};
        int32 rates[6] = {FULL_ENVELOPE / 4, FULL_ENVELOPE, FULL_ENVELOPE, FULL_ENVELOPE / 100, FULL_ENVELOPE,
                          FULL_ENVELOPE};
        for (int i = 0; i < 6; i++) {
            s.envelope_offset[i] = offs[i];
            s.envelope_rate[i] = rates[i];
        }
    }
    p.inst.type = INSTRUMENT_GUS;
    p.inst.samples = 1;
    p.inst.sample = &p.sample;
}

// A 440 Hz sine recorded at 44000 Hz: 100 points a cycle.
inline void make_a440(Patch &p, bool looped = true, bool envelope = false, int amplitude = 16000) {
    make_sine(p, 44000, 440000, 100, 40, amplitude, looped, envelope);
}

struct Song {
    std::vector<MidiEvent> ev;
    void add(int32 t, int type, int ch, int a, int b = 0) {
        ev.push_back(MidiEvent{t, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a),
                               static_cast<uint8>(b)});
    }
    void on(int32 t, int ch, int note, int vel = 127) { add(t, ME_NOTEON, ch, note, vel); }
    void off(int32 t, int ch, int note) { add(t, ME_NOTEOFF, ch, note, 0); }
    void end(int32 t) { add(t, ME_EOT, 0, 0, 0); }
};

// Test patches live in the fixtures; the bank slots that point at them are
// emptied before the patches go, so later tests (and free_instruments)
// never see a freed instrument.
inline void forget_test_patches() {
    for (auto &t : tonebank[0]->tone) t.instrument = nullptr;
    for (auto &t : drumset[0]->tone) t.instrument = nullptr;
    drumset[0]->alt = nullptr;
}

// The base of the engine fixtures.
struct EngineTest : ::testing::Test {
    void TearDown() override { forget_test_patches(); }
};

// Puts the engine in a known state with the capture device and the script.
inline void reset_engine(int32 rate = 44100, bool mono = false) {
    capture = Capture{};
    script = Script{};
    capture_mode.rate = rate;
    capture_mode.encoding = ENC_SIGNED | ENC_16BIT | (mono ? ENC_MONO : 0);
    capture_mode.flag = MODE_PCM;
    play_mode = &capture_mode;
    ctl = &script_mode;
    script_mode.flags = 0;
    engine_reset();
    // The engine's tests measure the dry signal; the effects have their own.
    opt_reverb_control = 0;
    control_ratio = rate / 1000;
    forget_test_patches();
}

inline int render(Song &s) {
    int32 len = s.ev.empty() ? 0 : s.ev.back().time;
    return play_midi(s.ev.data(), len);
}

// Left (or mono) channel of the capture.
inline std::vector<double> channel_of(int which, bool mono = false) {
    std::vector<double> out;
    int stride = mono ? 1 : 2;
    for (size_t i = which; i < capture.pcm.size(); i += stride) out.push_back(capture.pcm[i]);
    return out;
}

// Goertzel power of one frequency over a stretch.
inline double goertzel(const std::vector<double> &x, size_t from, size_t to, double freq, double rate) {
    double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < to && i < x.size(); i++) {
        double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

inline double peak(const std::vector<double> &x, size_t from, size_t to) {
    double m = 0;
    for (size_t i = from; i < to && i < x.size(); i++) m = std::max(m, std::fabs(x[i]));
    return m;
}

inline size_t first_nonzero(const std::vector<double> &x) {
    for (size_t i = 0; i < x.size(); i++)
        if (x[i] != 0) return i;
    return x.size();
}

inline double db(double a, double b) { return 20 * std::log10(a / b); }

}  // namespace enginetest
