// Rendering notes end to end through the song loop: onset, pitch, level,
// panning, envelopes and release, measured on the captured output.
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// The patch lives in the fixture while the tone slot holds a bare pointer to it, so a test that
// calls reset_engine again must also set the slot again before it plays a note.
struct NoteRender : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_a440(patch);
        tonebank[0]->tone[0].instrument = &patch.inst;
    }
    // Peak of the left (or mono) channel in a steady stretch of one note.
    double note_peak(Song &s, int which = 0, bool mono = false) {
        render(s);
        // The window runs from 0.1 s to 0.2 s at 44100 Hz, so the onset is left out, and the note
        // must still sound at frame 8820 for the peak to count.
        return peak(channel_of(which, mono), 4410, 8820);
    }
};

TEST_F(NoteRender, NoteStartsOnItsFrameAndSoundsAtItsPitch) {
    Song s;
    s.on(1000, 0, 69);
    s.off(1000 + 44100, 0, 69);
    s.end(1000 + 44100 + 10);
    EXPECT_EQ(render(s), CMD_SONG_END);
    auto left = channel_of(0);
    EXPECT_EQ(first_nonzero(left), 1000u + 1) << "the first point of the sine is 0";
    // The window stays inside the note, which sounds from 1000 to 45100. The tolerance is 0.1 % of
    // 440 Hz, less than two cents.
    EXPECT_NEAR(crossing_frequency(left, 2000, 40000, 44100), 440.0, 0.44);
    // 466.16 Hz is the next semitone up; a tone at the wrong pitch or with much noise would not
    // give a hundredfold ratio.
    EXPECT_GT(goertzel(left, 2000, 40000, 440, 44100), 100 * goertzel(left, 2000, 40000, 466.16, 44100));
}

// A bend of 0x2000 is the centre of the 14-bit wheel, and 64 is the neutral value of fine, coarse
// and key_shift. The key_offset is a plain signed number of semitones.
struct PitchCase {
    int note, bend, range, fine, coarse, key_offset, key_shift;
    double semitones;  // expected offset from A440
};

TEST_F(NoteRender, PitchFollowsNoteBendRangeTuningAndShifts) {
    // Most rows move one input from neutral; the last moves them together to show that they add.
    // Note 60 gives -9, half the downward bend over a range of 2 gives -1, fine 32 gives -0.5,
    // coarse 63 gives -1, the offset -2 and the shift +2: -11.5 semitones, about 226 Hz.
    const PitchCase cases[] = {
        {69, 0x2000, 2, 64, 64, 0, 64, 0},     {81, 0x2000, 2, 64, 64, 0, 64, 12},
        {57, 0x2000, 2, 64, 64, 0, 64, -12},   {69, 0x3FFF, 2, 64, 64, 0, 64, 2.0 * 8191 / 8192},
        {69, 0x0000, 2, 64, 64, 0, 64, -2},    {69, 0x3000, 12, 64, 64, 0, 64, 6},
        {69, 0x2000, 2, 96, 64, 0, 64, 0.5},   {69, 0x2000, 2, 64, 66, 0, 64, 2},
        {69, 0x2000, 2, 64, 64, 3, 64, 3},     {69, 0x2000, 2, 64, 64, 0, 59, -5},
        {60, 0x1000, 2, 32, 63, -2, 66, -9 - 1 - 0.5 - 1 - 2 + 2},
    };
    for (const PitchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " bend " << c.bend << " range " << c.range);
        reset_engine();
        tonebank[0]->tone[0].instrument = &patch.inst;
        Song s;
        // Data entry acts on the parameter selected last, so the order matters. The MSB stays 0
        // while the LSB picks bend range (0), fine tuning (1) and coarse tuning (2).
        s.add(0, ME_RPN_MSB, 0, 0);
        s.add(0, ME_RPN_LSB, 0, 0);
        s.add(0, ME_DATA_ENTRY_MSB, 0, c.range);
        s.add(0, ME_RPN_LSB, 0, 1);
        s.add(0, ME_DATA_ENTRY_MSB, 0, c.fine);
        s.add(0, ME_RPN_LSB, 0, 2);
        s.add(0, ME_DATA_ENTRY_MSB, 0, c.coarse);
        s.add(0, ME_KEYSHIFT, 0, c.key_shift);
        // The wheel value travels as its low seven bits, then its high seven: 0x2000 becomes 0 and
        // 64, 0x3FFF becomes 127 and 127.
        s.add(0, ME_PITCHWHEEL, 0, c.bend & 127, c.bend >> 7);
        s.on(0, 0, c.note);
        s.off(30000, 0, c.note);
        s.end(30010);
        // This is a global of the engine and not a song event, so it is written in every case,
        // zero included, after the reset and before the render.
        note_key_offset = c.key_offset;
        render(s);
        double expect = 440.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(crossing_frequency(channel_of(0), 2000, 28000, 44100), expect, expect * 0.001);
    }
}

