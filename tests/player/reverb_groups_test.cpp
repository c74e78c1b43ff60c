// The block loop's reverb groups: channels at one reverb level share one
// send, led by whichever member still sounds.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "player/output/effects.h"

using namespace enginetest;

namespace {

struct ReverbGroups : ::testing::Test {
    void TearDown() override {
        opt_reverb_control = 1;
        init_effect();
    }
};

TEST_F(ReverbGroups, AGroupKeepsItsLevelWhileAnyMemberSounds) {
    // Channels 0 and 1 share reverb level 0: channel 0 leads the group and
    // falls silent; channel 1 plays five seconds later.  Both notes are
    // panned hard left, so with no reverb the right side stays silent.
    reset_engine(32000);
    opt_reverb_control = 1;
    init_effect();
    Patch patch;
    make_a440(patch, true, true);
    tonebank[0]->tone[0].instrument = &patch.inst;
    Song s;
    for (int ch : {0, 1}) {
        s.add(0, ME_REVERB_EFFECT, ch, 0);
        s.add(0, ME_PAN, ch, 0);
    }
    s.on(0, 0, 69);
    s.off(3200, 0, 69);
    s.on(5 * 32000, 1, 69);
    s.off(7 * 32000, 1, 69);
    s.end(7 * 32000 + 100);
    render(s);
    auto left = channel_of(0), right = channel_of(1);
    ASSERT_GT(peak(left, 5 * 32000 + 100, 6 * 32000), 1000);
    EXPECT_EQ(peak(right, 0, right.size()), 0) << "the member was sent to reverb at another level";
}

}  // namespace
