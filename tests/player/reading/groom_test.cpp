// Grooming: ticks to samples through the tempo map, the cut of the leading
// silence, channel moves, dropped events, instrument marks, system modes.
#include <gtest/gtest.h>

#include "player/wrd/wrd_dispatch.h"
#include "player/instruments/instrument.h"
#include "player/common/engine_options.h"
#include "player/common/tables.h"
#include "tests/player/reading/read_song_bytes.h"

using smf::Track;

struct Groom : SongTest {};

TEST_F(Groom, TickLengthAndSixteenTicksAreExactSamples) {
    song_test_setup(44100);
    compute_sample_increment(500000, 480);
    EXPECT_EQ(sample_increment, 45);
    EXPECT_EQ(sample_correction, 61440);
    // One tick at a time, and 16 ticks at once, give exactly 735 samples.
    Track t;
    t.on(0, 0, 60, 1);
    // Sixteen events one tick apart make the driver advance in single ticks up to the note-off,
    // and the next note-on then comes 16 ticks later in one step. Dropping the fraction at each
    // tick would give 16 x 45 = 720 instead of 735.
    for (int i = 0; i < 16; i++) t.ev(1, {0xb0, 7, 100});
    t.off(0, 0, 60).on(16, 0, 62, 1).end();
    int32 samples;
    auto ev = read_song_bytes(smf::file(0, 480, {t}), &samples);
    ASSERT_FALSE(ev.empty());
    auto offs = of_type(ev, ME_NOTEOFF);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].time, 735);
    auto ons = of_type(ev, ME_NOTEON);
    EXPECT_EQ(ons.back().time, 1470);
    EXPECT_EQ(samples, 1470);
    EXPECT_EQ(ev.back().type, ME_EOT);
    EXPECT_EQ(ev.back().time, 1470);
}

TEST_F(Groom, TempoChangeAppliesAfterItsOwnTick) {
    song_test_setup(44100);
    Track t;
    // The tempo event and the second note share tick 480, so the 480 ticks before them still last
    // 500000 microseconds and only the next 480 last 250000.
    t.on(0, 0, 60, 1).tempo(480, 250000).on(0, 0, 61, 1).on(480, 0, 62, 1).end();
    auto ons = of_type(read_song_bytes(smf::file(0, 480, {t})), ME_NOTEON);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].time, 0);
    EXPECT_EQ(ons[1].time, 22050);          // the half second before the change
    EXPECT_EQ(ons[2].time, 22050 + 11025);  // at the new tempo
}

TEST_F(Groom, LeadingSilenceIsCutAndEarlyBeatsDropped) {
    song_test_setup(44100);
    Track t;
    // The first note comes at tick 960, a full second in. That second is cut, which puts the two
    // notes at 0 and 22050, while the lyric from tick 0 is kept and moved to time 0.
    t.text(0, 5, "early").on(960, 0, 60, 1).on(480, 0, 61, 1).end();
    ctl->trace_playing = 0;
    auto ev = read_song_bytes(smf::file(0, 480, {t}));
    auto ons = of_type(ev, ME_NOTEON);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].time, 0);
    EXPECT_EQ(ons[1].time, 22050);
    auto steps = of_type(ev, ME_NOTE_STEP);
    ASSERT_EQ(steps.size(), 1u);  // beats 0 and 1 come before the first note, 3 is at the end
    EXPECT_EQ(steps[0].a, 2);
    EXPECT_EQ(steps[0].time, 0);
    auto lyr = of_type(ev, ME_LYRIC);
    ASSERT_EQ(lyr.size(), 1u);
    EXPECT_EQ(lyr[0].time, 0);
}

TEST_F(Groom, TracedTextStartsTheSong) {
    song_test_setup(44100);
    // With tracing on, the text at tick 480 counts as the start. Only the silence before it is
    // cut, and the note another 480 ticks later lands at 22050 rather than at 0.
    ctl->trace_playing = 1;
    Track t;
    t.text(480, 5, "go").on(480, 0, 60, 1).end();
    auto ons = of_type(read_song_bytes(smf::file(0, 480, {t})), ME_NOTEON);
    // Put back before the assertions, because a failing ASSERT leaves the test at once and the
    // next tests would run with tracing on.
    ctl->trace_playing = 0;
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].time, 22050);
}

