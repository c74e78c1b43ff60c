// Voice allocation: stealing under a small limit, overlapping notes, mono
// mode, exclusive groups, drums, velocity layers and chorus copies.
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Sends MIDI events into the engine one at a time, or renders a short song, and then reads the
// voice table and the note counters. SetUp puts one 440 Hz patch on program 0 before it resets the
// MIDI state, so a test adds just what it varies. The checks name voices by index and count on
// notes taking slots in starting order, from 0 after a reset.
struct Voices : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_a440(patch);
        tonebank[0]->tone[0].instrument = &patch.inst;
        reset_midi(0);
    }
    // No audio is rendered between two calls, so a voice that has just been cut still sits in its
    // slot as VOICE_DIE when a test looks.
    void ev(int type, int ch, int a, int b = 100) {
        MidiEvent e{0, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a), static_cast<uint8>(b)};
        play_event_dispatch(&e);
    }
    int sounding() {
        int n = 0;
        // A dying voice still fills a slot although its note is over, so it is left out: in the
        // mono test three slots are in use and the count is 2.
        for (int i = 0; i < upper_voices; i++) n += voice[i].status != VOICE_FREE && voice[i].status != VOICE_DIE;
        return n;
    }
};

TEST_F(Voices, WithOneVoiceASecondNoteStealsTheFirstAndTheSongReportsIt) {
    // Note 60 is still held when note 64 arrives, so the one slot is taken from a held note, which
    // counts as lost and not as cut.
    voices = 1;
    Song s;
    s.on(0, 0, 60);
    s.on(4410, 0, 64);
    s.off(8820, 0, 64);
    s.end(8830);
    render(s);
    EXPECT_TRUE(has_message("Notes lost totally: 1"));
    EXPECT_TRUE(has_message("Notes cut: 0"));
}

TEST_F(Voices, StealingPrefersReleasedVoicesAndCountsThemAsCut) {
    voices = 2;
    ev(ME_NOTEON, 0, 60);
    ev(ME_NOTEON, 0, 62);
    // Only note 60 is released, so slot 0 is the one to take and the held note 62 keeps slot 1.
    ev(ME_NOTEOFF, 0, 60);
    ASSERT_EQ(voice[0].status, VOICE_OFF);
    ev(ME_NOTEON, 0, 64);
    EXPECT_EQ(cut_notes, 1);
    EXPECT_EQ(lost_notes, 0);
    EXPECT_EQ(voice[0].status, VOICE_ON);
    EXPECT_EQ(voice[0].note, 64);
    EXPECT_EQ(voice[1].note, 62);
}

TEST_F(Voices, OverlappingNotesEndInOrderAndWithoutOverlapTheSecondKillsTheFirst) {
    ev(ME_NOTEON, 0, 60);
    ev(ME_NOTEON, 0, 60);
    ev(ME_NOTEOFF, 0, 60);
    EXPECT_EQ(voice[0].status, VOICE_OFF);
    EXPECT_EQ(voice[1].status, VOICE_ON);
    ev(ME_NOTEOFF, 0, 60);
    EXPECT_EQ(voice[1].status, VOICE_OFF);
    ev(ME_NOTEOFF, 0, 60);  // one too many: nothing to end, nothing breaks
    reset_voices();
    opt_overlap_voice_allow = 0;
    ev(ME_NOTEON, 0, 60);
    ev(ME_NOTEON, 0, 60);
    EXPECT_EQ(voice[0].status, VOICE_DIE);
    EXPECT_EQ(voice[1].status, VOICE_ON);
}

TEST_F(Voices, MonoModeKeepsOneNoteAChannel) {
    ev(ME_MONO, 0, 0);
    ev(ME_NOTEON, 0, 60);
    ev(ME_NOTEON, 0, 64);
    ev(ME_NOTEON, 1, 67);
    EXPECT_EQ(voice[0].status, VOICE_DIE);
    EXPECT_EQ(sounding(), 2);
}

