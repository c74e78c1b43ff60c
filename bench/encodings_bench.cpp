// Speed of the in-place converters on one engine block (2048 stereo
// frames), reported as frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "player/output/encodings.h"

namespace {

constexpr int32 FRAMES = 2048, SAMPLES = FRAMES * 2;

std::vector<int32> source_block() {
    std::vector<int32> b(SAMPLES);
    uint32 x = 12345;
    for (int32 &s : b) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int32>(x) >> 1;  // some clip, most do not
    }
    return b;
}

template <void (*Conv)(int32 *, int32)>
void BM_convert(benchmark::State &state) {
    // The block is converted again and again in place: the loops cost the
    // same whatever the values, and no copy is timed with them.
    std::vector<int32> buf = source_block();
    for (auto _ : state) {
        Conv(buf.data(), SAMPLES);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES,
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_convert, s32tos16);
BENCHMARK_TEMPLATE(BM_convert, s32tou16);
BENCHMARK_TEMPLATE(BM_convert, s32tos16x);
BENCHMARK_TEMPLATE(BM_convert, s32tou16x);
BENCHMARK_TEMPLATE(BM_convert, s32tos8);
BENCHMARK_TEMPLATE(BM_convert, s32tou8);
BENCHMARK_TEMPLATE(BM_convert, s32toulaw);
BENCHMARK_TEMPLATE(BM_convert, s32toalaw);

}  // namespace

BENCHMARK_MAIN();