TEST_F(Groom, EmptyTextsAndQuietChannelsAreDropped) {
    song_test_setup(44100);
    readmidi_read_init();
    // groom_list is called directly here, with no file header read before it, so the division has
    // to be set by hand.
    current_file_info->ticks_per_quarter = 480;
    // The fields are time, type, channel, a and b. The text event has both a and b at zero, which
    // makes it the empty text that must go.
    MidiEvent evs[] = {{0, ME_NOTEON, 0, 60, 1}, {0, ME_TEXT, 0, 0, 0}, {0, ME_NOTEON, 3, 60, 1}, {10, ME_NOTEOFF, 3, 60, 0}};
    for (MidiEvent &e : evs) readmidi_add_event(&e);
    // Bit n silences channel n, so both the note-on and the note-off of channel 3 disappear. What
    // is left is the note of channel 0 and the end event that grooming adds.
    quietchannels = 1u << 3;
    int32 n, samples;
    MidiEvent *out = groom_list(480, &n, &samples);
    quietchannels = 0;
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0].type, ME_NOTEON);
    EXPECT_EQ(out[0].channel, 0);
    EXPECT_EQ(out[1].type, ME_EOT);
    free(out);
}

struct MoveCase {
    std::vector<int> channels;  // in list order
    std::vector<int> want;
    int highest;
    const char *message;  // report expected, or nullptr for none
};

// Feeds note-ons straight into the event list and checks where move_channels puts each one. Each
// case starts from a fresh setup, so messages and channel use do not carry over.
TEST_F(Groom, ChannelMoves) {
    // In these rows a channel from 32 up first tries its number modulo 32: 33 goes to 1. If that
    // is taken it tries the same channel of the other port, as 32 goes to 16 when 0 to 15 are in
    // use. With both taken it shares the first choice and is reported as mixed: 48 joins 16.
    const MoveCase cases[] = {
        {{0, 5, 15}, {0, 5, 15}, 15, nullptr},
        // Port-1 channels keep their place.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 17, nullptr},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 32},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16, "channel 32 => 16"},
        // A higher channel moves onto a free low one.
        {{0, 33, 33}, {0, 1, 1}, 1, "channel 33 => 1"},
        // A used port-1 channel is never taken over by a higher one moved
        // before it is seen, even when the low channel is taken.
        {{0, 32, 16}, {0, 0, 16}, 16, "channel 32 => 0 (mixed)"},
        {{1, 17, 33}, {1, 17, 1}, 17, "channel 33 => 1 (mixed)"},
        {{0, 16, 48}, {0, 16, 16}, 16, "channel 48 => 16 (mixed)"},
    };
    for (const MoveCase &c : cases) {
        song_test_setup(44100);
        readmidi_read_init();
        for (int ch : c.channels) {
            MidiEvent e{0, ME_NOTEON, static_cast<uint8>(ch), 60, 1};
            readmidi_add_event(&e);
        }
        int map[256];
        move_channels(map);
        int32 n;
        MidiEvent *e = readmidi_event_array(&n);
        // The list holds one entry ahead of the added events, hence the extra one in the count and
        // the i + 1 below.
        ASSERT_EQ(n, static_cast<int32>(c.channels.size()) + 1);
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(e[i + 1].channel, c.want[i]) << testing::PrintToString(c.channels);
        EXPECT_EQ(current_file_info->highest_channel, c.highest);
        if (c.message) {
            // The report may come as information or as a warning, but just once in total, even
            // when several events move from the same channel.
            EXPECT_EQ(count_messages(MSG_INFO, c.message) + count_messages(MSG_WARNING, c.message), 1) << c.message;
        } else {
            EXPECT_EQ(count_messages(MSG_INFO, "channel") + count_messages(MSG_WARNING, "channel"), 0);
        }
    }
}

