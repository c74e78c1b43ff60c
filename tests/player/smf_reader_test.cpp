// The Standard MIDI File reader: events, meta events, texts, system
// exclusive conversion and the rules for bad data.
#include <gtest/gtest.h>

#include "tests/player/song_test_support.h"

using smf::Bytes;
using smf::Track;

TEST(SmfReader, RunningStatusAndVelocityZero) {
    song_test_setup();
    Track t;
    t.on(0, 2, 60, 64).raw({0x00, 0x3c, 0x00}).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 480, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, ME_NOTEON);
    EXPECT_EQ(ev[0].channel, 2);
    EXPECT_EQ(ev[1].type, ME_NOTEOFF);
    EXPECT_EQ(ev[1].channel, 2);
    EXPECT_EQ(ev[1].a, 60);
    EXPECT_EQ(ev[1].b, 0);
}
