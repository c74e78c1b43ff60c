// The library's GUS patch loader on patch bytes built here: conversions of
// the data and loops, the automatic stripping rules, and every bad-patch
// rule (short data, bad loops, zero rates, the memory limit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "lib_test_host.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"

namespace {
// Builds GUS patches in memory, mostly with one feature or fault apiece, and checks what the
// loader makes of them. A table case pairs a function that builds the bytes when its test runs
// with an expected message and a check of the instrument, where a null check means that the load
// must fail. Two more tests cover 8-bit data. Positions in a loaded sample have 12 fraction bits,
// so point n is n << 12.
struct PatchCase {
    const char *name;
    std::function<std::string()> patch;
    int32_t note;
    const char *message;  // an expected message, or NULL
    std::function<void(Instrument *)> check;  // NULL: the load fails
};
void PrintTo(const PatchCase &c, std::ostream *os) { *os << c.name; }

// Starts from a looped sine that loads, so what the case sees comes from the edit alone.
std::string with(std::function<void(PatchSample &)> edit) {
    PatchSample s = sine_sample();
    edit(s);
    return gus_patch({s});
}

// The cut and patched files rely on the layout: 239 bytes of patch headers, 96 of sample header,
// then the data. DataShorterThanHeaderSays thus keeps 500 of 2000 data bytes.
const PatchCase patch_cases[] = {
    {"Plain", [] { return gus_patch({sine_sample()}); }, -1, nullptr,
     [](Instrument *ip) {
         const Sample &s = ip->sample[0];
         EXPECT_EQ(s.data_length, 1000 << 12);
         EXPECT_EQ(s.loop_end, 1000 << 12);
         // The factor that brings the peak of 16384 to full scale: 32768 / 16384.
         EXPECT_FLOAT_EQ(s.volume, 2.0f);
         EXPECT_EQ(s.modes & MODES_ENVELOPE, MODES_ENVELOPE);
         EXPECT_EQ(s.panning, 60);
         // Guard points repeat the last point.
         EXPECT_EQ(s.data[1000], s.data[999]);
     }},
    {"LoopFractions", [] { return with([](PatchSample &s) { s.loop_start = 10; s.loop_end = 900; s.fractions = 0x53; }); },
     -1, nullptr,
     [](Instrument *ip) {
         // The low four bits of 0x53 belong to the start and the high four to the end, in
         // sixteenths of a point: 4096 / 16 = 256.
         EXPECT_EQ(ip->sample[0].loop_start, (10 << 12) + 3 * 256);
         EXPECT_EQ(ip->sample[0].loop_end, (900 << 12) + 5 * 256);
     }},
    {"QuestionMarkRatesDropEnvelope",
     [] { return with([](PatchSample &s) { memset(s.env_rate, '?', 6); }); }, -1, " - Weirdness, removing envelope",
     [](Instrument *ip) { EXPECT_EQ(ip->sample[0].modes & MODES_ENVELOPE, 0); }},
    {"NoLoopDropsSustainAndEnvelope",
     [] { return with([](PatchSample &s) { s.modes = MODES_ENVELOPE | MODES_SUSTAIN; }); }, -1,
     " - No loop, removing sustain and envelope",
     [](Instrument *ip) { EXPECT_EQ(ip->sample[0].modes & (MODES_ENVELOPE | MODES_SUSTAIN), 0); }},
    {"ReverseBecomesForwardLoop",
     [] { return with([](PatchSample &s) { s.modes |= MODES_REVERSE; s.loop_start = 100; s.loop_end = 200; }); },
     -1, "Reverse loop in",
     [](Instrument *ip) {
         const Sample &s = ip->sample[0];
         // Turning the 1000 points round mirrors the loop: 1000 - 200 = 800 is the new start and
         // 1000 - 100 = 900 the new end.
         EXPECT_EQ(s.loop_start, 800 << 12);
         EXPECT_EQ(s.loop_end, 900 << 12);
         EXPECT_EQ(s.modes & MODES_REVERSE, 0);
         EXPECT_EQ(s.data[0], sine_sample().points[999]);
     }},
    {"LoopPastDataClamped", [] { return with([](PatchSample &s) { s.loop_start = 500; s.loop_end = 5000; }); }, -1,
     nullptr,
     [](Instrument *ip) {
         EXPECT_EQ(ip->sample[0].loop_end, ip->sample[0].data_length);
         EXPECT_EQ(ip->sample[0].loop_start, 500 << 12);
     }},
    {"InvertedLoopDropped", [] { return with([](PatchSample &s) { s.loop_start = 700; s.loop_end = 300; }); }, -1,
     nullptr, [](Instrument *ip) { EXPECT_EQ(ip->sample[0].modes & MODES_LOOPING, 0); }},
    {"FixedNoteTooShortNotPreResampled",
     [] {
         // Note 127 is about 12,544 Hz, 28 times the 441 Hz root, so ten points would shrink to
         // about 0.35.
         PatchSample s = sine_sample(16384, false);
         // Ten points at 441 Hz played at note 127 would become less than one.
         s.points.resize(10);
         return gus_patch({s});
     },
     127, nullptr, [](Instrument *ip) { EXPECT_EQ(ip->sample[0].sample_rate, 44100); }},
    {"SampleTooLongForPositions",
     [] {
         // 600,000 << 12 is 2,457,600,000, past the int32 maximum of 2,147,483,647. The loop end
         // moves with the data, so the length is the one fault.
         PatchSample s = sine_sample();
         s.points.assign(600000, 100);
         s.loop_end = 600000;
         return gus_patch({s});
     },
     -1, "is too long", nullptr},
    {"DataShorterThanHeaderSays", [] { return gus_patch({sine_sample()}).substr(0, 239 + 96 + 500); }, -1,
     "Error reading sample 0", nullptr},
    {"ShortHeader", [] { return gus_patch({sine_sample()}).substr(0, 100); }, -1, "not an instrument", nullptr},
    {"WrongMagic", [] { return "GF1PATCH200" + gus_patch({sine_sample()}).substr(11); }, -1, "not an instrument",
     nullptr},
    {"TwoInstruments", [] { std::string p = gus_patch({sine_sample()}); p[82] = 2; return p; }, -1,
     "Can't handle patches with 2 instruments", nullptr},
    {"TwoLayers", [] { std::string p = gus_patch({sine_sample()}); p[151] = 2; return p; }, -1,
     "Can't handle instruments with 2 layers", nullptr},
    {"ZeroRootFrequency", [] { return with([](PatchSample &s) { s.root = 0; }); }, -1, "no rate or root frequency",
     nullptr},
    {"ZeroRate", [] { return with([](PatchSample &s) { s.rate = 0; }); }, -1, "no rate or root frequency", nullptr},
    {"SampleOverMemoryLimit",
     [] {
         PatchSample s = sine_sample();
         // At two bytes a point this is 20 bytes over the limit.
         s.points.assign(LIB_MALLOC_LIMIT / 2 + 10, 100);
         s.loop_end = static_cast<uint32_t>(s.points.size());
         return gus_patch({s});
     },
     -1, "Strange, I feel like allocating", nullptr},
};

class PatchTable : public testing::TestWithParam<PatchCase> {
  protected:
    void SetUp() override {
        install_capture_host();
        // The flag is global and outlives a failed load, so it is cleared both before and after a
        // case.
        lib_memory_failed = false;
    }
    void TearDown() override {
        lib_memory_failed = false;
        restore_records();
    }
};

TEST_P(PatchTable, Loads) {
    const PatchCase &c = GetParam();
    Instrument *ip = load_patch_bytes(c.patch(), c.note);
    if (c.message) {
        EXPECT_TRUE(has_message(c.message)) << "missing message: " << c.message;
    }
    if (!c.check) {
        EXPECT_EQ(ip, nullptr);
        return;
    }
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(ip->samples, 1);
    c.check(ip);
    free_instrument(ip);
}

INSTANTIATE_TEST_SUITE_P(Gus, PatchTable, testing::ValuesIn(patch_cases),
                         [](const testing::TestParamInfo<PatchCase> &i) { return std::string(i.param.name); });

TEST(PatchLoader, EightBitUnsignedEqualsSixteenBitSigned) {
    install_capture_host();
    PatchSample wide = sine_sample();
    // An 8-bit copy holds just the high byte. Clearing the low one (0x1234 becomes 0x1200) lets
    // both patches carry the same values.
    for (int16_t &p : wide.points) p = static_cast<int16_t>(p & ~0xFF);
    PatchSample narrow = wide;
    narrow.eight_bit = true;
    narrow.unsigned_data = true;
    Instrument *a = load_patch_bytes(gus_patch({wide}));
    Instrument *b = load_patch_bytes(gus_patch({narrow}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const Sample &x = a->sample[0], &y = b->sample[0];
    EXPECT_EQ(x.data_length, y.data_length);
    EXPECT_EQ(x.loop_start, y.loop_start);
    EXPECT_EQ(x.loop_end, y.loop_end);
    EXPECT_FLOAT_EQ(x.volume, y.volume);
    EXPECT_EQ(memcmp(x.data, y.data, (x.data_length >> 12) * sizeof(int16_t)), 0);
    free_instrument(a);
    free_instrument(b);
    restore_records();
}

TEST(PatchLoader, UnsignedEightBitEndsOfRange) {
    install_capture_host();
    PatchSample s = sine_sample(16384, false);
    // The middle, lowest and highest values that 8 bits can hold; the top one is 0x7F00 since the
    // low byte comes back as zero.
    s.points = {0, static_cast<int16_t>(-32768), 0x7F00};
    s.eight_bit = s.unsigned_data = true;
    Instrument *ip = load_patch_bytes(gus_patch({s}));
    ASSERT_NE(ip, nullptr);
    // The file's bytes were 0x80, 0x00, 0xFF.
    EXPECT_EQ(ip->sample[0].data[0], 0);
    EXPECT_EQ(ip->sample[0].data[1], -32768);
    EXPECT_EQ(ip->sample[0].data[2], 0x7F00);
    free_instrument(ip);
    restore_records();
}
}  // namespace