TEST_F(NoteRender, BendAtCentreLeavesTheFrequencyExact) {
    Song s;
    s.add(0, ME_PITCHWHEEL, 0, 0x00, 0x40);
    s.on(0, 0, 64);
    s.end(100);
    render(s);
    // The voice is gone at the end; replay its start to read the voice.
    reset_engine();
    tonebank[0]->tone[0].instrument = &patch.inst;
    reset_midi(0);
    MidiEvent on{0, ME_NOTEON, 0, 64, 100};
    note_on(&on);
    ASSERT_EQ(voice[0].status, VOICE_ON);
    // The comparison is exact, with no tolerance: a centred note must take its table entry
    // unchanged, without a rounding error from a bend factor near 1.
    EXPECT_EQ(voice[0].frequency, freq_table[64]);
    EXPECT_EQ(voice[0].frequency, voice[0].orig_frequency);
}

struct LevelCase {
    int velocity, volume, expression, amp;
};

TEST_F(NoteRender, LevelFollowsVelocityVolumeExpressionAndAmplification) {
    const LevelCase ref{127, 100, 127, 70};
    const LevelCase cases[] = {{64, 100, 127, 70}, {127, 50, 127, 70}, {127, 100, 32, 70},
                               {127, 100, 127, 140}, {100, 80, 90, 35}};
    // Each call starts from a fresh engine so that no controller value carries over; the
    // amplification is set after the reset and before the render.
    auto level = [&](const LevelCase &c) {
        reset_engine();
        tonebank[0]->tone[0].instrument = &patch.inst;
        amplification = c.amp;
        Song s;
        s.add(0, ME_MAINVOLUME, 0, c.volume);
        s.add(0, ME_EXPRESSION, 0, c.expression);
        s.on(0, 0, 69, c.velocity);
        s.off(20000, 0, 69);
        s.end(20010);
        return note_peak(s);
    };
    double r = level(ref);
    // The other levels are measured as ratios to this one, so a silent reference would make them
    // meaningless.
    ASSERT_GT(r, 1000);
    for (const LevelCase &c : cases) {
        // The gain is expected to be the plain product of the four values. Halving the volume from
        // 100 to 50 gives -6.02 dB, and the mixed last case gives about -13 dB.
        double expect = db(static_cast<double>(c.velocity) * c.volume * c.expression * c.amp,
                           static_cast<double>(ref.velocity) * ref.volume * ref.expression * ref.amp);
        EXPECT_NEAR(db(level(c), r), expect, 0.5) << c.velocity << " " << c.volume << " " << c.expression;
    }
}

