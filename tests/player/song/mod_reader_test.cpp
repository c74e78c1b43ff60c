// The tracker module reader: tags and channel counts, period conversion,
// the effects it turns into events, the order table, the song's tail and
// the rules for untrusted sample data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "player/instruments/instrument.h"
#include "player/song/mod_reader.h"
#include "player/common/tables.h"
#include "tests/player/mod_writer.h"
#include "tests/player/song/song_test_support.h"

namespace {

using modw::Module;

// Builds tracker modules in memory, reads them, and compares the event list, the sample patches
// and the captured messages with worked-out values. A test edits a modw::Module, modw::build turns
// it into bytes, and read_mod runs the reader and hands back its result code with the events. The
// channel filter and the two decoders below then pick out what a check needs. Patches, song
// information and messages are global, so a test that reads again calls SetUp first. Period
// conversion and name matching are checked by direct calls, without a fixture.
struct ModRead {
    // The tests expect 0 for a song that was read, 1 for bytes that are no module or whose header
    // is too short, and 2 when a complete header is followed by too few pattern bytes.
    int result;
    std::vector<MidiEvent> events;
};

// The bytes are copied because open_with_mem takes a non-const pointer; the copy has to outlive
// tf, which is closed before the function returns. readmidi_read_init comes before the load, and
// the events are listed after the close, so they must not depend on the open file.
ModRead read_mod(const modw::Bytes &bytes) {
    modw::Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    readmidi_read_init();
    int r = load_module_file(tf, SONG_MOD);
    close_file(tf);
    return {r, list_events()};
}

// Keeps the list order, so at(0) is the first such event on the channel. It does not suit tempo
// events, whose channel field is a tempo byte, or ME_PATCH_OFFS, whose channel field is the
// sample; the tests filter those with of_type.
std::vector<MidiEvent> on_channel(const std::vector<MidiEvent> &evs, int type, int ch) {
    std::vector<MidiEvent> out;
    for (const MidiEvent &e : evs)
        if (e.type == type && e.channel == ch) out.push_back(e);
    return out;
}

// The 24-bit microseconds per quarter note are spread over three fields, high byte in a, middle in
// b, low in channel. 480000 is 0x075300, so a is 7, b is 0x53 and channel is 0.
int32 tempo_of(const MidiEvent &e) { return e.channel | e.b << 8 | e.a << 16; }
// The 14-bit wheel value has its low seven bits in a and its high seven in b. The centre 8192 is a
// = 0, b = 64, and 8262 is a = 70, b = 64.
int wheel_of(const MidiEvent &e) { return e.a | e.b << 7; }

// SetUp can be called again in the middle of a test to start another read from fresh state, which
// is why the loops below call it once for each case.
struct ModReader : SongTest {
    void SetUp() override {
        song_test_setup();
        strcpy(current_filename, "test.mod");
    }
    // The patches a read creates stay in the global special_patch table after the input is closed,
    // so they are released here, before the base class tears down.
    void TearDown() override {
        free_special_patch(-1);
        SongTest::TearDown();
    }
};

// A channel count of 0 marks a tag that must be refused. Such a case is still built as a proper
// four-channel module, so the tag alone can cause the refusal. Four blanks count as a four-channel
// module, while M.K!, a mix of two accepted tags, does not.
TEST_F(ModReader, TagsGiveTheChannelCountAndOthersAreNoModule) {
    const struct {
        const char *tag;
        int channels;
    } cases[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"FLT8", 8}, {"4CHN", 4}, {"6CHN", 6}, {"8CHN", 8},
                 {"CD81", 8}, {"OKTA", 8}, {"16CN", 16}, {"32CN", 32}, {"    ", 4}, {"M.K!", 0}, {"XXXX", 0}};
    for (const auto &c : cases) {
        SetUp();
        Module m = modw::simple(c.channels ? c.channels : 4);
        m.tag = c.tag;
        ModRead r = read_mod(modw::build(m));
        if (c.channels == 0) {
            EXPECT_EQ(r.result, 1) << c.tag;
            continue;
        }
        ASSERT_EQ(r.result, 0) << c.tag;
        std::vector<MidiEvent> patches = of_type(r.events, ME_SET_PATCH);
        ASSERT_EQ(static_cast<int>(patches.size()), c.channels) << c.tag;
        for (int ch = 0; ch < c.channels; ch++) {
            EXPECT_EQ(patches[ch].channel, ch);
            // Even channels go hard left and odd ones hard right, so channel 2 has pan 0 and
            // channel 3 has 127.
            EXPECT_EQ(on_channel(r.events, ME_PAN, ch).at(0).a, ch % 2 ? 127 : 0);
            // This is the bend range in semitones. The wheel sums further down rest on it: 8192
            // steps over 60 * 256 parts of a semitone reduce to the factor 32 / 60.
            EXPECT_EQ(on_channel(r.events, ME_DATA_ENTRY_MSB, ch).at(0).a, 60);
        }
        EXPECT_EQ(current_file_info->song_type, SONG_MOD);
        EXPECT_EQ(current_file_info->ticks_per_quarter, 24);
        std::vector<MidiEvent> tempo = of_type(r.events, ME_TEMPO);
        ASSERT_EQ(tempo.size(), 1u);
        // At 480000 microseconds a quarter and 24 ticks a quarter, one tick lasts 20 ms. With the
        // default speed of 6 ticks a row, row n starts at tick 6 * n, which is where the times in
        // the other tests come from.
        EXPECT_EQ(tempo_of(tempo[0]), 60000000 / 125);
    }
}

