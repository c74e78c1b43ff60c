// Event dispatch and channel state: controllers, RPN/NRPN, tone maps and
// drum parts, reverb and chorus levels, key shift and display events.
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Feeds single hand-built events to the engine's dispatcher and reads back the channel, voice and
// global state they leave. SetUp installs the test's sine as bank 0, program 0 only after
// reset_engine, because that reset empties the bank's instrument slots. rpn selects a parameter,
// and a later data entry, increment or decrement event changes its value.
struct Dispatch : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_a440(patch);
        tonebank[0]->tone[0].instrument = &patch.inst;
        reset_midi(0);
    }
    // Each argument is cut to one byte, so a wider value has to be split over ch, a and b by the
    // caller.
    void ev(int type, int ch, int a, int b = 0) {
        MidiEvent e{0, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a), static_cast<uint8>(b)};
        play_event_dispatch(&e);
    }
    void rpn(int ch, int msb, int lsb, bool nrpn = false) {
        ev(nrpn ? ME_NRPN_MSB : ME_RPN_MSB, ch, msb);
        ev(nrpn ? ME_NRPN_LSB : ME_RPN_LSB, ch, lsb);
    }
};

TEST_F(Dispatch, BendRangeByDataEntryStepsAndStopsAt127) {
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 2) << "reset gives 2 semitones";
    rpn(0, 0, 0);
    ev(ME_DATA_ENTRY_MSB, 0, 12);
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 12);
    ev(ME_RPN_INC, 0, 0);
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 13);
    ev(ME_DATA_ENTRY_MSB, 0, 127);
    ev(ME_RPN_INC, 0, 0);
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 127);
    ev(ME_RPN_DEC, 0, 0);
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 126);
}

TEST_F(Dispatch, NullRpnLocksDataEntryUntilTheChannelIsReset) {
    rpn(0, 0x7F, 0x7F);
    ev(ME_DATA_ENTRY_MSB, 0, 1);
    rpn(0, 0, 0);
    ev(ME_DATA_ENTRY_MSB, 0, 24);
    // Still the 2 from the reset: neither the 1 nor the 24 got through, although RPN 0 was
    // selected again in between.
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 2);
    ev(ME_DATA_ENTRY_MSB, 1, 24);  // another channel is not locked; reset selected RPN 0
    EXPECT_EQ(channel[1].rpnmap[RPN_ADDR_0000], 24);
    reset_midi(0);
    rpn(0, 0, 0);
    ev(ME_DATA_ENTRY_MSB, 0, 24);
    EXPECT_EQ(channel[0].rpnmap[RPN_ADDR_0000], 24);
}

TEST_F(Dispatch, GsBankLsbSelectsTheToneMapByDrumState) {
    change_system_mode(GS_SYSTEM_MODE);
    reset_midi(0);
    ev(ME_TONE_BANK_LSB, 9, 2);
    ev(ME_PROGRAM, 9, 0);
    EXPECT_EQ(channel[9].mapID, SC_88_DRUM_MAP);
    ev(ME_TONE_BANK_LSB, 0, 2);
    ev(ME_PROGRAM, 0, 5);
    EXPECT_EQ(channel[0].mapID, SC_88_TONE_MAP);
    EXPECT_EQ(channel[0].program, 5);
    EXPECT_EQ(channel[9].bank, 0) << "the program selects the drum set";
}

TEST_F(Dispatch, XgBankMsbMakesDrumAndMelodicParts) {
    change_system_mode(XG_SYSTEM_MODE);
    // The reset has to follow the mode change, since it is what gives channel 9 its bank MSB of
    // 127 and channel 0 the XG map.
    reset_midi(0);
    EXPECT_EQ(channel[9].bank_msb, 127);
    EXPECT_EQ(channel[0].mapID, XG_NORMAL_MAP);
    ev(ME_TONE_BANK_MSB, 3, 127);
    ev(ME_PROGRAM, 3, 0);
    EXPECT_TRUE(is_drum_channel(3));
    EXPECT_EQ(channel[3].mapID, XG_DRUM_MAP);
    ev(ME_TONE_BANK_MSB, 3, 0);
    ev(ME_PROGRAM, 3, 0);
    EXPECT_FALSE(is_drum_channel(3));
    drumchannel_mask = 1u << 4;  // -D fixed channel 4
    ev(ME_TONE_BANK_MSB, 4, 127);
    ev(ME_PROGRAM, 4, 0);
    // Channel 4 got the same bank and program that made channel 3 a drum part, so the mask alone
    // accounts for the difference.
    EXPECT_FALSE(is_drum_channel(4));
}

TEST_F(Dispatch, KeyShiftOfZeroDoesNotSilenceAndAChangeDoes) {
    ev(ME_NOTEON, 0, 60, 100);
    // The data byte is centred on 64: 64 is no shift and leaves the note sounding, while 66 is a
    // shift of 2 and ends it.
    ev(ME_KEYSHIFT, 0, 64);
    EXPECT_EQ(voice[0].status, VOICE_ON);
    ev(ME_KEYSHIFT, 0, 66);
    EXPECT_EQ(voice[0].status, VOICE_DIE);
    EXPECT_EQ(channel[0].key_shift, 2);
}

