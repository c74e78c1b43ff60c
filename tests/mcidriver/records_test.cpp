// The library's output and interface records keep their older layout,
// flags and lists, and the engine's own records their field order.  The
// layout is checked as the library compiles against it; only the lists are
// behaviour.
#include <gtest/gtest.h>

#include <cstddef>

#include "mcidriver/lib_engine.h"
#include "mcidriver/lib_records.h"

namespace {
static_assert(offsetof(PlayMode, rate) == 0);
static_assert(offsetof(PlayMode, rate) < offsetof(PlayMode, encoding));
static_assert(offsetof(PlayMode, encoding) < offsetof(PlayMode, fd));
static_assert(offsetof(PlayMode, fd) < offsetof(PlayMode, extra_param));
static_assert(offsetof(PlayMode, extra_param) < offsetof(PlayMode, id_name));
static_assert(offsetof(PlayMode, id_name) < offsetof(PlayMode, id_character));
static_assert(offsetof(PlayMode, id_character) < offsetof(PlayMode, name));
static_assert(offsetof(PlayMode, name) < offsetof(PlayMode, open_output));
static_assert(offsetof(PlayMode, output_data) < offsetof(PlayMode, flush_output));
static_assert(offsetof(PlayMode, flush_output) < offsetof(PlayMode, purge_output));
static_assert(sizeof(PlayMode::extra_param) / sizeof(int32_t) == 5);

// One display operation per change, the last one ending the record.
static_assert(offsetof(ControlMode, opened) < offsetof(ControlMode, open));
static_assert(offsetof(ControlMode, read) < offsetof(ControlMode, cmsg));
static_assert(offsetof(ControlMode, cmsg) < offsetof(ControlMode, refresh));
static_assert(offsetof(ControlMode, current_time) < offsetof(ControlMode, note));
static_assert(offsetof(ControlMode, sustain) < offsetof(ControlMode, pitch_bend));
static_assert(offsetof(ControlMode, pitch_bend) + sizeof(void *) == sizeof(ControlMode));

static_assert(LPE_MONO == 0x01 && LPE_SIGNED == 0x02 && LPE_16BIT == 0x04 && LPE_ULAW == 0x08 &&
              LPE_BYTESWAP == 0x10);

static_assert(sizeof(MidiEvent) == 8);
static_assert(offsetof(MidiEvent, channel) == 4 && offsetof(MidiEvent, type) == 5);
static_assert(sizeof(MidiChannel) == 40);
static_assert(offsetof(Voice, sample) == 8);
static_assert(LME_EOT == 99 && LME_TONE_BANK == 15);

TEST(LibraryRecords, ListsHoldTheSelectedInstances) {
    EXPECT_EQ(play_mode_list[0], &dart_play_mode);
    EXPECT_EQ(play_mode_list[1], nullptr);
    EXPECT_EQ(ctl_list[0], &mcd_control_mode);
    EXPECT_EQ(ctl_list[1], nullptr);
    EXPECT_EQ(play_mode, &dart_play_mode);
    EXPECT_EQ(ctl, &mcd_control_mode);
    // Until the driver opens a device nothing is played and reading gives no command.
    int32_t v = 7;
    EXPECT_EQ(ctl->read(&v), LCMD_NONE);
    EXPECT_EQ(play_mode->open_output(), -1);
}
}  // namespace