TEST_F(ModReader, ShortHeadersAreNoModuleAndAMacBinaryPrefixIsSkipped) {
    modw::Bytes whole = modw::build(modw::simple());
    // The lengths stop at the edges of the header's parts: nothing, one byte short of the 20-byte
    // title, one short of the 31 sample headers of 30 bytes, just after them, one short of the tag
    // at 1080, and one short of the full 1084.
    for (size_t n : {size_t(0), size_t(19), size_t(20 + 30 * 31 - 1), size_t(950), size_t(1079), size_t(1083)}) {
        SetUp();
        EXPECT_EQ(read_mod(modw::Bytes(whole.begin(), whole.begin() + n)).result, 1) << n;
    }
    modw::Bytes prefixed(128, 0);
    prefixed.insert(prefixed.end(), whole.begin(), whole.end());
    SetUp();
    EXPECT_EQ(read_mod(prefixed).result, 0);
    // The end of the file inside the patterns fails the song.
    SetUp();
    // The header is whole here, but 100 bytes cannot fill a four-channel pattern of 64 * 4 * 4 =
    // 1024 bytes. The result is therefore 2, a broken song, and not 1, no module.
    EXPECT_EQ(read_mod(modw::Bytes(whole.begin(), whole.begin() + 1084 + 100)).result, 2);
    EXPECT_EQ(count_messages(MSG_ERROR, "ends inside its patterns"), 1);
}

// The fine part is in 1/256 of the way to the next higher note. Period 440 lies between 453 (note
// 59) and 428 (note 60), so it gives 59 and (453 - 440) * 256 / 25 = 133. Both ends of the range,
// 56 and 1712, are valid; one step outside gives -1.
TEST(ModPeriods, Period2NoteFindsTheNoteAndItsFinePart) {
    const struct {
        int32 period, note, fine;
    } cases[] = {{428, 60, 0},   {440, 59, 133}, {453, 59, 0},  {1712, 36, 0}, {1700, 36, 32},
                 {56, 95, 0},    {57, 94, 192},  {55, -1, 0},   {1713, -1, 0}, {0, -1, 0}};
    for (const auto &c : cases) {
        // The start value is one no case expects, so a fine part that was not written shows up.
        // For periods out of range the value is left unchecked.
        int32 fine = -5;
        EXPECT_EQ(period2note(c.period, &fine), c.note) << c.period;
        if (c.note >= 0) {
            EXPECT_EQ(fine, c.fine) << c.period;
        }
    }
}

