// Speed of the synthesis engine, per voice: sounding voices rendered through
// the block loop's rendering step (resampling, envelopes, mixing), the
// resampler's run loop with each four-point kernel, and the reverb network.
// Costs are reported per voice-block (2048 frames of one voice) and per
// voice-frame, so paths that make different numbers of voices per note
// (a SoundFont's stereo pairs and layers) compare on one scale.
//
// The voice paths:
//   BM_RenderVoices   N voices of one looped, enveloped sine, resampled.
//   BM_Phrase/...     a phrase of real instruments: 24 notes on 8 programs
//                     held for 16 blocks and released for 16, with the
//                     freepats patches or the TimGM6mb SoundFont, from the
//                     resample cache (after a prescan, as the player does)
//                     or without it; and a phrase of drum hits (the
//                     patches' drums play pre-resampled data).
// Reverb is off in the voice benchmarks; BM_Reverb measures it alone.
// The real files are found through LARKSPIN_TESTDATA (the environment's,
// else the build's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/config_reader.h"
#include "player/instruments/soundfont.h"
#include "player/dispatch/event_dispatch.h"
#include "player/dispatch/prescan.h"
#include "player/synth/mixer.h"
#include "player/synth/sample_processing.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/synth/resample_run.h"
#include "player/common/tables.h"
#include "player/output/effects.h"
#include "streams/input_file.h"
#include "support/memory.h"
#include "streams/url_file.h"

namespace {

int null_output(char *, int32 bytes) { return bytes; }
int null_acntl(int, void *) { return 0; }
int null_open() { return 0; }
void null_close() {}
PlayMode null_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "null", 'n', "null",
                      null_open, null_close, null_output, null_acntl};

int quiet_cmsg(int, int, const char *, ...) { return 0; }
int quiet_read(int32 *) { return CMD_NONE; }
void quiet_event(ControlEvent *) {}
ControlMode quiet_ctl = {"quiet", 'q', 0, 0, 1, 0, nullptr, nullptr, nullptr, quiet_read, quiet_cmsg, quiet_event};

// The engine as the player sets it up for 44.1 kHz stereo, reverb off.
void engine_setup() {
    ctl = &quiet_ctl;
    play_mode = &null_mode;
    control_ratio = 44;
    voices = MAX_VOICES;
    opt_reverb_control = 0;
}

constexpr double FRAMES = AUDIO_BUFFER_SIZE;

// Seconds per voice-block and per voice-frame from a count of voice-blocks
// (CPU time divided by the count).
void per_voice_counters(benchmark::State &state, double voice_blocks, bool iteration_invariant) {
    const auto f = static_cast<benchmark::Counter::Flags>(
        (iteration_invariant ? benchmark::Counter::kIsIterationInvariantRate : benchmark::Counter::kIsRate) |
        benchmark::Counter::kInvert);
    state.counters["per_voice_block"] = benchmark::Counter(voice_blocks, f);
    state.counters["per_voice_frame"] = benchmark::Counter(voice_blocks * FRAMES, f);
}

struct Patch {
    std::vector<int16> data;
    Sample s{};
    Instrument inst{};
};

// A looped, enveloped sine recorded at 44 kHz, as a typical GUS patch.
Patch &patch() {
    static Patch p = [] {
        Patch q;
        const int n = 4000;
        q.data.assign(n + SAMPLE_GUARD_POINTS, 0);
        for (int i = 0; i < n; i++) q.data[i] = static_cast<int16>(12000 * std::sin(2 * M_PI * i / 100));
        q.s.data = q.data.data();
        q.s.data_length = n << 12;
        q.s.loop_start = 2000 << 12;
        q.s.loop_end = n << 12;
        q.s.sample_rate = 44000;
        q.s.high_freq = 0x7FFFFFFF;
        q.s.root_freq = 440000;
        q.s.panning = 40;
        q.s.volume = 1.0;
        q.s.high_velocity = 127;
        q.s.modes = SMODE_16BIT | SMODE_LOOPING | SMODE_ENVELOPE;
        for (int i = 0; i < 3; i++) {
            q.s.envelope_offset[i] = 250 << 22;
            q.s.envelope_rate[i] = 1 << 22;
        }
        q.inst = Instrument{INSTRUMENT_GUS, 1, &q.s};
        return q;
    }();
    return p;
}