TEST_F(NoteRender, PanningSplitsTheGainAndHardPansWriteOneSide) {
    struct PanCase {
        int pan;
        double left_over_right_db;  // NAN: right silent; -INFINITY: left silent
    };
    auto render_pan = [&](int pan, bool mono) {
        reset_engine(44100, mono);
        tonebank[0]->tone[0].instrument = &patch.inst;
        Song s;
        s.add(0, ME_PAN, 0, pan);
        s.on(0, 0, 69);
        s.off(20000, 0, 69);
        s.end(20010);
        render(s);
    };
    // The centre band (61..67) feeds both sides the same gain.
    for (int pan : {61, 64, 67}) {
        render_pan(pan, false);
        EXPECT_EQ(channel_of(0), channel_of(1)) << pan;
    }
    for (int pan : {0, 4}) {
        render_pan(pan, false);
        EXPECT_GT(peak(channel_of(0), 4410, 8820), 1000) << pan;
        // The silent side is checked from frame 0 and past the note's end, so a click at onset or
        // release would also fail.
        EXPECT_EQ(peak(channel_of(1), 0, 30000), 0) << pan;
    }
    for (int pan : {124, 127}) {
        render_pan(pan, false);
        EXPECT_EQ(peak(channel_of(0), 0, 30000), 0) << pan;
        EXPECT_GT(peak(channel_of(1), 4410, 8820), 1000) << pan;
    }
    // 5 and 123 are the last values before the hard pans, 60 and 68 the first outside the centre
    // band. At 32 the sides stand as 95 to 32, about 9.5 dB.
    for (int pan : {5, 32, 60, 68, 100, 123}) {
        render_pan(pan, false);
        double l = peak(channel_of(0), 4410, 8820), r = peak(channel_of(1), 4410, 8820);
        EXPECT_NEAR(db(l, r), db(127.0 - pan, pan), 0.5) << pan;
    }
    // A hard pan carries twice the centre gain on its one side; mono output
    // takes the centre gain whatever the pan.
    render_pan(64, false);
    double centre = peak(channel_of(0), 4410, 8820);
    render_pan(0, false);
    EXPECT_NEAR(db(peak(channel_of(0), 4410, 8820), centre), 6.02, 0.5);
    render_pan(0, true);
    EXPECT_NEAR(db(peak(channel_of(0, true), 4410, 8820), centre), 0, 0.5);
    EXPECT_EQ(capture.pcm.size(), channel_of(0, true).size());
}

struct EnvelopeRender : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_a440(patch, true, true);
        tonebank[0]->tone[0].instrument = &patch.inst;
    }
};

TEST_F(EnvelopeRender, AttackHoldsThenNoteOffReleasesAndFreesTheVoice) {
    Song s;
    s.on(0, 0, 69);
    s.off(22050, 0, 69);
    s.end(22060);
    render(s);
    auto left = channel_of(0);
    // A 440 Hz sine reaches its crest after about 25 frames, so at full level the first 40 would
    // already show the whole peak. A low peak there can only come from the envelope.
    double attack = peak(left, 0, 40), hold = peak(left, 11025, 22050);
    EXPECT_LT(attack, hold / 2) << "the attack rises over several control updates";
    EXPECT_NEAR(peak(left, 5000, 6000), hold, hold * 0.01) << "the level holds at the end of the third stage";
    EXPECT_LT(peak(left, 22050 + 4410, 22050 + 8820), hold / 100) << "released";
    EXPECT_EQ(upper_voices, 0);
}

TEST_F(EnvelopeRender, SustainPedalHoldsUntilReleasedWithValueZero) {
    Song s;
    s.add(0, ME_SUSTAIN, 0, 127);
    s.on(0, 0, 69);
    s.off(4410, 0, 69);
    s.add(8820, ME_SUSTAIN, 0, 30);  // clears the flag, keeps the held note
    s.add(17640, ME_SUSTAIN, 0, 0);
    s.end(17650);
    render(s);
    auto left = channel_of(0);
    double hold = peak(left, 2000, 4000);
    // The key is up from 4410, so this window is held by the pedal alone; the next lies after the
    // pedal value of 30, and the last starts 0.1 s after the value of 0.
    EXPECT_NEAR(peak(left, 6000, 8000), hold, hold * 0.01);
    EXPECT_NEAR(peak(left, 13000, 17000), hold, hold * 0.01);
    EXPECT_LT(peak(left, 17640 + 4410, 17640 + 8820), hold / 100);
}