TEST_F(ModReader, NotesStartWithTheirBendAndPeriodsOutOfRangeStartNone) {
    Module m = modw::simple();
    // A cell holds sample, period, effect and parameter. The sample number 0 in the next row keeps
    // the channel's current sample, so that row still starts a note.
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    m.patterns[0].at(1, 0) = {0, 440, 0, 0};
    m.patterns[0].at(2, 0) = {0, 2000, 0, 0};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> on = on_channel(r.events, ME_NOTEON, 0);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].time, 0);
    EXPECT_EQ(on[0].a, 60);
    EXPECT_EQ(on[0].b, 127);
    EXPECT_EQ(on[1].time, 6);
    EXPECT_EQ(on[1].a, 59);
    std::vector<MidiEvent> bends = on_channel(r.events, ME_PITCHWHEEL, 0);
    // Note 60 has a fine part of 0 and needs no bend, so row 1 sends the first one. Its 133/256
    // semitone becomes 133 * 32 / 60 = 70, hence 8262.
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].time, 6);
    EXPECT_EQ(wheel_of(bends[0]), 8262);
    // The out-of-range period ends the sounding note and starts none.
    std::vector<MidiEvent> off = on_channel(r.events, ME_NOTEOFF, 0);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[1].time, 12);
    EXPECT_EQ(off[1].a, 59);
}

TEST_F(ModReader, SpeedAndTempoEffects) {
    Module m = modw::simple();
    // A small parameter of effect F sets the ticks per row and a larger one the tempo. Speed 3
    // applies from its own row on, so row 1 starts at tick 3 and row 3 at tick 9.
    m.patterns[0].at(0, 0) = {1, 428, 0xF, 0x03};
    m.patterns[0].at(1, 0) = {1, 428, 0xF, 0x40};
    m.patterns[0].at(2, 1) = {1, 428, 0xF, 0x40};  // unchanged: no event
    m.patterns[0].at(3, 2) = {1, 428, 0xF, 0x7D};
    m.patterns[0].at(4, 3) = {1, 428, 0xF, 0x00};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> tempo = of_type(r.events, ME_TEMPO);
    ASSERT_EQ(tempo.size(), 3u);
    EXPECT_EQ(tempo[1].time, 3);
    EXPECT_EQ(tempo_of(tempo[1]), 60000000 / 0x40);
    EXPECT_EQ(tempo[2].time, 9);
    EXPECT_EQ(tempo_of(tempo[2]), 60000000 / 125);
    // Parameter 0 changes neither speed nor tempo: row 4 starts at 4 * 3 = 12 and the song still
    // ends after 64 rows of 3 ticks.
    EXPECT_EQ(on_channel(r.events, ME_NOTEON, 3).at(0).time, 12);
    // 64 rows of 3 ticks, then the tail of the sounding 64-byte notes.
    std::vector<MidiEvent> end = of_type(r.events, ME_ALL_NOTES_OFF);
    ASSERT_EQ(end.size(), 4u);
    // The tail is cut to whole ticks: 64 * 856 / 7159090.5 * 100 is about 0.77, so it adds 0 and
    // the end falls on tick 192. The 856 is twice the period 428.
    EXPECT_EQ(end[0].time, 192 + static_cast<int>(64 * 856 / 7159090.5 * 100));
}

// Expression is twice the volume, held to 127. Volume 32 gives 64, and the slide from 64 passes
// 63, 61, 59 and 57, which gives 126, 122, 118 and 114. A volume that ends up where it was sends
// no event.
TEST_F(ModReader, VolumeSetAndSlideBecomeExpression) {
    Module m = modw::simple();
    m.samples[0].volume = 32;
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    m.patterns[0].at(1, 0) = {0, 0, 0xC, 0x40};
    m.patterns[0].at(2, 0) = {0, 0, 0xA, 0x01};
    m.patterns[0].at(3, 0) = {0, 0, 0xC, 0x50};  // above 64: 64, unchanged
    m.patterns[0].at(4, 0) = {0, 0, 0xA, 0xF0};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<int> got;
    for (const MidiEvent &e : on_channel(r.events, ME_EXPRESSION, 0)) got.push_back(e.a);
    // 32; C40; one slide step at the row, then two per two ticks; back to
    // 64 at once; then the slide up stays at 64.
    std::vector<int> want = {64, 127, 126, 122, 118, 114, 127};
    EXPECT_EQ(got, want);
}

