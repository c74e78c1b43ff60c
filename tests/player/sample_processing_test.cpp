// Load-time sample processing: the antialiasing filter, pre-resampling of
// fixed-pitch samples, and the resample cache filled by the song prescan,
// measured on samples and renders built in the test.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "player/instruments/sample_filters.h"
#include "player/synth/sample_processing.h"

using namespace enginetest;

namespace {

// Feeds sines of known period and level to the load-time sample functions, so that the pitch,
// length and peak that must come out can be worked out beforehand. Some tests call one function on
// a buffer and look at the buffer; the CacheRender cases play a short song through the engine,
// then look up what the prescan left in the cache and measure the sound. The engine state is
// global, so tests that depend on it begin with reset_engine and link their instrument afterwards.
// Buffers have SAMPLE_GUARD_POINTS zero points beyond their nominal length.
std::vector<int16> sine_points(int n, double period, double a = 10000) {
    std::vector<int16> v(n + SAMPLE_GUARD_POINTS, 0);
    for (int i = 0; i < n; i++) v[i] = static_cast<int16>(std::lround(a * std::sin(2 * M_PI * i / period)));
    return v;
}

double peak_of(const std::vector<int16> &v, int from, int to) {
    double m = 0;
    for (int i = from; i < to; i++) m = std::max(m, std::fabs(static_cast<double>(v[i])));
    return m;
}

TEST(Antialiasing, FiltersOnlyAboveTheOutputRate) {
    reset_engine(32000);
    // 20 kHz at 44100 Hz lies above the 16 kHz output Nyquist; 1 kHz below it.
    auto high = sine_points(4000, 44100.0 / 20000), low = sine_points(4000, 44.1);
    antialiasing(high.data(), 4000, 44100, 32000);
    antialiasing(low.data(), 4000, 44100, 32000);
    // 32000 / 44100 = 0.72562358: the cutoff is the output rate as a share of the sample's rate.
    EXPECT_TRUE(has_message("Antialiasing: cutoff=72.562358%"));
    EXPECT_LT(peak_of(high, 100, 3900), 10000 * 0.3);
    EXPECT_NEAR(peak_of(low, 100, 3900), 10000, 600);
    // The messages of the first two calls would otherwise fail the search for a cutoff below.
    script.messages.clear();
    auto same = sine_points(1000, 20), copy = same;
    antialiasing(same.data(), 1000, 22050, 32000);
    EXPECT_EQ(same, copy) << "a 22050 Hz sample is not filtered";
    for (auto &m : script.messages) EXPECT_EQ(m.find("cutoff"), std::string::npos);
}

TEST(Antialiasing, BesselFunction) {
    EXPECT_DOUBLE_EQ(ino(0), 1.0);
    EXPECT_NEAR(ino(1), 1.2660658777, 1e-8);
    EXPECT_NEAR(ino(5), 27.239871823, 1e-6);
}

// The sample borrows the storage of d, so d must outlive it. Length and loop points are
// fixed-point numbers with FRACTION_BITS below the point; the loop runs from a quarter to half of
// the n points.
Sample fixed_note_sample(std::vector<int16> &d, int n, int note_to_use) {
    Sample s{};
    s.data = d.data();
    s.data_length = n << FRACTION_BITS;
    s.loop_start = (n / 4) << FRACTION_BITS;
    s.loop_end = (n / 2) << FRACTION_BITS;
    s.sample_rate = 44100;
    s.root_freq = freq_table[60];
    s.note_to_use = static_cast<int8>(note_to_use);
    s.modes = SMODE_16BIT;
    return s;
}

TEST(PreResample, RendersTheFixedNoteAtTheOutputRate) {
    reset_engine(44100);
    auto d = sine_points(4000, 100);
    Sample s = fixed_note_sample(d, 4000, 72);  // an octave above the root
    pre_resample(&s);
    // pre_resample swaps in a buffer of its own and leaves the vector's storage alone, so the test
    // frees s.data at the end. An octave up halves the length and the loop points: 4000 points
    // become 2000, and the loop from 1000 to 2000 becomes 500 to 1000.
    ASSERT_NE(s.data, d.data());
    EXPECT_EQ(s.sample_rate, 0);
    EXPECT_EQ(s.data_length >> FRACTION_BITS, 2000);
    EXPECT_EQ(s.loop_start >> FRACTION_BITS, 500);
    EXPECT_EQ(s.loop_end >> FRACTION_BITS, 1000);
    std::vector<double> x(s.data, s.data + 1900);
    EXPECT_NEAR(crossing_frequency(x, 10, 1900, 44100), 882, 2) << "period 50 points";
    for (int i = 0; i < SAMPLE_GUARD_POINTS; i++) EXPECT_EQ(s.data[2001 + i], 0);
    free(s.data);
}

// Nothing usable could come out of these: note 96 is 36 semitones above the root, a factor of 8,
// so 4 points would shrink to half a point, and a rate of 0 gives no ratio. The unchanged pointer
// shows that no copy took the place of the data.
TEST(PreResample, DegenerateSamplesStayUnchanged) {
    reset_engine(44100);
    struct Case {
        int points, note;
        int32 rate;
    } cases[] = {{2, 60, 44100}, {4, 96, 44100}, {1000, 60, 0}};
    for (auto &c : cases) {
        auto d = sine_points(c.points, 10);
        Sample s = fixed_note_sample(d, c.points, c.note);
        s.sample_rate = c.rate;
        pre_resample(&s);
        EXPECT_EQ(s.data, d.data()) << c.points;
        EXPECT_EQ(s.data_length, c.points << FRACTION_BITS);
    }
}

TEST(ResampleCache, ShortLoopsAreRepeatedToAThousandPoints) {
    reset_engine(44100);
    auto d = sine_points(3000, 100);
    Sample s = fixed_note_sample(d, 3000, 0);
    s.sample_rate = 44100;
    s.root_freq = freq_table[60];
    s.loop_start = 1000 << FRACTION_BITS;
    s.loop_end = 1100 << FRACTION_BITS;
    s.modes |= SMODE_LOOPING;
    int32 ls, le, len;
    sample_resamp_info(&s, 60, &ls, &le, &len);
    EXPECT_EQ(ls >> FRACTION_BITS, 1000);
    // At the root pitch the ratio is 1, so the 100-point loop plus 1100 repeated points is 1200,
    // and the whole copy grows by the same 1100.
    EXPECT_EQ((le - ls) >> FRACTION_BITS, 1200) << "k = 10: 11 loop lengths added";
    EXPECT_EQ(len >> FRACTION_BITS, 3000 + 1100);
    s.loop_end = s.loop_start;  // an empty loop is not cached
    sample_resamp_info(&s, 60, &ls, &le, &len);
    // Length 0 is the answer for a note that is not to be cached.
    EXPECT_EQ(len, 0);
    s.loop_end = 1100 << FRACTION_BITS;
    s.root_freq = 0x7FFFFFFF;  // a ratio that quantizes to 0
    sample_resamp_info(&s, 60, &ls, &le, &len);
    EXPECT_EQ(len, 0);
}

TEST(ResampleCache, TheLoopOfACopyNeverEndsPastItsData) {
    // A loop over the whole sample whose rounded end passes the rounded
    // length: the copy must still hold its loop, or the note stops early.
    reset_engine(44100);
    auto d = sine_points(1000, 100);
    Sample s = fixed_note_sample(d, 1000, 0);
    s.sample_rate = 44100;
    s.root_freq = 441000;
    s.loop_start = 0;
    s.loop_end = 1000 << FRACTION_BITS;
    s.modes |= SMODE_LOOPING;
    for (int note : {57, 60, 69, 81}) {
        int32 ls, le, len;
        sample_resamp_info(&s, note, &ls, &le, &len);
        ASSERT_GT(len, 0) << note;
        EXPECT_LT(le, len) << note;
        EXPECT_LT(ls, le) << note;
    }
}

// The tone bank keeps a pointer into patch, so the patch is a member that lives through the
// renders, and a test that resets the engine again links it again.
struct CacheRender : ::testing::Test {
    Patch patch;
    void SetUp() override {
        reset_engine(44100);
        allocate_cache_size = 2097152;
        make_a440(patch, true, true);
        tonebank[0]->tone[0].instrument = &patch.inst;
    }
    void TearDown() override { allocate_cache_size = 2097152; }
};

TEST_F(CacheRender, CachedAndUncachedNotesSoundTheSame) {
    Song s;
    s.on(0, 0, 69);
    s.off(30000, 0, 69);
    s.end(40000);
    patch.sample.serial = next_sample_serial();
    render(s);
    EXPECT_TRUE(resamp_cache_fetch(&patch.sample, 69)) << "the note was cached";
    // Copied out before the second render replaces the captured sound.
    auto cached = channel_of(0);
    reset_engine(44100);
    tonebank[0]->tone[0].instrument = &patch.inst;
    // With no room in the cache, the second render plays the loaded data.
    allocate_cache_size = 0;
    render(s);
    auto plain = channel_of(0);
    double fc = crossing_frequency(cached, 2000, 28000, 44100), fp = crossing_frequency(plain, 2000, 28000, 44100);
    EXPECT_NEAR(fc, 440, 0.5);
    EXPECT_NEAR(fc, fp, 0.2);
    EXPECT_NEAR(db(peak(cached, 4000, 28000), peak(plain, 4000, 28000)), 0, 0.2);
}

TEST_F(CacheRender, BentOrVibratoVoicesAreNotCached) {
    patch.sample.serial = next_sample_serial();
    Song s;
    // The high part 0x50 makes 80 * 128 = 10240, which is 2048 above the centre 8192: a quarter of
    // a range of 2 semitones, hence half a semitone and about 452.9 Hz.
    s.add(0, ME_PITCHWHEEL, 0, 0, 0x50);
    s.on(0, 0, 69);
    s.off(20000, 0, 69);
    s.end(30000);
    render(s);
    // The prescan may cache the note, but the bent voice plays the loaded data.
    EXPECT_NEAR(crossing_frequency(channel_of(0), 2000, 18000, 44100), 440 * std::pow(2.0, 0.5 / 12), 0.5);
    reset_engine(44100);
    tonebank[0]->tone[0].instrument = &patch.inst;
    patch.sample.vibrato_control_ratio = 100;
    Song v;
    v.on(0, 0, 69);
    v.off(20000, 0, 69);
    v.end(30000);
    render(v);
    EXPECT_TRUE(has_message("No pre-resampling cache hit"));
    EXPECT_FALSE(resamp_cache_fetch(&patch.sample, 69));
    patch.sample.vibrato_control_ratio = 0;
}

TEST_F(CacheRender, UseOfANonLoopingNoteIsLimitedToItsLength) {
    Patch once;
    make_a440(once, false, false);  // 4000 points at 44000 Hz: about 0.09 s at 440 Hz
    once.sample.serial = next_sample_serial();
    tonebank[0]->tone[0].instrument = &once.inst;
    Song s;
    s.on(0, 0, 69);
    s.off(88200, 0, 69);  // held two seconds
    s.end(88300);
    render(s);
    cache_hash *p = resamp_cache_fetch(&once.sample, 69);
    ASSERT_TRUE(p);
    // a is the step through the sample for one output frame, so 4000 / a frames use it up. If root
    // and note agree, a is 0.99773 and the count 4009, far below the 88200 frames the note is
    // held.
    double a = freq_table[69] * 44000.0 / (44100.0 * once.sample.root_freq);
    EXPECT_EQ(p->cnt, static_cast<int32>(4000 / a));
}

TEST_F(CacheRender, CheapestEntriesAreMadeFirstWhenTheCacheIsShort) {
    // Two notes of one sample; the long one costs less per frame of use.
    patch.sample.serial = next_sample_serial();
    Song s;
    s.on(0, 0, 69);
    // Note 57 sounds for 2000 frames against 80000 here, so its copy is spread over far less use.
    s.off(80000, 0, 69);
    s.on(80000, 0, 57);
    s.off(82000, 0, 57);
    s.end(90000);
    int32 ls, le, len69, len57;
    sample_resamp_info(&patch.sample, 69, &ls, &le, &len69);
    sample_resamp_info(&patch.sample, 57, &ls, &le, &len57);
    // Room for the note 69 copy only; uses exceed the cache, so it sorts.
    allocate_cache_size = 2 * ((len69 >> FRACTION_BITS) + SAMPLE_GUARD_POINTS + 10);
    ASSERT_LT(allocate_cache_size / 2, (len69 >> FRACTION_BITS) + (len57 >> FRACTION_BITS));
    render(s);
    EXPECT_TRUE(resamp_cache_fetch(&patch.sample, 69));
    EXPECT_FALSE(resamp_cache_fetch(&patch.sample, 57));
    bool reported = false;
    for (auto &m : script.messages) reported |= m.rfind("Resample cache: Key 1/2(50.0%)", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST(ResampleCacheSort, SortsByCost) {
    // This vector must keep its size, since a holds pointers into it. 37 and 61 have no common
    // factor, so the 60 costs are distinct and well mixed.
    std::vector<cache_hash> e(60);
    std::vector<cache_hash *> a;
    for (int i = 0; i < 60; i++) {
        e[i].r = (i * 37) % 61;
        a.push_back(&e[i]);
    }
    qsort_cache_array(a.data(), 0, 59);
    for (int i = 1; i < 60; i++) EXPECT_LE(a[i - 1]->r, a[i]->r);
}

TEST(LoopConnect, FadesTheLoopEndIntoTheLoopStart) {
    std::vector<int16> d(600, 0);
    for (int i = 0; i < 300; i++) d[i] = 1000;
    loop_connect(d.data(), 300, 600);
    // The fade covers the last 256 points of the loop: at d[344] nothing of the 1000s before the
    // loop is mixed in yet.
    EXPECT_EQ(d[599 - 255], 0);
    EXPECT_GT(d[599], 950) << "the last point before the loop end is nearly the point before the loop start";
    std::vector<int16> tiny(10, 5), copy = tiny;
    // With the loop start at 0 there are no points before it to fade in.
    loop_connect(tiny.data(), 0, 10);
    EXPECT_EQ(tiny, copy);
}

}  // namespace
