// Speed of the output-stage effects on one engine block (2048 stereo
// frames at 44100 Hz), reported as frames per second: the channel reverb
// with one send, the mono reverb, the left-right delay and noise shaping.
#include <benchmark/benchmark.h>

#include <vector>

#include "player/output/effects.h"

namespace {

constexpr int32 FRAMES = 2048, SAMPLES = FRAMES * 2;

PlayMode bench_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "bench", 'b', "bench",
                       nullptr, nullptr, nullptr, nullptr};

// A linear congruential generator whose unsigned arithmetic wraps modulo 2^32, so the block is the
// same every time. The shift by 6 keeps samples within -33554432 to 33554431.
std::vector<int32> source_block(int32 n) {
    std::vector<int32> b(n);
    uint32 x = 12345;
    for (int32 &s : b) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int32>(x) >> 6;
    }
    return b;
}

template <typename F>
void run(benchmark::State &state, int32 encoding, F step) {
    // The mode is filled in and made current before init_effect, so that setup runs with the
    // encoding being measured.
    bench_mode.encoding = encoding;
    play_mode = &bench_mode;
    init_effect();
    const std::vector<int32> src = source_block(SAMPLES);
    // The step works on this buffer in place and each pass continues from the last one's output,
    // so no copy is timed.
    std::vector<int32> buf = src;
    for (auto _ : state) {
        step(buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES,
                                                    benchmark::Counter::kIsRate);
}

void BM_channel_reverb(benchmark::State &state) {
    run(state, ENC_SIGNED | ENC_16BIT, [](int32 *b) {
        // The two reverb calls take a count of samples, 4096 for the block, where the other
        // effects here are given 2048 frames.
        set_ch_reverb(b, SAMPLES, 64);
        do_ch_reverb(b, SAMPLES);
    });
}
void BM_mono_reverb(benchmark::State &state) {
    run(state, ENC_SIGNED | ENC_16BIT | ENC_MONO, [](int32 *b) { do_mono_reverb(b, FRAMES); });
}
void BM_left_right_delay(benchmark::State &state) {
    // The mode is a global, set before run does its setup and put back to -1 afterwards so that
    // later benchmarks do not inherit it.
    effect_lr_mode = 1;
    run(state, ENC_SIGNED | ENC_16BIT, [](int32 *b) { effect_left_right_delay(b, FRAMES); });
    effect_lr_mode = -1;
}
void BM_noise_shaping(benchmark::State &state) {
    noise_sharp_type = 4;
    run(state, ENC_SIGNED, [](int32 *b) { ns_shaping8(b, FRAMES); });
    noise_sharp_type = 0;
}

BENCHMARK(BM_channel_reverb);
BENCHMARK(BM_mono_reverb);
BENCHMARK(BM_left_right_delay);
BENCHMARK(BM_noise_shaping);

}  // namespace

BENCHMARK_MAIN();