TEST_F(ModReader, TonePortamentoBendsTowardsItsTargetWithoutANewNote) {
    Module m = modw::simple();
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    m.patterns[0].at(1, 0) = {0, 453, 0x3, 4};
    // Parameter 0 carries on with the last step. From 428 to 453 is 25, more than six steps of 4,
    // so the slide needs more than the one row that names the step.
    for (int row = 2; row < 6; row++) m.patterns[0].at(row, 0) = {0, 0, 0x3, 0};
    // Without a sounding note the effect is dropped and the note plays.
    m.patterns[0].at(1, 1) = {1, 428, 0x3, 4};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(on_channel(r.events, ME_NOTEON, 0).size(), 1u);
    EXPECT_EQ(on_channel(r.events, ME_NOTEON, 1).size(), 1u);
    std::vector<MidiEvent> bends = on_channel(r.events, ME_PITCHWHEEL, 0);
    ASSERT_GE(bends.size(), 3u);
    EXPECT_EQ(bends[0].time, 6);
    int32 fine;
    int32 note = period2note(436, &fine);
    // The first bend is already two steps on, at period 428 + 2 * 4 = 436. That is note 59 and
    // 174/256, or 82/256 below note 60, so the wheel is 8192 - 82 * 32 / 60 = 8149. The final
    // value is 8192 - 136 = 8056.
    EXPECT_EQ(wheel_of(bends[0]), 8192 + (note * 256 + fine - 60 * 256) * 32 / 60);
    // It ends on note 59 exactly and stays there.
    EXPECT_EQ(wheel_of(bends.back()), 8192 + (-256 * 32 / 60));
    for (size_t i = 1; i < bends.size(); i++) EXPECT_LT(wheel_of(bends[i]), wheel_of(bends[i - 1]));
}

TEST_F(ModReader, TheSamplesFinetuneIsInEveryBendOfItsNotes) {
    // Sample 1 tuned +4 eighths (128/256 semitone), sample 2 the same data
    // untuned.  A note of sample 1 (period 440: note 59 and 133/256), a
    // portamento from it to note 59 itself, then a note of sample 2 on the
    // same channel.
    Module m = modw::simple();
    m.samples[0].finetune = 0x04;
    m.samples[1] = m.samples[0];
    m.samples[1].finetune = 0x00;
    m.patterns[0].at(0, 0) = {1, 440, 0, 0};
    // The step of 0x40 is larger than the distance 453 - 440 = 13, so the target is reached at
    // once and the row sends a single bend. That keeps the count at one bend for each of the three
    // rows.
    m.patterns[0].at(1, 0) = {0, 453, 0x3, 0x40};
    m.patterns[0].at(2, 0) = {2, 440, 0, 0};
    struct Bend {
        int32 time, bend;  // 1/256 semitone
        const char *what;
    };
    const Bend want[] = {{0, 133 + 128, "fine part and finetune"},
                         {6, 0 + 128, "the portamento's target keeps the tune"},
                         {12, 133, "the untuned sample drops it"}};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> got = on_channel(r.events, ME_PITCHWHEEL, 0);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].time, want[i].time) << want[i].what;
        // The rows work out to 8192 + 139, 8192 + 68 and 8192 + 70. The division comes last, on
        // the sum of fine part and finetune; dividing each part first could lose a step.
        EXPECT_EQ(wheel_of(got[i]), 8192 + want[i].bend * 32 / 60) << want[i].what;
    }
}

// The parameter counts blocks of 256, so 0x02 means offset 0x200, sent as a = 0 and b = 2. Row 1
// repeats the value and sends nothing; row 2 changes it and sends an event at tick 12.
TEST_F(ModReader, SampleOffsetIsSentOnceBeforeTheNote) {
    Module m = modw::simple();
    m.patterns[0].at(0, 0) = {1, 428, 0x9, 0x02};
    m.patterns[0].at(1, 0) = {1, 428, 0x9, 0x02};
    m.patterns[0].at(2, 0) = {1, 428, 0x9, 0x03};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> offs = of_type(r.events, ME_PATCH_OFFS);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].channel, 1);  // the sample, not the channel
    EXPECT_EQ(offs[0].a + 256 * offs[0].b, 0x200);
    EXPECT_EQ(offs[1].time, 12);
    EXPECT_EQ(offs[1].a + 256 * offs[1].b, 0x300);
}

