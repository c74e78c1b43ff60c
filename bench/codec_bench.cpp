// Speed of our deflate codecs against zlib on the same in-memory data: a
// SoundFont, the MIDI songs and random bytes.  Rates count uncompressed
// bytes; run with --benchmark_repetitions to get medians.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "streams/deflate.h"
#include "streams/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, just as an empty file does.
Bytes read_file(const std::string &path) {
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// The shared test files; LARKSPIN_TESTDATA in the environment overrides
// the build's path (worktrees sit elsewhere than the main checkout).
std::string testdata(const char *name) {
    const char *dir = getenv("LARKSPIN_TESTDATA");
    return std::string(dir != nullptr ? dir : LARKSPIN_TESTDATA) + "/" + name;
}

// The function-local statics are all built on the first call, whichever set is asked for, and
// later calls return references to the same vectors. Each benchmark calls this before its timing
// loop, so file reading is not timed. Any index other than 0 or 1 gives the random bytes.
const Bytes &data_set(int which) {
    static const Bytes sf2 = read_file(testdata("sf2/TimGM6mb.sf2"));
    static const Bytes midi = [] {
        Bytes all;
        for (const char *n : {"music000.mid", "music003.mid", "music006.mid", "music008.mid"}) {
            Bytes one = read_file(testdata((std::string("midi/") + n).c_str()));
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }();
    static const Bytes rnd = [] {
        // The fixed seed gives the same bytes on every run, so results can be compared between
        // runs.
        std::mt19937 rng(5);
        Bytes b(1 << 20);
        for (auto &x : b) x = static_cast<uint8_t>(rng());
        return b;
    }();
    return which == 0 ? sf2 : which == 1 ? midi : rnd;
}

const char *data_name(int which) { return which == 0 ? "sf2" : which == 1 ? "midi" : "random"; }

// Compresses the whole input in one call. It serves both as the timed zlib compressor and as the
// source of the streams that the two inflate benchmarks decode.
Bytes zlib_raw(const Bytes &in, int level) {
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KB window and no zlib header or checksum;
    // the decoding side has to be opened with -15 as well.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the level and window, so it is asked for after the init. With that much
    // room a single Z_FINISH call can complete the stream.
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A read position over bytes owned elsewhere; the vector must outlive the handler that reads
// through it.
struct Memory {
    const Bytes *data;
    size_t pos;
};

// Copies the smaller of the request and what is left, and returns 0 once the data is used up. With
// 100000 bytes and requests of 65536 it returns 65536, then 34464, then 0.
long memory_read(char *buf, long size, void *v) {
    auto *m = static_cast<Memory *>(v);
    size_t n = m->data->size() - m->pos;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    memcpy(buf, m->data->data() + m->pos, n);
    m->pos += n;
    return static_cast<long>(n);
}

constexpr long kChunk = 65536;

void BM_inflate_ours(benchmark::State &state) {
    const Bytes &data = data_set(static_cast<int>(state.range(0)));
    Bytes z = zlib_raw(data, 6);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        // A new cursor for each pass starts at byte 0 again; a used one would deliver nothing.
        Memory m{&z, 0};
        InflateHandler h = open_inflate_handler(memory_read, &m);
        size_t total = 0;
        long n;
        while ((n = zip_inflate(h, buf.data(), kChunk)) > 0) total += static_cast<size_t>(n);
        close_inflate_handler(h);
        if (total != data.size()) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(data_name(static_cast<int>(state.range(0))));
}

void BM_inflate_zlib(benchmark::State &state) {
    const Bytes &data = data_set(static_cast<int>(state.range(0)));
    Bytes z = zlib_raw(data, 6);
    std::vector<uint8_t> buf(kChunk);
    for (auto _ : state) {
        // Setup and teardown are inside the timed loop, matching the open and close of the handler
        // in the other inflate benchmark.
        z_stream s{};
        inflateInit2(&s, -15);
        s.next_in = z.data();
        s.avail_in = static_cast<uInt>(z.size());
        int r;
        // The same buffer is overwritten for each chunk, as only the count matters. The loop ends
        // on Z_STREAM_END or on an error, and the size check below tells a short result from a
        // full one.
        do {
            s.next_out = buf.data();
            s.avail_out = kChunk;
            r = inflate(&s, Z_NO_FLUSH);
        } while (r == Z_OK);
        if (s.total_out != data.size()) state.SkipWithError("wrong size");
        inflateEnd(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(data_name(static_cast<int>(state.range(0))));
}

void BM_deflate_ours(benchmark::State &state) {
    const Bytes &data = data_set(static_cast<int>(state.range(0)));
    int level = static_cast<int>(state.range(1));
    std::vector<char> buf(kChunk);
    size_t total = 0;
    for (auto _ : state) {
        Memory m{&data, 0};
        DeflateHandler h = open_deflate_handler(memory_read, &m, level);
        // Reset on each pass, so the ratio describes one compression and not the sum of all.
        total = 0;
        long n;
        while ((n = zip_deflate(h, buf.data(), kChunk)) > 0) total += static_cast<size_t>(n);
        close_deflate_handler(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    // Compressed size over original size: 0.25 means a quarter of the input, and above 1 the data
    // grew.
    state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(data.size());
    state.SetLabel(data_name(static_cast<int>(state.range(0))));
}

void BM_deflate_zlib(benchmark::State &state) {
    const Bytes &data = data_set(static_cast<int>(state.range(0)));
    int level = static_cast<int>(state.range(1));
    size_t total = 0;
    for (auto _ : state) total = zlib_raw(data, level).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(data.size());
    state.SetLabel(data_name(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_inflate_ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Three data sets by three levels make nine runs; the first argument is the data index, the second
// the level.
BENCHMARK(BM_deflate_ours)->ArgsProduct({{0, 1, 2}, {1, 6, 9}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_zlib)->ArgsProduct({{0, 1, 2}, {1, 6, 9}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
