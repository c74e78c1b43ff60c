// The deflate compressor: every level inflates back with zlib and with our
// decoder, stays within a few percent of zlib's size, and handles the
// input shapes that matter (empty, incompressible, one long run).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "deflate_fixtures.h"
#include "streams/deflate.h"

using namespace deflate_fixtures;

namespace {

// Drains the compressor through a buffer of bufsize bytes until a call returns 0 or less. An error
// therefore just ends the output early, and callers find it by inflating or comparing the result.
// A refused level gives an empty vector.
Bytes our_deflate(const Bytes &data, int level, long bufsize = 65536, size_t read_chunk = SIZE_MAX) {
    MemoryInput in{&data};
    in.chunk = read_chunk;
    DeflateHandler h = open_deflate_handler(memory_read, &in, level);
    Bytes out;
    if (h == nullptr) return out;
    std::vector<char> buf(static_cast<size_t>(bufsize));
    long n;
    while ((n = zip_deflate(h, buf.data(), bufsize)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    close_deflate_handler(h);
    return out;
}

// A missing file gives an empty vector, which the round-trip test turns into a failure. The second
// resize trims the buffer to what fread delivered, so a file shorter than max is fine.
Bytes file_prefix(const std::string &path, size_t max) {
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    out.resize(max);
    out.resize(fread(out.data(), 1, max, f));
    fclose(f);
    return out;
}

struct DataSet {
    const char *name;
    Bytes data;
};

// The sets are built once, on the first call, and shared by later ones, so the files are read once
// per run. The generated set has to stay first, because HigherLevelsCompressBetter takes index 0.
const std::vector<DataSet> &data_sets() {
    static const std::vector<DataSet> sets = {
        {"generated", sample_data(400000, 2)},
        {"soundfont", file_prefix(LARKSPIN_TESTDATA "/sf2/TimGM6mb.sf2", 1500000)},
        {"song", file_prefix(LARKSPIN_TESTDATA "/midi/music000.mid", 200000)},
    };
    return sets;
}

TEST(Deflate, EveryLevelRoundTripsAndMatchesZlibsSize) {
    for (const DataSet &set : data_sets()) {
        ASSERT_FALSE(set.data.empty()) << set.name << ": shared test file missing";
        for (int level = 1; level <= 9; level++) {
            Bytes z = our_deflate(set.data, level);
            Bytes back;
            ASSERT_TRUE(zlib_inflate(z, &back)) << set.name << " level " << level;
            EXPECT_TRUE(back == set.data) << set.name << " level " << level;
            Inflated ours = our_inflate(z, 65536);
            EXPECT_EQ(ours.last, 0);
            EXPECT_TRUE(ours.out == set.data) << set.name << " level " << level;
            size_t theirs = zlib_deflate(set.data, level).size();
            // The allowance is one-sided: against 100000 bytes from zlib, up to 105000 pass, and
            // any smaller size passes too.
            EXPECT_LE(static_cast<double>(z.size()), 1.05 * static_cast<double>(theirs))
                << set.name << " level " << level << ": " << z.size() << " vs zlib " << theirs;
        }
    }
}

TEST(Deflate, HigherLevelsCompressBetter) {
    const Bytes &data = data_sets()[0].data;
    EXPECT_GT(our_deflate(data, 1).size(), our_deflate(data, 6).size());
    EXPECT_GE(our_deflate(data, 6).size(), our_deflate(data, 9).size());
}

TEST(Deflate, LevelsOutsideOneToNineAreRefused) {
    Bytes data(10, 'x');
    MemoryInput in{&data};
    for (int level : {-1, 0, 10}) EXPECT_EQ(open_deflate_handler(memory_read, &in, level), nullptr) << level;
}

TEST(Deflate, EmptyInputGivesNoBytes) {
    Bytes empty;
    MemoryInput in{&empty};
    DeflateHandler h = open_deflate_handler(memory_read, &in, 6);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(in.calls, 0);  // nothing is read before the first call
    char buf[16];
    // Empty input yields no stream at all, not even an empty final block, and a further call after
    // the end must return 0 again.
    EXPECT_EQ(zip_deflate(h, buf, sizeof buf), 0);
    EXPECT_EQ(zip_deflate(h, buf, sizeof buf), 0);
    close_deflate_handler(h);
}

TEST(Deflate, OneByteBuffersGetTheSameStream) {
    const Bytes data = sample_data(100000, 4);
    for (int level : {1, 6}) {
        Bytes whole = our_deflate(data, level);
        MemoryInput in{&data};
        DeflateHandler h = open_deflate_handler(memory_read, &in, level);
        Bytes bytewise;
        char c;
        long n;
        while ((n = zip_deflate(h, &c, 1)) == 1) bytewise.push_back(static_cast<uint8_t>(c));
        // The loop stops on anything but 1, so this check tells a normal end from an error.
        EXPECT_EQ(n, 0);
        close_deflate_handler(h);
        EXPECT_TRUE(bytewise == whole) << level;
    }
}

TEST(Deflate, SmallInputReadsRoundTrip) {
    const Bytes data = sample_data(120000, 6);
    for (size_t chunk : {size_t{1}, size_t{100}, size_t{40000}}) {
        Bytes z = our_deflate(data, 6, 4096, chunk);
        Bytes back;
        ASSERT_TRUE(zlib_inflate(z, &back)) << chunk;
        EXPECT_TRUE(back == data) << chunk;
    }
}

TEST(Deflate, RandomBytesAreStored) {
    const Bytes data = random_bytes(200000);
    for (int level : {1, 9}) {
        Bytes z = our_deflate(data, level);
        Bytes back;
        ASSERT_TRUE(zlib_inflate(z, &back));
        EXPECT_TRUE(back == data);
        // A deflate block starts with its final flag in bit 0 and its type in bits 1 and 2, where
        // type 0 means stored.
        EXPECT_EQ((z[0] >> 1) & 3, 0) << "first block kind";
        // Stored blocks cost 5 bytes each, a block per at most 64 KB.
        EXPECT_LE(z.size(), data.size() + 5 * (data.size() / 32768 + 2)) << level;
    }
}

TEST(Deflate, LongRunBecomesLongMatches) {
    const Bytes data(65536, 0x55);
    for (int level : {1, 4, 9}) {
        Bytes z = our_deflate(data, level);
        // A deflate match covers at most 258 bytes, so the run needs about 255 matches, and 400
        // bytes leave each of them some 12 bits.
        EXPECT_LT(z.size(), 400u) << level;
        Inflated back = our_inflate(z, 1000);
        EXPECT_TRUE(back.out == data) << level;
    }
}

TEST(Deflate, HandlersCanCloseEarlyAndRunSideBySide) {
    const Bytes a = sample_data(300000, 7), b = sample_data(200000, 8);
    MemoryInput ia{&a};
    DeflateHandler h = open_deflate_handler(memory_read, &ia, 6);
    char buf[100];
    EXPECT_EQ(zip_deflate(h, buf, sizeof buf), 100);
    close_deflate_handler(h);  // output still queued

    MemoryInput ja{&a}, jb{&b};
    DeflateHandler ha = open_deflate_handler(memory_read, &ja, 3);
    DeflateHandler hb = open_deflate_handler(memory_read, &jb, 8);
    Bytes za, zb;
    // Both counts start at 1 to enter the loop. A stream that has returned 0 is not called again
    // while the other one finishes.
    long n1 = 1, n2 = 1;
    char big[5000];
    while (n1 > 0 || n2 > 0) {
        if (n1 > 0 && (n1 = zip_deflate(ha, big, 3000)) > 0) za.insert(za.end(), big, big + n1);
        if (n2 > 0 && (n2 = zip_deflate(hb, big, 5000)) > 0) zb.insert(zb.end(), big, big + n2);
    }
    close_deflate_handler(ha);
    close_deflate_handler(hb);
    // Each interleaved stream must equal one made alone with another buffer size, so state leaking
    // between the handlers would show here.
    EXPECT_TRUE(za == our_deflate(a, 3));
    EXPECT_TRUE(zb == our_deflate(b, 8));
}

}  // namespace