// Lists the slots that carry the pending mark, in rising order. Slots that are null, loaded or
// marked as failed are left out.
static std::vector<int> marked(ToneBank *b) {
    std::vector<int> out;
    for (int i = 0; i < 128; i++)
        if (b->tone[i].instrument == INSTRUMENT_PENDING) out.push_back(i);
    return out;
}

TEST_F(Groom, MarksOnlyTheSlotsTheSongPlays) {
    song_test_setup(44100);
    // The banks are shared between tests, so marks left by an earlier song would show up in the
    // lists below.
    clear_pending_marks();
    Track t;
    // On channel 9 the key picks the drum slot, so keys 36 and 38 are marked there. On the other
    // channels it is the program in force when a note sounds that is marked.
    t.ev(0, {0xc0, 5}).on(0, 0, 60, 1).ev(0, {0xc1, 7}).on(0, 9, 36, 1).on(0, 9, 38, 1).ev(0, {0xc2, 9}).end();
    ASSERT_FALSE(read_song_bytes(smf::file(0, 480, {t})).empty());
    EXPECT_EQ(marked(tonebank[0]), (std::vector<int>{5}));  // program 7 and 9 play no note
    EXPECT_EQ(marked(drumset[0]), (std::vector<int>{36, 38}));
    // A slot that failed before keeps its mark.
    clear_pending_marks();
    tonebank[0]->tone[5].instrument = INSTRUMENT_FAILED;
    song_test_setup(44100);
    ASSERT_FALSE(read_song_bytes(smf::file(0, 480, {t})).empty());
    EXPECT_EQ(tonebank[0]->tone[5].instrument, INSTRUMENT_FAILED);
    // The failed mark would otherwise stay in the shared bank and keep later tests from seeing
    // slot 5 marked.
    tonebank[0]->tone[5].instrument = nullptr;
}

TEST_F(Groom, UndefinedBanksFallBackToZeroWithOneWarning) {
    song_test_setup(44100);
    clear_pending_marks();
    Track t;
    // Bank 8 is played by two notes but may be reported just once. The program change on channel 9
    // asks for drum set 5 in the same way, and the marks land in bank 0 and set 0 under the same
    // program and key.
    t.ev(0, {0xb0, 0, 8}).ev(0, {0xc0, 3}).on(0, 0, 60, 1).on(0, 0, 61, 1).ev(0, {0xc9, 5}).on(0, 9, 40, 1).end();
    ASSERT_FALSE(read_song_bytes(smf::file(0, 480, {t})).empty());
    EXPECT_EQ(count_messages(MSG_WARNING, "Tone bank 8 is undefined"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "Drum set 5 is undefined"), 1);
    EXPECT_EQ(marked(tonebank[0]), (std::vector<int>{3}));
    EXPECT_EQ(marked(drumset[0]), (std::vector<int>{40}));
    clear_pending_marks();
}

TEST_F(Groom, ProgramChangeWithDefaultInstrumentIsDroppedOnce) {
    song_test_setup(44100);
    clear_pending_marks();
    int32 saved = default_program[3];
    // With -1 set for channel 3, the first program change (4) is swallowed and the second (6) gets
    // through, so the note after them marks slot 6 alone.
    default_program[3] = -1;
    Track t;
    t.on(0, 3, 60, 1).ev(0, {0xc3, 4}).ev(0, {0xc3, 6}).on(0, 3, 62, 1).end();
    auto progs = of_type(read_song_bytes(smf::file(0, 480, {t})), ME_PROGRAM);
    default_program[3] = saved;
    ASSERT_EQ(progs.size(), 1u);
    EXPECT_EQ(progs[0].a, 6);
    EXPECT_EQ(marked(tonebank[0]), (std::vector<int>{6}));  // the first note plays the default
    clear_pending_marks();
}

