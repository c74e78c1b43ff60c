// Speed of the synthesis engine: N sounding voices rendered for M blocks
// through the block loop's rendering step (resampling, envelopes, mixing),
// and the resampler's run loop with each four-point kernel.  Reports audio
// seconds rendered per CPU second; the cost should grow linearly in voices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "player/synth/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/synth/song_loop.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/synth/resample_run.h"
#include "player/common/tables.h"
#include "player/output/effects.h"

namespace {

int null_output(char *, int32 bytes) { return bytes; }
int null_acntl(int, void *) { return 0; }
int null_open() { return 0; }
void null_close() {}
PlayMode null_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "null", 'n', "null",
                      null_open, null_close, null_output, null_acntl};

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
    play_mode = &null_mode;
    control_ratio = 44;
    voices = MAX_VOICES;
    tonebank[0]->tone[0].instrument = &patch().inst;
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
    state.counters["voice_blocks_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderVoices)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(256);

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
}
BENCHMARK(BM_Reverb)->ArgName("busy")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