TEST_F(Dispatch, DrumPanNrpnOfZeroChoosesARandomPanning) {
    // The NRPN's LSB carries the drum note, here 36, so the value lands in drums[36].
    rpn(9, 0x1C, 36, true);
    ev(ME_DATA_ENTRY_MSB, 9, 0);
    ASSERT_NE(channel[9].drums[36], nullptr);
    EXPECT_EQ(channel[9].drums[36]->random_pan, 1);
    EXPECT_GE(channel[9].drums[36]->panning, 0);
    EXPECT_LE(channel[9].drums[36]->panning, 127);
    rpn(2, 0x1C, 40, true);
    ev(ME_DATA_ENTRY_MSB, 2, 10);
    EXPECT_TRUE(is_drum_channel(2)) << "the drum pan parameter makes a drum part";
    EXPECT_EQ(channel[2].drums[40]->panning, 10);
}

TEST_F(Dispatch, FixedReverbLevelIsReportedForEveryChannel) {
    // A negative setting fixes the level at its magnitude, so the 100 sent to channel 3 below does
    // not show.
    opt_reverb_control = -40;
    reset_midi(0);
    ev(ME_REVERB_EFFECT, 3, 100);
    for (int c = 0; c < MAX_CHANNELS; c++) EXPECT_EQ(get_reverb_level(c), 40) << c;
    opt_reverb_control = 1;
    reset_midi(0);
    EXPECT_EQ(get_reverb_level(5), 54) << "unset reads as 54";
}

TEST_F(Dispatch, ReverbGroupingSharesTheSendOfTheLowestEqualChannel) {
    opt_reverb_control = 1;  // grouping only happens with MIDI reverb control
    // Channels left at -1 join no group and keep a reverb_id of -1.
    for (int c = 0; c < MAX_CHANNELS; c++) set_reverb_level(c, -1);
    set_reverb_level(2, 40);
    set_reverb_level(5, 40);
    set_reverb_level(7, 90);
    make_rvid();
    EXPECT_EQ(channel[0].reverb_id, -1);
    EXPECT_EQ(channel[2].reverb_id, 2);
    EXPECT_EQ(channel[5].reverb_id, 2);
    EXPECT_EQ(channel[7].reverb_id, 7);
    EXPECT_EQ(channel[31].reverb_id, -1);
}

TEST_F(Dispatch, ControllersSendTheirDisplayEvents) {
    // Drops whatever the setup reported, so that the count of three covers just the events below.
    script.events.clear();
    ev(ME_MAINVOLUME, 3, 77);
    ev(ME_PITCHWHEEL, 3, 0, 0x50);
    // The tempo's low byte travels as the channel, the high byte as a and the middle byte as b:
    // 0x07A120 is 500000.
    ev(ME_TEMPO, 0x20, 0x07, 0xA1);
    ASSERT_EQ(script.events.size(), 3u);
    EXPECT_EQ(script.events[0].type, EV_VOLUME);
    EXPECT_EQ(script.events[0].v1, 3);
    EXPECT_EQ(script.events[0].v2, 77);
    EXPECT_EQ(script.events[1].type, EV_PITCH_BEND);
    EXPECT_EQ(script.events[1].v2, 0x50 * 128);
    EXPECT_EQ(script.events[2].type, EV_TEMPO);
    EXPECT_EQ(script.events[2].v1, 0x20 + 256 * 0xA1 + 65536 * 0x07);
    EXPECT_EQ(current_play_tempo, 0x20 + 256 * 0xA1 + 65536 * 0x07);
}

TEST_F(Dispatch, MasterVolumeScalesTheAmplification) {
    // a is the low byte and b the high one: 0x7FFF of 65535 is about half, which takes 0.7 to
    // about 0.35.
    ev(ME_MASTER_VOLUME, 0, 0xFF, 0x7F);
    EXPECT_NEAR(master_volume, 0.7 * 0x7FFF / 65535.0, 1e-9);
    reset_midi(0);
    EXPECT_NEAR(master_volume, 0.7, 1e-9);
}

TEST_F(Dispatch, SeekAcrossMasterVolumeKeepsTheEventsValue) {
    Song s;
    s.add(0, ME_MASTER_VOLUME, 0, 0x00, 0x40);
    s.add(100, ME_MAINVOLUME, 2, 33);
    s.add(5000, ME_NOTEON, 0, 60, 100);
    s.end(6000);
    // The pointer is taken after the last add, because a growing vector may move its events.
    event_list = s.ev.data();
    // The target lies between the events at 100 and 5000, so the first two are applied and the
    // note is not reached.
    skip_to(1000);
    EXPECT_EQ(master_volume_ratio, 0x4000);
    EXPECT_EQ(channel[2].volume, 33);
    EXPECT_EQ(current_sample, 1000);
    EXPECT_EQ(current_event, &s.ev[1]) << "the caller's advance lands on the first event not played";
}

}  // namespace
