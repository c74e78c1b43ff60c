// WRD dispatch gathers argument events into one apply call, and hands
// packets to the tracer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "player/wrd/wrd_dispatch.h"

namespace {
std::vector<std::vector<int>> calls;
void rec_apply(int cmd, int argc, int32 *args) {
    std::vector<int> c{cmd};
    for (int i = 0; i < argc; i++) c.push_back(args[i]);
    calls.push_back(c);
}
void rec_sherry(int32 a, int32 b) { calls.push_back({-2, a, b}); }

struct Dispatch : ::testing::Test {
    WrdtMode rec = null_wrdt_mode;
    WrdtMode *saved = wrdt;
    void SetUp() override {
        rec.opened = 1;
        rec.apply = rec_apply;
        rec.sherry = rec_sherry;
        wrdt = &rec;
        calls.clear();
        wrd_midi_event(-1, -1);
    }
    void TearDown() override {
        wrdt = saved;
        wrd_free_datapacket();
    }
};

TEST_F(Dispatch, SongStartClearsAndAClosedTracerGetsNothing) {
    wrd_midi_event(WCMD_ARG, 1);
    wrd_midi_event(WCMD_ARG, 2);
    wrd_midi_event(-1, -1);  // a new song: the arguments are gone
    wrd_midi_event(WCMD_GCLS, 4);
    wrd_midi_event(WCMD_NEWLINE, 32767);
    rec.opened = 0;
    wrd_midi_event(WCMD_ARG, 7);
    wrd_midi_event(WCMD_GCLS, 8);
    rec.opened = 1;
    wrd_midi_event(WCMD_GON, 9);  // nothing was stored while closed
    EXPECT_EQ(calls, (std::vector<std::vector<int>>{{WCMD_GCLS, 4}, {WCMD_NEWLINE, 32767}, {WCMD_GON, 9}}));
}

TEST_F(Dispatch, PacketsReachTheTracerSecondValueFirst) {
    wrd_sherry_event(0);  // no store
    datapacket = static_cast<WrdSherryPacket *>(calloc(2, sizeof(WrdSherryPacket)));
    datapacket_count = 2;
    datapacket[1] = {{10, 20}};
    wrd_sherry_event(1);
    wrd_sherry_event(2);
    wrd_sherry_event(-1);
    rec.sherry = nullptr;
    wrd_sherry_event(1);
    EXPECT_EQ(calls, (std::vector<std::vector<int>>{{-2, 20, 10}}));
}

}  // namespace

TEST(WrdDispatch, NullTracerGetsNothing) {
    wrdt = &null_wrdt_mode;
    EXPECT_EQ(null_wrdt_mode.open(nullptr), 0);
    EXPECT_EQ(null_wrdt_mode.opened, 0);
    wrd_midi_event(WCMD_ARG, 1);
    wrd_midi_event(20, 4);  // nothing reaches any apply
}

TEST(WrdDispatch, ArgumentsGatherIntoOneApply) {
    WrdtMode rec = null_wrdt_mode;
    rec.opened = 1;
    rec.apply = rec_apply;
    wrdt = &rec;
    calls.clear();
    wrd_midi_event(-1, -1);
    wrd_midi_event(WCMD_ARG, 1);
    wrd_midi_event(WCMD_ARG, 2);
    wrd_midi_event(WCMD_ARG, 3);
    wrd_midi_event(14, 4);
    wrd_midi_event(22, 32767);
    for (int i = 0; i < 40; i++) wrd_midi_event(WCMD_ARG, i);  // more than the store holds
    wrd_midi_event(30, 99);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<int>{14, 1, 2, 3, 4}));
    EXPECT_EQ(calls[1], (std::vector<int>{22, 32767}));
    EXPECT_EQ(calls[2].size(), 33u);
    EXPECT_EQ(calls[2].back(), 31);  // the first 32 values are kept
    wrdt = &null_wrdt_mode;
}