TEST_F(Voices, ExclusiveGroupCutsTheOtherMembersOnTheChannel) {
    AltAssign group{};
    // Bit n % 32 of word n / 32 marks note n: 42 is bit 10 of word 1, and 46 is bit 14 of the same
    // word.
    group.bits[42 / 32] |= 1u << (42 % 32);
    group.bits[46 / 32] |= 1u << (46 % 32);
    if (!find_altassign(&group, 42)) GTEST_SKIP() << "exclusive groups come with the instrument maps";
    drumset[0]->alt = &group;
    drumset[0]->tone[42].instrument = &patch.inst;
    drumset[0]->tone[46].instrument = &patch.inst;
    // Note 36 is in no group, so it must survive the cut.
    drumset[0]->tone[36].instrument = &patch.inst;
    reset_midi(0);
    ev(ME_NOTEON, 9, 46);
    ev(ME_NOTEON, 9, 36);
    ev(ME_NOTEON, 9, 42);
    EXPECT_EQ(voice[0].status, VOICE_DIE) << "open hi-hat cut by the closed one";
    EXPECT_EQ(voice[1].status, VOICE_ON);
    EXPECT_EQ(voice[2].status, VOICE_ON);
}

TEST_F(Voices, DrumPlaysItsFirstSampleAtItsFixedNote) {
    Patch three[3];
    Sample samples[3];
    for (int i = 0; i < 3; i++) {
        make_a440(three[i]);
        samples[i] = three[i].sample;
    }
    // note_to_use replaces the key as the pitch, so key 38 must sound at freq_table[81].
    samples[0].note_to_use = 81;
    Instrument kit{INSTRUMENT_GUS, 3, samples};
    drumset[0]->tone[38].instrument = &kit;
    ev(ME_NOTEON, 9, 38);
    EXPECT_TRUE(has_message("Strange: percussion instrument with 3 samples!"));
    ASSERT_EQ(sounding(), 1);
    EXPECT_EQ(voice[0].sample, &samples[0]);
    EXPECT_EQ(voice[0].orig_frequency, freq_table[81]);
}

TEST_F(Voices, VelocityLayersStartOneVoiceEachOrTheNearestRoot) {
    Patch lo, hi;
    make_a440(lo);
    make_a440(hi);
    Sample layers[2] = {lo.sample, hi.sample};
    layers[0].high_velocity = 63;
    layers[1].low_velocity = 64;
    layers[1].root_freq = 880000;
    Instrument inst{INSTRUMENT_GUS, 2, layers};
    tonebank[0]->tone[0].instrument = &inst;
    ev(ME_NOTEON, 0, 60, 30);
    ASSERT_EQ(sounding(), 1);
    EXPECT_EQ(voice[0].sample, &layers[0]);
    ev(ME_NOTEON, 0, 62, 100);
    EXPECT_EQ(voice[1].sample, &layers[1]);
    // No layer holds velocity 100 at this pitch: the nearest root plays.
    layers[1].high_freq = 0;
    // Layer 0 ends at velocity 63 and layer 1 now ends at 0 Hz, so neither fits. Note 80 is about
    // 831 Hz, 49 Hz from one root and 391 Hz from the other.
    ev(ME_NOTEON, 0, 80, 100);
    EXPECT_EQ(voice[2].sample, &layers[1]) << "880 Hz is nearer to note 80 than 440 Hz";
}

TEST_F(Voices, ChorusOnAVoicePannedLeftAddsALaterQuieterCopyOnTheRight) {
    ev(ME_PAN, 0, 20);
    ev(ME_CHORUS_EFFECT, 0, 40);
    ev(ME_NOTEON, 0, 60, 100);
    ASSERT_EQ(sounding(), 2);
    EXPECT_EQ(voice[0].velocity, 70);
    EXPECT_EQ(voice[1].velocity, 60);
    EXPECT_EQ(voice[1].panning, 127);
    // 0.02 s at 44100 Hz is 882 samples.
    EXPECT_EQ(voice[1].delay, static_cast<int32>(44100 * 0.02));
    EXPECT_EQ(voice[1].orig_frequency, static_cast<int32>(voice[0].orig_frequency / bend_fine[40]))
        << "detuned by 40/256 semitone";
}

TEST_F(Voices, VoiceLimitNeverDropsBelowOne) {
    voice_decrement(500);
    EXPECT_EQ(voices, 1);
    voice_increment(500);
    EXPECT_EQ(voices, MAX_VOICES);
    voices = 0;  // as an option might leave it
    ev(ME_NOTEON, 0, 60);
    EXPECT_EQ(sounding(), 1);
}

}  // namespace