void start_voices(int n) {
    engine_setup();
    tonebank[0]->tone[0].instrument = &patch().inst;
    resamp_cache_reset();
    reset_midi(0);
    for (int i = 0; i < n; i++) {
        // Spread over channels and pitches; some panned, some centred.
        MidiEvent pan{0, ME_PAN, static_cast<uint8>(i % 16 == 9 ? 0 : i % 16), static_cast<uint8>((i * 37) % 128), 0};
        play_event_dispatch(&pan);
        MidiEvent on{0, ME_NOTEON, pan.channel, static_cast<uint8>(36 + (i * 5) % 60), 100};
        note_on(&on);
    }
}

void BM_RenderVoices(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    start_voices(n);
    for (auto _ : state) {
        current_sample = 0;
        buffer_pointer = common_buffer;
        do_compute_data(AUDIO_BUFFER_SIZE);
        benchmark::DoNotOptimize(common_buffer[0]);
    }
    state.counters["voices"] = n;
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(AUDIO_BUFFER_SIZE) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    per_voice_counters(state, n, true);
}
BENCHMARK(BM_RenderVoices)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(256);

// --- Phrases of real instruments --------------------------------------------------------

std::string testdata() {
    const char *env = getenv("LARKSPIN_TESTDATA");
    return env && *env ? env : LARKSPIN_TESTDATA;
}

// Melodic programs on channels 0..7 (all present in freepats), and drum notes.
constexpr int PROGRAMS[] = {0, 4, 24, 33, 48, 56, 73, 80};
constexpr int NOTES[] = {48, 55, 60, 64, 67, 72};
constexpr int DRUMS[] = {35, 38, 42, 46, 49, 51};
constexpr int HOLD_BLOCKS = 16, RELEASE_BLOCKS = 16;

// One set of instruments, loaded once: the programs above and the drum notes.
struct Bank {
    bool ok = false;
    std::string error;
    Instrument *prog[128] = {};
    Instrument *drum[128] = {};

    // load(is_drum, number) gives each instrument; one missing spoils the bank.
    template <class Load>
    void fill(Load load, const std::string &source) {
        ok = true;
        for (int p : PROGRAMS) ok = (prog[p] = load(false, p)) && ok;
        for (int d : DRUMS) ok = (drum[d] = load(true, d)) && ok;
        if (!ok) error = "an instrument did not load from " + source;
    }
    // Puts the instruments in the slots that notes look up, or empties them.
    void install(bool on) const {
        for (int p : PROGRAMS) tonebank[0]->tone[p].instrument = on ? prog[p] : nullptr;
        for (int d : DRUMS) drumset[0]->tone[d].instrument = on ? drum[d] : nullptr;
    }
};

Bank &freepats() {
    static Bank b = [] {
        Bank r;
        engine_setup();
        url_add_module(&URL_module_file);
        std::string dir = testdata() + "/freepats", cfg = dir + "/freepats.cfg";
        add_to_pathlist(dir.data());
        if (read_config_file(cfg.data(), 0) != 0) {
            r.error = "cannot read " + cfg;
            return r;
        }
        // Loaded before any SoundFont is registered, so these are the patches.
        r.fill([](bool dr, int n) { return load_instrument(dr, 0, n); }, cfg);
        return r;
    }();
    return b;
}

Bank &timgm6mb() {
    static Bank b = [] {
        freepats();  // the patches first: once a font is registered, it serves every slot
        Bank r;
        engine_setup();
        std::string font = testdata() + "/sf2/TimGM6mb.sf2";
        r.fill([&](bool dr, int n) { return dr ? extract_soundfont(font.data(), 128, 0, n)
                                               : extract_soundfont(font.data(), 0, n, -1); },
               font);
        return r;
    }();
    return b;
}