TEST_F(Groom, GsBankLsbSelectsTheMap) {
    song_test_setup(44100);
    Track t;
    // This is the GS reset, which must come first so that controller 32 is then taken as the
    // choice of map. Its checksum 0x41 brings the address and data to a multiple of 128: 0x40 +
    // 0x7f + 0x41 = 0x100.
    t.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0x00, 0x41, 0xf7})
        .ev(0, {0xb9, 32, 2})
        .ev(0, {0xc9, 0})
        .ev(0, {0xb0, 32, 3})
        .ev(0, {0xc0, 0})
        .on(0, 9, 36, 1)
        .end();
    ASSERT_FALSE(read_song_bytes(smf::file(0, 480, {t})).empty());
    EXPECT_EQ(count_messages(MSG_INFO, "(GS ch=9 SC-88 MAP)"), 1);
    // Channel 0 plays no note, so the map is reported from the bank and program events alone.
    EXPECT_EQ(count_messages(MSG_INFO, "(GS ch=0 SC-88Pro MAP)"), 1);
    EXPECT_EQ(play_system_mode, GS_SYSTEM_MODE);
    clear_pending_marks();
}

TEST_F(Groom, XgBankMsbMakesDrumChannels) {
    song_test_setup(44100);
    Track t;
    // XG System On comes first; after it, bank MSB 127 with a program change turns channel 2 into
    // a drum channel. Its key 36 must then be marked in the drum set and not as a tone.
    t.sysex(0, {0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7})
        .ev(0, {0xb2, 0, 127})
        .ev(0, {0xc2, 0})
        .on(0, 2, 36, 1)
        .end();
    ASSERT_FALSE(read_song_bytes(smf::file(0, 480, {t})).empty());
    EXPECT_EQ(count_messages(MSG_INFO, "(XG ch=2 Drum kit)"), 1);
    EXPECT_TRUE(drumchannels & (1u << 2));
    EXPECT_EQ(marked(drumset[0]), (std::vector<int>{36}));
    clear_pending_marks();
}

TEST_F(Groom, SystemModeTable) {
    struct Case {
        int system_mid, maker, before, request, want;
    };
    // The columns follow Case: option, maker, mode before, request, mode wanted. A nonzero option
    // wins over maker and request alike. With no option and no request the maker decides, and a
    // maker without a mode of its own, such as 0x11, gives the default.
    const Case cases[] = {
        {0, 0, 0, GM_SYSTEM_MODE, GM_SYSTEM_MODE},
        {0, 0, GS_SYSTEM_MODE, GM_SYSTEM_MODE, GS_SYSTEM_MODE},  // GM after GS keeps GS
        {0, 0, 0, GS_SYSTEM_MODE, GS_SYSTEM_MODE},
        {0, 0, GS_SYSTEM_MODE, XG_SYSTEM_MODE, XG_SYSTEM_MODE},
        {0, 0x41, 0, 0, GS_SYSTEM_MODE},
        {0, 0x43, 0, 0, XG_SYSTEM_MODE},
        {0, 0x7e, 0, 0, GM_SYSTEM_MODE},
        {0, 0x11, XG_SYSTEM_MODE, 0, DEFAULT_SYSTEM_MODE},
        {0x43, 0x41, 0, GS_SYSTEM_MODE, XG_SYSTEM_MODE},  // the option decides
        {0x41, 0, 0, 0, GS_SYSTEM_MODE},
    };
    song_test_setup();
    for (const Case &c : cases) {
        opt_system_mid = c.system_mid;
        current_file_info->maker_id = static_cast<uint8>(c.maker);
        play_system_mode = c.before;
        change_system_mode(c.request);
        EXPECT_EQ(play_system_mode, c.want) << c.system_mid << " " << c.maker << " " << c.request;
        const double *want_table = c.want == GS_SYSTEM_MODE ? gs_vol_table
                                   : c.want == XG_SYSTEM_MODE ? xg_vol_table
                                                              : def_vol_table;
        // Where a GM request meets GS, the mode is kept, and this row checks the mode alone and
        // not the volume table.
        if (!(c.before == GS_SYSTEM_MODE && c.request == GM_SYSTEM_MODE)) {
            EXPECT_EQ(vol_table, want_table);
        }
    }
    // The option, the mode and the maker are globals, so they go back to neutral values for the
    // tests that follow.
    opt_system_mid = 0;
    play_system_mode = DEFAULT_SYSTEM_MODE;
    current_file_info->maker_id = 0;
}