TEST_F(ModReader, PositionJumpsBackAtMostTwiceAndBreaksStartAtTheirRow) {
    Module m = modw::simple();
    m.song_length = 3;
    m.orders = {0, 1, 2};
    m.patterns.assign(3, modw::Pattern(4));
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    // The break's parameter is read as two decimal digits, so 0x12 is row 12 and not 18. Cells of
    // a row are read from channel 0 up, which is why the note on channel 0 plays and the one on
    // channel 2 does not.
    m.patterns[0].at(0, 1) = {0, 0, 0xD, 0x12};  // break to row 12
    m.patterns[0].at(0, 2) = {1, 428, 0, 0};     // not read: after the break
    m.patterns[1].at(11, 0) = {1, 300, 0, 0};    // skipped by the break
    m.patterns[1].at(12, 0) = {1, 339, 0, 0};
    m.patterns[1].at(13, 0) = {0, 0, 0xB, 0x00};  // back to position 0
    m.patterns[2].at(0, 0) = {0, 0, 0xB, 0x09};   // past the song: ignored
    m.patterns[2].at(1, 0) = {0, 0, 0xD, 0x70};   // row 70: row 0 of nothing
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> on = on_channel(r.events, ME_NOTEON, 0);
    // Pattern 0 row 0, pattern 1 rows 12-13, three times round.
    ASSERT_EQ(on.size(), 6u);
    // One pass is row 0 of pattern 0 and rows 12 and 13 of pattern 1, three rows of 6 ticks. The
    // jump back is taken twice, which makes three passes; the third time it is passed over and the
    // song runs on to its end.
    const int32 pass = 3 * 6;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(on[2 * i].time, i * pass) << i;
        EXPECT_EQ(on[2 * i].a, 60);
        EXPECT_EQ(on[2 * i + 1].time, i * pass + 6);
        EXPECT_EQ(on[2 * i + 1].a, 64);
    }
    EXPECT_TRUE(on_channel(r.events, ME_NOTEON, 2).empty());
}

TEST_F(ModReader, PatternCountComesFromTheWholeOrderTable) {
    Module m = modw::simple();
    m.song_length = 2;
    // Position 2 lies beyond the song length but names pattern 5, so six patterns are stored ahead
    // of the sample data. A count based on the played positions alone would take pattern bytes for
    // samples.
    m.orders = {0, 1, 5};
    m.patterns.assign(6, modw::Pattern(4));
    m.patterns[5].at(0, 0) = {1, 428, 0, 0};  // read, never played
    m.samples[0].data = {10, 20, 30, 40};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(of_type(r.events, ME_NOTEON).empty());
    EXPECT_EQ(of_type(r.events, ME_ALL_NOTES_OFF).at(0).time, 2 * 64 * 6);
    ASSERT_NE(special_patch[1], nullptr);
    EXPECT_EQ(special_patch[1]->sample->data[2], 30 * 256);  // the data follow pattern 5
    Module short_one = m;
    short_one.patterns.resize(5);
    SetUp();
    EXPECT_EQ(read_mod(modw::build(short_one)).result, 2);
    // A song length past the order table plays the 128 positions.
    m.song_length = 200;
    SetUp();
    r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(of_type(r.events, ME_NOTEON).size(), 1u);  // position 2 plays pattern 5
    EXPECT_EQ(of_type(r.events, ME_ALL_NOTES_OFF).at(0).time, 128 * 64 * 6);
}