// The phrase's events: program changes, then all notes on at frame 0 and
// off after the hold.  Melodic notes on channels 0..7, or drum hits on 9.
std::vector<MidiEvent> phrase_events(bool drums) {
    std::vector<MidiEvent> ev;
    const int32 off = HOLD_BLOCKS * AUDIO_BUFFER_SIZE;
    if (drums) {
        for (int d : DRUMS) {
            ev.push_back({0, ME_NOTEON, 9, static_cast<uint8>(d), 100});
            ev.push_back({off, ME_NOTEOFF, 9, static_cast<uint8>(d), 0});
        }
    } else {
        for (int c = 0; c < 8; c++) ev.push_back({0, ME_PROGRAM, static_cast<uint8>(c), static_cast<uint8>(PROGRAMS[c]), 0});
        for (int i = 0; i < 24; i++) {
            const uint8 c = static_cast<uint8>(i % 8), n = static_cast<uint8>(NOTES[(i * 5 + c) % 6] + (c == 3 ? -24 : 0));
            ev.push_back({0, ME_NOTEON, c, n, 100});
            ev.push_back({off, ME_NOTEOFF, c, n, 0});
        }
    }
    std::stable_sort(ev.begin(), ev.end(), [](const MidiEvent &a, const MidiEvent &b) { return a.time < b.time; });
    ev.push_back({off + RELEASE_BLOCKS * AUDIO_BUFFER_SIZE, ME_EOT, 0, 0, 0});
    return ev;
}

// What the voices of a phrase were doing, block by block.
struct PhraseTally {
    double voice_blocks = 0, notes = 0, voices_started = 0;
    double released = 0, cached = 0, pre_resampled = 0, hard_panned = 0, vibrato = 0;
    double looping = 0, loop_points = 0;

    void count(const Voice &v) {
        voice_blocks++;
        if (v.status & (VOICE_OFF | VOICE_DIE)) released++;
        if (v.cache) cached++;
        if (v.sample->sample_rate == 0) pre_resampled++;
        if (v.panned == PANNED_LEFT || v.panned == PANNED_RIGHT) hard_panned++;
        if (v.vibrato_control_ratio) vibrato++;
        if ((v.sample->modes & SMODE_LOOPING) && loop_fits(v.sample)) {
            looping++;
            loop_points += (v.sample->loop_end - v.sample->loop_start) / 4096.0;
        }
    }
};

// Plays the phrase once: events at their frames, blocks between them.
void play_phrase(const std::vector<MidiEvent> &ev, PhraseTally *t) {
    reset_voices();
    current_sample = 0;
    size_t e = 0;
    const int32 end = ev.back().time;
    while (current_sample < end) {
        for (; e < ev.size() && ev[e].time <= current_sample; e++) {
            MidiEvent m = ev[e];
            play_event_dispatch(&m);
            if (t && m.type == ME_NOTEON) t->notes++;
        }
        if (t) {
            for (int i = 0; i < upper_voices; i++)
                if (voice[i].status != VOICE_FREE) t->count(voice[i]);
            if (current_sample == 0)
                for (int i = 0; i < upper_voices; i++) t->voices_started += voice[i].status != VOICE_FREE;
        }
        buffer_pointer = common_buffer;
        do_compute_data(AUDIO_BUFFER_SIZE);
        benchmark::DoNotOptimize(common_buffer[0]);
    }
}

enum Which { FREEPATS, TIMGM6MB };