TEST_F(Groom, ResetsInTheSongAreFollowed) {
    song_test_setup(44100);
    Track t;
    t.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0x00, 0x41, 0xf7})
        .sysex(0, {0x7e, 0x7f, 0x09, 0x01, 0xf7})
        .on(0, 0, 60, 1)
        .end();
    auto ev = read_song_bytes(smf::file(0, 480, {t}));
    // Both the GS reset and the GM System On after it become reset events, but the second changes
    // neither the mode nor the maker: they stay GS and 0x41.
    EXPECT_EQ(of_type(ev, ME_RESET).size(), 2u);
    EXPECT_EQ(play_system_mode, GS_SYSTEM_MODE);
    EXPECT_EQ(current_file_info->maker_id, 0x41);
    EXPECT_EQ(count_messages(MSG_INFO, "MIDI reset at 0 sec"), 2);
    clear_pending_marks();
}

TEST_F(Groom, SampleCounterOverflowFailsTheSong) {
    song_test_setup(44100);
    Track t;
    // One tick is a whole quarter here, about 16.8 seconds or 739875 samples, so a single gap of
    // 0x0fffffff ticks already exceeds 32 bits. The ticks themselves add up to 805306365 and still
    // fit, so it is the sample count that fails.
    t.on(0, 0, 60, 1).tempo(0, 0xffffff);
    for (int i = 0; i < 3; i++) t.on(0x0fffffff, 0, 60, 1);
    t.end();
    EXPECT_TRUE(read_song_bytes(smf::file(0, 1, {t})).empty());
    EXPECT_EQ(count_messages(MSG_ERROR, "Overflow the sample counter"), 1);
}

TEST_F(Groom, WrdEventsBecomePreloadCalls) {
    song_test_setup(44100);
    // A lambda without captures is needed for the function pointer, and it can reach only static
    // storage. The list therefore outlives the test and is cleared first.
    static std::vector<std::vector<int>> calls;
    calls.clear();
    WrdtMode rec = null_wrdt_mode;
    rec.apply = [](int cmd, int argc, int32 *args) {
        std::vector<int> c{cmd};
        c.insert(c.end(), args, args + argc);
        calls.push_back(c);
    };
    WrdtMode *saved = wrdt;
    wrdt = &rec;
    readmidi_read_init();
    readmidi_wrd_mode = 1;
    // The channel field carries the command, and a and b the low and high byte of its argument: 2
    // and 1 give 2 + 256 x 1 = 258. The first two events end up as one call, 59 with 1 and 258;
    // the fourth becomes 60 with 3, and the third leads to no call.
    MidiEvent evs[] = {{0, ME_WRD, 55, 1, 0}, {0, ME_WRD, 21, 2, 1}, {0, ME_WRD, 40, 7, 0},
                       {0, ME_WRD, 28, 3, 0}, {480, ME_NOTEON, 0, 60, 1}};
    for (MidiEvent &e : evs) readmidi_add_event(&e);
    int32 n, samples;
    MidiEvent *out = groom_list(480, &n, &samples);
    // wrdt points at a local variable, so it must be restored before an assertion can leave the
    // test.
    wrdt = saved;
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<int>{59, 1, 258}));
    EXPECT_EQ(calls[1], (std::vector<int>{60, 3}));
    // A WRD event starts the song: the note keeps its distance.
    EXPECT_EQ(out[n - 2].type, ME_NOTEON);
    // 480 ticks at the default tempo are half a second. The entry after this one is the end event.
    EXPECT_EQ(out[n - 2].time, 22050);
    free(out);
    readmidi_wrd_mode = 0;
}
