// The library's output and interface records keep their older layout,
// flags and lists, and the engine's own records their field order.
#include <gtest/gtest.h>

#include <cstddef>

#include "mcidriver/lib_engine.h"
#include "mcidriver/lib_records.h"

namespace {
TEST(LibraryRecords, PlayModeFieldOrder) {
    EXPECT_EQ(offsetof(PlayMode, rate), 0u);
    EXPECT_LT(offsetof(PlayMode, rate), offsetof(PlayMode, encoding));
    EXPECT_LT(offsetof(PlayMode, encoding), offsetof(PlayMode, fd));
    EXPECT_LT(offsetof(PlayMode, fd), offsetof(PlayMode, extra_param));
    EXPECT_LT(offsetof(PlayMode, extra_param), offsetof(PlayMode, id_name));
    EXPECT_LT(offsetof(PlayMode, id_name), offsetof(PlayMode, id_character));
    EXPECT_LT(offsetof(PlayMode, id_character), offsetof(PlayMode, name));
    EXPECT_LT(offsetof(PlayMode, name), offsetof(PlayMode, open_output));
    EXPECT_LT(offsetof(PlayMode, output_data), offsetof(PlayMode, flush_output));
    EXPECT_LT(offsetof(PlayMode, flush_output), offsetof(PlayMode, purge_output));
    EXPECT_EQ(sizeof(PlayMode::extra_param) / sizeof(int32_t), 5u);
}

TEST(LibraryRecords, ControlModeHasOneDisplayOperationPerChange) {
    EXPECT_LT(offsetof(ControlMode, opened), offsetof(ControlMode, open));
    EXPECT_LT(offsetof(ControlMode, read), offsetof(ControlMode, cmsg));
    EXPECT_LT(offsetof(ControlMode, cmsg), offsetof(ControlMode, refresh));
    EXPECT_LT(offsetof(ControlMode, current_time), offsetof(ControlMode, note));
    EXPECT_LT(offsetof(ControlMode, sustain), offsetof(ControlMode, pitch_bend));
    EXPECT_EQ(offsetof(ControlMode, pitch_bend) + sizeof(void *), sizeof(ControlMode));
}

TEST(LibraryRecords, EncodingFlagsOfTheLibrary) {
    EXPECT_EQ(LPE_MONO, 0x01);
    EXPECT_EQ(LPE_SIGNED, 0x02);
    EXPECT_EQ(LPE_16BIT, 0x04);
    EXPECT_EQ(LPE_ULAW, 0x08);
    EXPECT_EQ(LPE_BYTESWAP, 0x10);
}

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

TEST(LibraryRecords, EngineRecords) {
    EXPECT_EQ(sizeof(MidiEvent), 8u);
    EXPECT_EQ(offsetof(MidiEvent, channel), 4u);
    EXPECT_EQ(offsetof(MidiEvent, type), 5u);
    EXPECT_EQ(sizeof(MidiChannel), 40u);
    EXPECT_EQ(offsetof(Voice, sample), 8u);
    EXPECT_EQ(LME_EOT, 99);
    EXPECT_EQ(LME_TONE_BANK, 15);
}
}  // namespace
