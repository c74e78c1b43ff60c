// WRD dispatch gathers argument events into one apply call.
#include <gtest/gtest.h>

#include <vector>

#include "player/wrd/wrd_dispatch.h"

namespace {
// Feeds events to wrd_midi_event() by hand and records what reaches the tracer's apply. Each entry
// is one call: the command, then its arguments. Arguments gather until another command arrives,
// and its value becomes the last of them. The tests switch the global wrdt.
std::vector<std::vector<int>> calls;
void rec_apply(int cmd, int argc, int32 *args) {
    std::vector<int> c{cmd};
    for (int i = 0; i < argc; i++) c.push_back(args[i]);
    calls.push_back(c);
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
    // The command, 31 kept arguments and the closing 99 make 33; the other nine are dropped.
    EXPECT_EQ(calls[2].size(), 33u);
    EXPECT_EQ(calls[2].back(), 99);
    // rec ends with this test, so wrdt must not keep pointing at it.
    wrdt = &null_wrdt_mode;
}