TEST_F(ModReader, TheTailLastsAsLongAsTheLongestSoundingSample) {
    Module m = modw::simple(4, 16000);
    m.samples[1].data.assign(2000, 1);
    // The notes start in the last row and the tail is added after that row, at 64 * 6 = 384.
    // Sample 1 needs 16000 * 856 / 7159090.5 * 100 = 191 ticks, sample 2 with half the period and
    // 2000 bytes only 11, so the longer one decides.
    m.patterns[0].at(63, 0) = {1, 428, 0, 0};
    m.patterns[0].at(63, 1) = {2, 214, 0, 0};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> end = of_type(r.events, ME_ALL_NOTES_OFF);
    ASSERT_EQ(end.size(), 4u);
    EXPECT_EQ(end[0].time, 64 * 6 + 191);
    // A silenced channel adds no tail; nor does a zero frequency divide.
    m.patterns[0].at(63, 0) = {32, 428, 0, 0};
    int32 saved = freq_table[60];
    freq_table[60] = 0;
    SetUp();
    r = read_mod(modw::build(m));
    // The table is global, so the entry is put back before the next assertion; a failing ASSERT
    // leaves the test at once and would pass the 0 on to later tests.
    freq_table[60] = saved;
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(of_type(r.events, ME_ALL_NOTES_OFF).at(0).time, 64 * 6);
}

// A bad sample number ends the sounding note and starts none, so rows 1 and 3 give the note-offs
// at 6 and 18. The channel is silent at the end and adds no tail.
TEST_F(ModReader, InvalidOrEmptySamplesSilenceTheChannel) {
    Module m = modw::simple();
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    m.patterns[0].at(1, 0) = {5, 428, 0, 0};   // no data
    m.patterns[0].at(2, 0) = {1, 428, 0, 0};
    m.patterns[0].at(3, 0) = {40, 428, 0, 0};  // past the 31
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> on = on_channel(r.events, ME_NOTEON, 0), off = on_channel(r.events, ME_NOTEOFF, 0);
    ASSERT_EQ(on.size(), 2u);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0].time, 6);
    EXPECT_EQ(off[1].time, 18);
    EXPECT_EQ(on_channel(r.events, ME_ALL_NOTES_OFF, 0).at(0).time, 64 * 6);
}

TEST_F(ModReader, SamplesBecomeSpecialPatchesWithSafeLoopsAndData) {
    Module m = modw::simple(4, 100);
    m.samples[0].volume = 90;
    m.samples[0].finetune = 0x0F;
    m.samples[0].loop_start = 10;  // words
    m.samples[0].loop_length = 20;
    // Loop past the end: clamped to the data.
    m.samples[1].data.assign(40, 5);
    m.samples[1].loop_start = 10;
    m.samples[1].loop_length = 100;
    // Loop starting at the end: dropped.
    m.samples[2].data.assign(40, 5);
    m.samples[2].loop_start = 20;
    m.samples[2].loop_length = 5;
    // Loop of one word: no loop.
    m.samples[3].data.assign(40, 5);
    m.samples[3].loop_start = 2;
    m.samples[3].loop_length = 1;
    m.samples[3].name = std::string("a\x01z", 3);
    // 40000 words: more than 16 bits of bytes.
    m.samples[4].data.assign(80000, -3);
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(on_channel(r.events, ME_EXPRESSION, 0).size(), 0u);  // volume 90 caps at 64
    // Slots count from 1, so slot 1 is samples[0]. Loop points are written in words and kept in
    // bytes: start 10 and length 20 become 20 and (10 + 20) * 2 = 60. In slot 2 the end would be
    // 220 and is cut to 40, the data's length.
    const struct {
        int slot;
        int32 length, loop_start, loop_end;
        bool looping;
    } cases[] = {{1, 100, 20, 60, true}, {2, 40, 20, 40, true}, {3, 40, 0, 0, false},
                 {4, 40, 0, 0, false},   {5, 80000, 0, 0, false}};
    uint32 serials[5];
    for (int i = 0; i < 5; i++) {
        const auto &c = cases[i];
        SpecialPatch *p = special_patch[c.slot];
        ASSERT_NE(p, nullptr) << c.slot;
        EXPECT_EQ(p->type, INSTRUMENT_MODULE);
        ASSERT_EQ(p->samples, 1);
        const Sample &s = p->sample[0];
        EXPECT_EQ(s.data_length, c.length << FRACTION_BITS) << c.slot;
        EXPECT_EQ(s.loop_start, c.loop_start << FRACTION_BITS) << c.slot;
        EXPECT_EQ(s.loop_end, c.loop_end << FRACTION_BITS) << c.slot;
        EXPECT_EQ((s.modes & SMODE_LOOPING) != 0, c.looping) << c.slot;
        // Period 428 plays 7159090.5 / 856 = 8363 samples a second. The root is note 108, four
        // octaves above note 60, so the rate is 16 times that, 133814.
        EXPECT_EQ(s.sample_rate, 133814);
        EXPECT_EQ(s.root_freq, freq_table[108]);
        EXPECT_EQ(s.high_freq, 2147483647);
        EXPECT_EQ(s.owns_data, 1);
        EXPECT_EQ(s.envelope_rate[0], 0);
        // The entries just past the data must exist and be zero, so reading a few points beyond
        // the end gives silence.
        for (int g = 0; g < SAMPLE_GUARD_POINTS; g++) EXPECT_EQ(s.data[c.length + g], 0) << c.slot;
        serials[i] = s.serial;
        for (int k = 0; k < i; k++) EXPECT_NE(serials[k], s.serial);
    }
    // The default sample is a ramp of 7 per byte, so entry 3 is 21. Each signed 8-bit value is
    // scaled by 256 to 16 bits, here 5376; the -3 of slot 5 checks that the sign survives.
    EXPECT_EQ(special_patch[1]->sample->data[3], static_cast<int8_t>(21) * 256);
    EXPECT_EQ(special_patch[5]->sample->data[79999], -3 * 256);
    EXPECT_STREQ(special_patch[1]->name, "ramp");
    EXPECT_STREQ(special_patch[4]->name, "a.z");
    EXPECT_EQ(special_patch[2]->name, nullptr);
    EXPECT_EQ(special_patch[6], nullptr);
    // The message counts samples from 0, unlike the slots, and its le is the loop's length of 40
    // bytes, not its end at 60. The tune is the raw 15 and the volume is already held to 64.
    EXPECT_EQ(count_messages(MSG_INFO, "MOD Sample 0 (ramp):len=100 ls=20 le=40 tune=15 v=64"), 1);
}