TEST_F(NoteRender, LoopWithoutEnvelopeLoopsWhileHeldAndPlaysToItsEndAfterRelease) {
    Song s;
    s.on(0, 0, 69);
    s.off(30000, 0, 69);
    s.end(30010);
    render(s);
    auto left = channel_of(0);
    EXPECT_GT(peak(left, 25000, 30000), 1000) << "the 4000-point sample loops while held";
    EXPECT_EQ(peak(left, 30000 + 2100, 30000 + 10000), 0) << "after release the rest of the data plays once";
}

}  // namespace

namespace {

TEST_F(NoteRender, PortamentoGlidesFromThePreviousNoteOnly) {
    Song s;
    s.add(0, ME_PORTAMENTO_TIME_MSB, 0, 20);
    s.add(0, ME_PORTAMENTO, 0, 127);
    s.on(0, 0, 57);
    s.off(22050, 0, 57);
    // The second note starts on the frame where the first is released, and its glide has to start
    // from the first note's pitch, an octave below.
    s.on(22050, 0, 69);
    s.off(22050 + 66150, 0, 69);
    s.end(22050 + 66160);
    render(s);
    auto left = channel_of(0);
    EXPECT_NEAR(crossing_frequency(left, 1000, 20000, 44100), 220.0, 0.22) << "the first note starts without a glide";
    double early = crossing_frequency(left, 22050 + 200, 22050 + 2400, 44100);
    double late = crossing_frequency(left, 22050 + 50000, 22050 + 66000, 44100);
    EXPECT_LT(early, 300.0) << "the second note starts near the first one's pitch";
    EXPECT_NEAR(late, 440.0, 0.44) << "and arrives at its own";
}

TEST_F(NoteRender, ModulationWheelAddsVibrato) {
    Song s;
    s.add(0, ME_MODULATION_WHEEL, 0, 127);
    s.on(0, 0, 69);
    s.off(44100, 0, 69);
    s.end(44110);
    render(s);
    auto left = channel_of(0);
    double lo = 1e9, hi = 0;
    // Each window lasts 25 ms, or 11 periods of 440 Hz: long enough to measure a pitch, short
    // enough not to average the vibrato away. The final check takes the whole note, where the
    // swings must cancel out.
    for (size_t at = 2000; at + 1100 < 44100; at += 1100) {
        double f = crossing_frequency(left, at, at + 1100, 44100);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    EXPECT_GT(hi - lo, 4.0);
    EXPECT_NEAR(crossing_frequency(left, 2000, 44000, 44100), 440.0, 2.0);
}

}  // namespace

namespace {

TEST_F(EnvelopeRender, SustainedNoteEndsAtItsSlotsTimeLimit) {
    // The tone slot outlives the test, so the limit is put back to 0 after the render.
    tonebank[0]->tone[0].timeout = 1;
    Song s;
    s.add(0, ME_SUSTAIN, 0, 127);
    s.on(0, 0, 69);
    s.off(4410, 0, 69);
    s.add(44100 * 3, ME_MAINVOLUME, 0, 100);
    s.end(44100 * 3 + 10);
    render(s);
    tonebank[0]->tone[0].timeout = 0;
    auto left = channel_of(0);
    double hold = peak(left, 2000, 4000);
    EXPECT_NEAR(peak(left, 30000, 40000), hold, hold * 0.01) << "held by the pedal";
    // The key goes up at 4410 and the limit runs out 44100 frames later; the further 8820 leave
    // time for the release to fade.
    EXPECT_LT(peak(left, 44100 + 4410 + 8820, 44100 + 4410 + 13000), hold / 100) << "released after one second";
}

}  // namespace
