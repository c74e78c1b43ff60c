// The status and capability tables and the two time formats.
#include <gtest/gtest.h>

#include "driver_host.h"

namespace {
// Asks an opened sequencer device what it is and what it can do, and checks the answers both as
// command-string replies and as raw message results. The fixture opens a two-second song as alias
// s and never plays it, so the expected rows can rely on mode stopped, position 0 and length 6000.
// Every table row runs as a test of its own, with a fresh open and close. The remaining tests send
// messages by device id and compare the two time formats on one position.
class StatusTables : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_host_setup();
        ASSERT_EQ(mci("open " + write_song("s.mid", 2) + " type sequencer alias s wait").rc, 0u);
    }
    // The reply is ignored because a test may already have closed s itself.
    void TearDown() override { mci("close s wait"); }
};

struct Query {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char *name;
    const char *command;
    ULONG rc;
    // A refused query is expected to leave this text empty, not merely to return an error.
    const char *reply;
};
const Query queries[] = {
    {"CanPlay", "capability s can play", 0, "TRUE"},
    {"CanStream", "capability s can stream", 0, "TRUE"},
    {"HasAudio", "capability s has audio", 0, "TRUE"},
    {"UsesFiles", "capability s uses files", 0, "TRUE"},
    {"CompoundDevice", "capability s compound device", 0, "FALSE"},
    {"CanProcessInternal", "capability s can process internal", 0, "TRUE"},
    {"CanEject", "capability s can eject", 0, "FALSE"},
    {"CanRecord", "capability s can record", 0, "FALSE"},
    {"CanSetVolume", "capability s can set volume", 0, "FALSE"},
    {"HasVideo", "capability s has video", 0, "FALSE"},
    {"DeviceType", "capability s device type", 0, "sequencer"},
    {"PrerollTime", "capability s preroll time", 0, "0"},
    {"PrerollType", "capability s preroll type", 0, "1"},
    {"Length", "status s length", 0, "6000"},
    {"Mode", "status s mode", 0, "stopped"},
    {"Position", "status s position", 0, "0"},
    {"PositionInTrack", "status s position in track", 0, "0"},
    {"MediaPresent", "status s media present", 0, "TRUE"},
    {"Ready", "status s ready", 0, "TRUE"},
    {"TimeFormat", "status s time format", 0, "mmtime"},
    {"Clipboard", "status s clipboard", 0, "FALSE"},
    {"NumberOfTracks", "status s number of tracks", MCIERR_INVALID_ITEM_FLAG, ""},
    {"SpeedFormat", "status s speed format", MCIERR_INVALID_ITEM_FLAG, ""},
    {"CurrentTrack", "status s current track", MCIERR_INVALID_ITEM_FLAG, ""},
    // Asked of the amp-mixer, which holds neither.
    {"Volume", "status s volume", MCIERR_INVALID_ITEM_FLAG, ""},
    {"Monitor", "status s monitor", MCIERR_INVALID_ITEM_FLAG, ""},
    {"SetAudioVolume", "set s audio volume 50", MCIERR_INVALID_ITEM_FLAG, ""},
};

class QueryTable : public StatusTables, public ::testing::WithParamInterface<Query> {};

TEST_P(QueryTable, Answers) {
    // Both checks are non-fatal, so a wrong code and a wrong text show up in the same run.
    const Reply r = mci(GetParam().command);
    EXPECT_EQ(r.rc, GetParam().rc);
    EXPECT_EQ(r.text, GetParam().reply);
}
INSTANTIATE_TEST_SUITE_P(Items, QueryTable, ::testing::ValuesIn(queries),
                         [](const ::testing::TestParamInfo<Query> &i) { return std::string(i.param.name); });

TEST_F(StatusTables, ByMessageWithoutFlagsAndRefusals) {
    ASSERT_EQ(mci("close s wait").rc, 0u);
    const uint16_t id = open_direct(write_song("caps.mid", 1));
    ASSERT_NE(id, 0);
    // The return field starts at 7, which is neither answer, so the 1 checked below must have been
    // written by the driver.
    MCI_GETDEVCAPS_PARMS caps{0, 7, 0, MCI_PLAY, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_MESSAGE, &caps, 0), 0x50000000u);
    EXPECT_EQ(caps.ulReturn, 1u);
    // A message that is not supported gives the same return code as one that is; the two differ
    // only in ulReturn, which still holds 1 here and has to drop to 0.
    caps.usMessage = 3;
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_MESSAGE, &caps, 0), 0x50000000u);
    EXPECT_EQ(caps.ulReturn, 0u);
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, 0, &caps, 0), 0u);
    caps.ulItem = 99;
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &caps, 0), MCIERR_INVALID_ITEM_FLAG);
    // A time format the device does not know is refused and changes nothing.
    MCI_SET_PARMS set{};
    set.ulTimeFormat = 7;
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, &set, 0), MCIERR_INVALID_TIME_FORMAT);
    MCI_STATUS_PARMS st{0, 0, 10, 0};
    // On success the high word of the return code tells the type of ulReturn, so the code is
    // compared with a shifted constant and not with 0.
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &st, 0), MCI_TIME_FORMAT_RETURN << 16);
    EXPECT_EQ(st.ulReturn, ULONG{MCI_FORMAT_MMTIME});
    st.ulItem = 2;
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &st, 0), MCI_INTEGER_RETURNED << 16);
    // One second still measures 3000, so the refused format has not altered the units.
    EXPECT_EQ(st.ulReturn, 3000u);
    char text[200];
    mciGetErrorString(MCIERR_INVALID_TIME_FORMAT, text, sizeof text);
    EXPECT_STRNE(text, "Unknown error.");
    MCI_GENERIC_PARMS c{0};
    // TearDown closes only the alias s, so this device has to be closed by its id.
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &c, 0), 0u);
}

TEST_F(StatusTables, BothTimeFormatsMeasureTheSameSecond) {
    EXPECT_EQ(mci_number("status s length"), 6000u);  // 3000 a second
    // 4500 units at 3000 a second is 1.5 s, which must read as 1500 once the format is
    // milliseconds.
    ASSERT_EQ(mci("seek s to 4500").rc, 0u);
    EXPECT_EQ(mci_number("status s position"), 4500u);
    ASSERT_EQ(mci("set s time format milliseconds").rc, 0u);
    EXPECT_EQ(mci("status s time format").text, "milliseconds");
    EXPECT_EQ(mci_number("status s length"), 2000u);
    EXPECT_EQ(mci_number("status s position"), 1500u);
    // Sent without wait, with the format changed right behind it: the target must be taken in the
    // format in force when it was sent. 500 ms is 1500 units, while a seek that did nothing would
    // leave 4500.
    ASSERT_EQ(mci("seek s to 500").rc, 0u);
    ASSERT_EQ(mci("set s time format mmtime").rc, 0u);
    EXPECT_EQ(mci_number("status s position"), 1500u);
}
}  // namespace