// The first sample is complete and the second gets none of its bytes. The song still loads, and
// the second patch keeps its place and its length, filled with zeros, so notes that use it have
// data to play.
TEST_F(ModReader, CutSampleDataIsSilenceWithAWarning) {
    Module m = modw::simple(4, 100);
    m.samples[1].data.assign(100, 9);
    m.cut_data = true;
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    ASSERT_NE(special_patch[2], nullptr);
    EXPECT_EQ(special_patch[1]->sample->data[99], static_cast<int8_t>(99 * 7) * 256);
    for (int i = 0; i < 100; i++) EXPECT_EQ(special_patch[2]->sample->data[i], 0) << i;
    EXPECT_EQ(count_messages(MSG_WARNING, "sample data end early"), 1);
}

// Dropping an effect must not drop the note in the same cell, so the note-on is checked along with
// the warning.
TEST_F(ModReader, OtherEffectsAreReportedAndIgnored) {
    Module m = modw::simple();
    m.patterns[0].at(0, 0) = {1, 428, 0x4, 0x12};
    ModRead r = read_mod(modw::build(m));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(count_messages(MSG_WARNING, "Effect V0 0x04 0x12 period=428 (Ignored)"), 1);
    EXPECT_EQ(on_channel(r.events, ME_NOTEON, 0).size(), 1u);
}

// The type comes from the last part of the name, after a slash or the archive's #, so
// dir/mod.x#tune does not match. Either a mod ending or a mod prefix will do. A .gz ending is
// skipped first, a .txt ending is not, and the mixed-case prefix Mod. is refused.
TEST(ModNames, GetModuleTypeByTheName) {
    const struct {
        const char *name;
        int32 type;
    } cases[] = {{"song.mod", SONG_MOD},      {"SONG.MOD", SONG_MOD},       {"song.mod.gz", SONG_MOD},
                 {"mod.song", SONG_MOD},      {"MOD.song", SONG_MOD},       {"a.lzh#mod.tune", SONG_MOD},
                 {"a.lzh#tune.mod", SONG_MOD}, {"dir/mod.x#tune", 0},        {"song.mid", 0},
                 {"module", 0},               {"Mod.song", 0},              {"song.mod.txt", 0}};
    for (const auto &c : cases) {
        std::string n = c.name;
        EXPECT_EQ(get_module_type(n.data()), c.type) << c.name;
    }
}

}  // namespace