// One phrase per iteration; cached: the resample cache filled by a prescan
// of the phrase, as the player fills it before a song, at the largest size
// the allocator allows (the player's default of 2 MB holds fewer of these
// long samples).  The share of voice-blocks that still play without it is
// in the counters.
void BM_Phrase(benchmark::State &state, Which which, bool drums, bool cached) {
    Bank &b = which == FREEPATS ? freepats() : timgm6mb();
    if (!b.ok) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    engine_setup();
    b.install(true);
    std::vector<MidiEvent> ev = phrase_events(drums);
    const int32 default_cache_size = allocate_cache_size;
    if (cached) {
        allocate_cache_size = static_cast<int32>(SAFE_MALLOC_LIMIT - 2 * SAMPLE_GUARD_POINTS);
        play_midi_prescan(ev.data());
    } else {
        resamp_cache_reset();
    }
    reset_midi(0);
    // The same phrase every time, so one untimed run gives the counts.
    PhraseTally t;
    play_phrase(ev, &t);
    for (auto _ : state) play_phrase(ev, nullptr);
    per_voice_counters(state, t.voice_blocks, true);
    auto share = [&](double x) { return t.voice_blocks ? x / t.voice_blocks : 0.0; };
    state.counters["voice_blocks"] = t.voice_blocks;
    state.counters["voices_per_note"] = t.notes ? t.voices_started / t.notes : 0;
    state.counters["released"] = share(t.released);
    state.counters["cached"] = share(t.cached);
    state.counters["pre_resampled"] = share(t.pre_resampled);
    state.counters["hard_panned"] = share(t.hard_panned);
    state.counters["vibrato"] = share(t.vibrato);
    state.counters["loop_points"] = t.looping ? t.loop_points / t.looping : 0;
    b.install(false);  // no slot left pointing at them for the next benchmark
    allocate_cache_size = default_cache_size;
    resamp_cache_reset();
    reset_voices();
}
BENCHMARK_CAPTURE(BM_Phrase, patch_uncached, FREEPATS, false, false);
BENCHMARK_CAPTURE(BM_Phrase, patch_cached, FREEPATS, false, true);
BENCHMARK_CAPTURE(BM_Phrase, sf2_uncached, TIMGM6MB, false, false);
BENCHMARK_CAPTURE(BM_Phrase, sf2_cached, TIMGM6MB, false, true);
// Drum notes never play from the cache; the patch loader pre-resamples
// its drums, the SoundFont loader only those zones that are unlooped and
// fix their key.
BENCHMARK_CAPTURE(BM_Phrase, patch_drums, FREEPATS, true, false);
BENCHMARK_CAPTURE(BM_Phrase, sf2_drums, TIMGM6MB, true, false);

// --- Kernels and effects ----------------------------------------------------------------

template <class K>
void BM_ResampleRun(benchmark::State &state) {
    const Patch &p = patch();
    std::vector<int16> out(AUDIO_BUFFER_SIZE);
    for (auto _ : state) {
        int64 ofs = 4096;
        for (int k = 0; k < 1; k++)
            ofs = resample_run_t<K>(p.s.data, ofs, 3001, AUDIO_BUFFER_SIZE, out.data(), 0, p.s.data_length, false);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(ofs);
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(AUDIO_BUFFER_SIZE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_TEMPLATE(BM_ResampleRun, CsplineKernel);
BENCHMARK_TEMPLATE(BM_ResampleRun, LagrangeKernel);

// The reverb network per frame: two channel sends and the network over one
// block of a busy signal, and over silence after the state has died away.
void BM_Reverb(benchmark::State &state) {
    const bool silent = state.range(0) == 0;
    init_reverb(44100);
    std::vector<int32> ch(AUDIO_BUFFER_SIZE * 2), out(AUDIO_BUFFER_SIZE * 2);
    uint32 r = 1;
    for (auto &v : ch) v = silent ? 0 : static_cast<int32>((r = r * 1664525u + 1013904223u) >> 4) - (1 << 27);
    if (silent)
        for (int i = 0; i < 200; i++) do_ch_reverb(out.data(), AUDIO_BUFFER_SIZE * 2);
    for (auto _ : state) {
        std::copy(ch.begin(), ch.end(), out.begin());
        set_ch_reverb(ch.data(), AUDIO_BUFFER_SIZE * 2, 40);
        set_ch_reverb(out.data(), AUDIO_BUFFER_SIZE * 2, 54);
        do_ch_reverb(out.data(), AUDIO_BUFFER_SIZE * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(AUDIO_BUFFER_SIZE, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_frame"] = benchmark::Counter(
        AUDIO_BUFFER_SIZE, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reverb)->ArgName("busy")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
