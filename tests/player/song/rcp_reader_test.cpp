// The Recomposer reader: header fallbacks, tracks, gates, loops, same
// measure replays, tempo, exclusives, parameter messages, comments and the
// bounds that keep untrusted files from running away.
#include <gtest/gtest.h>

#include <cstring>

#include "player/song/rcp_reader.h"
#include "player/song/smf_reader.h"
#include "tests/player/rcp_writer.h"
#include "tests/player/song/song_test_support.h"

namespace {

using rcpw::cmd;
using rcpw::Event;
using rcpw::note;
using rcpw::Song;

// Builds Recomposer songs in memory, reads them and compares the events, the song information and
// the messages. rcpw::build writes a Song in version 2 or version 3 form, and many tests run both,
// since event sizes and field widths differ. read_rcp takes the first four bytes itself, as the
// reader expects, and passes the song's name along. Verbosity, text tracing and error tolerance
// are globals that the fixture resets, so a second read in one test needs SetUp before it. The
// exclusive preprocessing is tested by a direct call.
struct RcpRead {
    int result;
    std::vector<MidiEvent> events;
};

// The reader starts behind the four magic bytes and gets them as an argument, so they have to be
// read here first. The name is more than a label: its ending sets the song type and, in version 3,
// how same measure references are counted. The copied bytes must outlive tf.
RcpRead read_rcp(const rcpw::Bytes &bytes, const char *name = "test.rcp") {
    rcpw::Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    char magic[4] = {};
    tf_read(magic, 1, 4, tf);
    readmidi_read_init();
    std::string n = name;
    int r = read_rcp_file(tf, magic, n.data());
    close_file(tf);
    return {r, list_events()};
}

// The three bytes of the tempo sit in a, b and channel, highest first. 600000 is 0x0927C0, so a is
// 9, b is 0x27 and channel is 0xC0.
int32 tempo_of(const MidiEvent &e) { return e.channel | e.b << 8 | e.a << 16; }

// Gathers the keys of the note-ons from every channel in list order, so a tied, muted or dropped
// note shows as a gap in the expected list.
std::vector<int> notes_of(const std::vector<MidiEvent> &evs) {
    std::vector<int> out;
    for (const MidiEvent &e : of_type(evs, ME_NOTEON)) out.push_back(e.a);
    return out;
}

std::vector<int> times_of(const std::vector<MidiEvent> &evs, int type) {
    std::vector<int> out;
    for (const MidiEvent &e : of_type(evs, type)) out.push_back(e.time);
    return out;
}

struct RcpReader : SongTest {
    // Verbosity 1 is enough for a comment in the song to be shown as a message. Tests that change
    // one of these three globals rely on this reset before their next read.
    void SetUp() override {
        song_test_setup();
        ctl->verbosity = 1;
        opt_trace_text_meta_event = 0;
        ignore_midi_error = 0;
    }
    // The verbosity goes to 4, not back to the 1 from SetUp, because ctl is shared with tests
    // outside this fixture.
    void TearDown() override {
        ctl->verbosity = 4;
        opt_trace_text_meta_event = 0;
        ignore_midi_error = 0;
        SongTest::TearDown();
    }
};

// Tempo 120 sends no event, and 7 and 251 fall back to it; 100 gives 60000000 / 100 = 600000. The
// bias is a signed byte: 0xFD is -3 and gives note 57, 0xDC is -36 and gives 24, while 40 is too
// large and counts as 0. The track's key is signed in seven bits, so 126 is -2 and gives 58.
TEST_F(RcpReader, HeaderValuesAndTheirFallbacks) {
    const struct {
        int tempo, bias, key;
        int32 tempo_event;  // 0: none
        int note;
    } cases[] = {{120, 0, 0, 0, 60},         {100, 0, 0, 600000, 60}, {7, 0, 0, 0, 60},   {251, 0, 0, 0, 60},
                 {120, 40, 0, 0, 60},        {120, 2, 0, 0, 62},      {120, 0xFD, 0, 0, 57}, {120, 0, 126, 0, 58},
                 {120, 0xDC, 0, 0, 60 - 36}, {120, 0, 5, 0, 65}};
    for (bool v3 : {false, true})
        for (const auto &c : cases) {
            SetUp();
            Song s = rcpw::one_track(v3, {note(60, 10, 5)});
            s.tempo = c.tempo;
            s.bias = c.bias;
            s.tracks[0].key = c.key;
            s.timebase = 480;
            s.num = 3, s.den = 8;
            s.title = "  A title  ";
            // The maker id is taken from the first byte of this user exclusive, the one slot the
            // test sets.
            s.user_exclusive[2][0] = 0x41;
            RcpRead r = read_rcp(rcpw::build(s), v3 ? "t.g36" : "t.rcp");
            ASSERT_EQ(r.result, 0);
            EXPECT_EQ(notes_of(r.events), std::vector<int>{c.note}) << c.tempo << " " << c.bias;
            std::vector<MidiEvent> tempo = of_type(r.events, ME_TEMPO);
            if (c.tempo_event) {
                ASSERT_EQ(tempo.size(), 1u);
                EXPECT_EQ(tempo_of(tempo[0]), c.tempo_event);
            } else {
                EXPECT_TRUE(tempo.empty()) << c.tempo;
            }
            EXPECT_EQ(current_file_info->ticks_per_quarter, 480);
            EXPECT_EQ(current_file_info->timesig_num, 3);
            EXPECT_EQ(current_file_info->timesig_den, 8);
            EXPECT_EQ(current_file_info->smf_format, 1);
            EXPECT_EQ(current_file_info->maker_id, 0x41);
            // Blanks at the end of the title are cut and those at its start are kept.
            EXPECT_STREQ(current_file_info->title, "  A title");
        }
}

// At least 20 tracks are written even when the count says 18, and each has its own key, so the
// number of notes shows how many tracks were read. A count of 20 is treated as 18, which leaves
// the last two unread.
TEST_F(RcpReader, TrackCountsOtherThan18Or36Read18) {
    for (bool v3 : {false, true})
        for (int count : {18, 20, 36}) {
            SetUp();
            Song s;
            s.v3 = v3;
            s.track_count = count;
            for (int i = 0; i < (count == 36 ? 36 : 20); i++) {
                rcpw::Track t;
                t.channel = i % 16;
                t.events = {note(40 + i, 10, 5)};
                s.tracks.push_back(t);
            }
            RcpRead r = read_rcp(rcpw::build(s));
            ASSERT_EQ(r.result, 0);
            EXPECT_EQ(notes_of(r.events).size(), count == 36 ? 36u : 18u) << count;
            EXPECT_EQ(current_file_info->track_count, count == 36 ? 36 : 18);
        }
}

// The ending is compared without regard to case and after a .gz is skipped. It needs its dot, so
// the bare name r36 stays the plain type. A version 3 song is SONG_G36 unless the name ends in
// g18.
TEST_F(RcpReader, SongTypeFollowsTheVersionAndTheNameEnding) {
    const struct {
        bool v3;
        const char *name;
        int32 type;
    } cases[] = {{false, "a.rcp", SONG_RCP}, {false, "a.R36", SONG_R36}, {false, "a.r36.gz", SONG_R36},
                 {false, "r36", SONG_RCP},   {true, "a.g18", SONG_G18},  {true, "a.G18", SONG_G18},
                 {true, "a.g36", SONG_G36},  {true, "a.rcp", SONG_G36}};
    for (const auto &c : cases) {
        SetUp();
        EXPECT_EQ(read_rcp(rcpw::build(rcpw::one_track(c.v3, {})), c.name).result, 0);
        EXPECT_EQ(current_file_info->song_type, c.type) << c.name;
    }
}

TEST_F(RcpReader, BadMagicOrShortHeadersFailWithAMessage) {
    rcpw::Bytes good = rcpw::build(rcpw::one_track(false, {}));
    rcpw::Bytes bad = good;
    // Byte 10 lies behind the four magic bytes, so this shows that the reader also checks the rest
    // of the identification text.
    bad[10] = 'X';
    EXPECT_EQ(read_rcp(bad).result, 1);
    EXPECT_EQ(count_messages(MSG_ERROR, "not a Recomposer file"), 1);
    // Each length ends inside the version 2 header, which is 0x586 bytes long. The failure has to
    // come from the header and not from a track.
    for (size_t n : {size_t(8), size_t(40), size_t(0x1E6), size_t(0x500)}) {
        SetUp();
        EXPECT_EQ(read_rcp(rcpw::Bytes(good.begin(), good.begin() + n)).result, 1) << n;
        EXPECT_EQ(count_messages(MSG_ERROR, "header is cut short"), 1) << n;
    }
}

// The two silent tracks come first, so the reader must step over their events by the right amount
// to find the third track. Its note on channel 3 proves that it did.
TEST_F(RcpReader, TracksThatAreOffOrMutedAddNothing) {
    for (bool v3 : {false, true}) {
        SetUp();
        Song s;
        s.v3 = v3;
        rcpw::Track off, muted, on;
        off.channel = 0xFF;
        off.events = {note(50, 10, 5), note(51, 10, 5)};
        muted.channel = 1;
        muted.mute = 1;
        muted.events = {note(52, 10, 5)};
        on.channel = 3;
        on.events = {note(53, 10, 5)};
        s.tracks = {off, muted, on};
        RcpRead r = read_rcp(rcpw::build(s));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(notes_of(r.events), std::vector<int>{53});
        EXPECT_EQ(of_type(r.events, ME_NOTEON).at(0).channel, 3);
    }
}

// Note arguments are key, step, gate and velocity. With the offset of 3, key 60 sounds from 3 to
// 7. Key 61 has gate 0 and is silent, but its step of 5 still moves the time from 13 to 18. Key 62
// starts there and would end at 48; its repeat at 28 starts no new note and moves the end to 28 +
// 40 = 68.
TEST_F(RcpReader, GatesEndNotesAndARepeatedKeyLengthensTheNote) {
    for (bool v3 : {false, true}) {
        SetUp();
        Song s = rcpw::one_track(v3, {note(60, 10, 4, 200), note(61, 5, 0), note(62, 10, 30), note(62, 5, 40)});
        s.tracks[0].time_offset = 3;
        RcpRead r = read_rcp(rcpw::build(s));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(notes_of(r.events), (std::vector<int>{60, 62}));
        EXPECT_EQ(times_of(r.events, ME_NOTEON), (std::vector<int>{3, 18}));
        // The tie resets the gate at tick 28; the note outlasts the track.
        EXPECT_EQ(times_of(r.events, ME_NOTEOFF), (std::vector<int>{7, 68}));
        EXPECT_EQ(of_type(r.events, ME_NOTEON).at(0).b, 127);  // velocity 200 is clamped
    }
}

// The step field of a loop end is the number of passes, not a time, so the last note falls on
// exactly 10 * passes. The values 0, 1 and the largest the field can hold give one pass. A count
// of 300 is tried in version 3 only, where the field is 16 bits wide.
TEST_F(RcpReader, LoopsRepeatAsTheirEndSays) {
    const struct {
        bool v3;
        int step, passes;
    } cases[] = {{false, 0, 1}, {false, 1, 1}, {false, 0xFF, 1}, {false, 3, 3},
                 {true, 0, 1},  {true, 0xFFFF, 1}, {true, 3, 3}, {true, 300, 300}};
    for (const auto &c : cases) {
        SetUp();
        RcpRead r = read_rcp(rcpw::build(rcpw::one_track(c.v3, {cmd(0xF9), note(60, 10, 5), cmd(0xF8, 0, 0, c.step),
                                                                 note(70, 10, 5)})));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(notes_of(r.events).size(), static_cast<size_t>(c.passes + 1)) << c.step;
        EXPECT_EQ(of_type(r.events, ME_NOTEON).back().time, 10 * c.passes) << c.step;
    }
}

TEST_F(RcpReader, LoopsNestToSixteenAndDeeperOnesOnlyUnwind) {
    std::vector<Event> ev;
    // Seventeen starts are one more than the reader keeps. The ignored start must still be
    // counted, or its end would close the sixteenth loop with 3 passes and shift the ends that
    // follow.
    for (int i = 0; i < 17; i++) ev.push_back(cmd(0xF9));
    ev.push_back(note(60, 10, 5));
    ev.push_back(cmd(0xF8, 0, 0, 3));  // the seventeenth: ignored
    ev.push_back(cmd(0xF8, 0, 0, 2));  // the sixteenth: twice
    for (int i = 0; i < 15; i++) ev.push_back(cmd(0xF8, 0, 0, 1));
    ev.push_back(cmd(0xF8, 0, 0, 2));  // misplaced
    RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(notes_of(r.events).size(), 2u);
    // Each time the sixteenth loop's body meets it.
    EXPECT_EQ(count_messages(MSG_WARNING, "Too deeply nested 16 (ch=0, Ignored this loop)"), 2);
    EXPECT_EQ(count_messages(MSG_WARNING, "Misplaced loop end (ch=0)"), 1);
}

TEST_F(RcpReader, LoopsStopAfterTenMinutesOrWhenAPassTakesNoTime) {
    // 2.5 seconds a pass: the loop end after 602.5 seconds stops it.
    RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, {cmd(0xF9), note(60, 240, 5), cmd(0xF8, 0, 0, 254)})));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(notes_of(r.events).size(), 241u);
    EXPECT_EQ(count_messages(MSG_WARNING, "Loop time exceeded (ch=0)"), 1);
    SetUp();
    // Both loops ask for 60000 passes but hold nothing that takes time. The single program change
    // shows that each body ran once instead of 3.6 billion times.
    r = read_rcp(rcpw::build(rcpw::one_track(true, {cmd(0xF9), cmd(0xF9), cmd(0xEC, 5), cmd(0xF8, 0, 0, 60000),
                                                    cmd(0xF8, 0, 0, 60000), note(60, 1, 1)})));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(of_type(r.events, ME_PROGRAM).size(), 1u);
    EXPECT_EQ(notes_of(r.events).size(), 1u);
}

TEST_F(RcpReader, SameMeasureReplaysAndReturns) {
    // Events at 44, 48, ... in version 2.
    std::vector<Event> ev = {note(60, 10, 5),       note(62, 10, 5),       cmd(0xFD),
                             cmd(0xFC, 44, 0),      cmd(0xFC, 50, 0),      cmd(0xFC, 56, 0),
                             note(64, 10, 5)};
    RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(notes_of(r.events), (std::vector<int>{60, 62, 60, 62, 62, 60, 62, 64}));
    EXPECT_EQ(times_of(r.events, ME_NOTEON), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_EQ(count_messages(MSG_WARNING, "Jump 50 is changed to 48"), 1);
    // Version 3: events at 46, 52, ...; the G36 form counts events.
    const struct {
        const char *name;
        int value;
    } v3cases[] = {{"t.g18", 46}, {"t.g18", 50}, {"t.g36", 48}};
    // Version 3 events are six bytes long, so 50 is rounded down to 46. With the g36 name the
    // value 48 stands for the first event. The bytes are built the same way for both forms, so the
    // name decides how the value is read.
    for (const auto &c : v3cases) {
        SetUp();
        std::vector<Event> e3 = {note(60, 10, 5), cmd(0xFD), {0xFC, 0, c.value, 0}, note(64, 10, 5)};
        r = read_rcp(rcpw::build(rcpw::one_track(true, e3)), c.name);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(notes_of(r.events), (std::vector<int>{60, 60, 64})) << c.name << " " << c.value;
    }
}

TEST_F(RcpReader, InvalidSameMeasureChainsAreCutOff) {
    // Version 2 events sit at 44 + 4 i: a reference to itself, one before
    // the first event, one past the track, and a chain of 20 hops that
    // lies behind the end of the track.
    auto at = [](int i) { return 44 + 4 * i; };
    // Each bad reference costs one warning and is skipped, and playing goes on with the next
    // event. Event 4 enters the chain at event 8, behind the 0xFE that ends the track, and the
    // chain's last link points to event 5. If it were followed to the end, note 64 would sound
    // twice.
    std::vector<Event> ev = {note(60, 10, 5), cmd(0xFC, at(1), 0), cmd(0xFC, 0, 0), cmd(0xFC, 0, 2),
                             cmd(0xFC, at(8), 0), note(64, 10, 5), cmd(0xFD),         cmd(0xFE)};
    for (int i = 8; i < 27; i++) ev.push_back(cmd(0xFC, at(i + 1), 0));
    ev.push_back(cmd(0xFC, at(5), 0));
    RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(notes_of(r.events), (std::vector<int>{60, 64}));
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP Invalid same measure"), 4);
    // A chain of fewer hops is followed to its end.
    SetUp();
    // The chain now starts at event 22 and reaches event 5 after a few links. Note 64 is replayed
    // up to the measure end, then played again in its normal place, and one warning fewer appears.
    ev[4] = cmd(0xFC, at(22), 0);
    r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(notes_of(r.events), (std::vector<int>{60, 64, 64}));
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP Invalid same measure"), 3);
}

// The factor is a / 64 of the header tempo: 120 * 32 / 64 is 60 beats a minute, or 1000000
// microseconds, and 100 * 128 / 64 is 200, or 300000. A factor of 0 warns and leaves the tempo at
// 120. Tempo 8 with factor 1 would need 480000000, which does not fit in three bytes, so it is
// held to 0xFFFFFF.
TEST_F(RcpReader, TempoChangesAreRelativeToTheHeaderTempo) {
    const struct {
        int header, a, b;
        int32 tempo;  // 0: no event
        const char *warning;
    } cases[] = {{120, 64, 0, 500000, nullptr},
                 {120, 32, 0, 1000000, nullptr},
                 {100, 128, 0, 300000, nullptr},
                 {120, 64, 1, 0, "tempo graduation is not supported: (64,1)"},
                 {120, 0, 0, 500000, "Invalid tempo change\n"},
                 {8, 1, 0, 0xFFFFFF, nullptr}};
    for (bool v3 : {false, true})
        for (const auto &c : cases) {
            SetUp();
            Song s = rcpw::one_track(v3, {note(60, 10, 5), cmd(0xE7, c.a, c.b, 10)});
            s.tempo = c.header;
            RcpRead r = read_rcp(rcpw::build(s));
            ASSERT_EQ(r.result, 0);
            std::vector<MidiEvent> tempo;
            for (const MidiEvent &e : of_type(r.events, ME_TEMPO))
                if (e.time == 10) tempo.push_back(e);
            if (c.tempo) {
                ASSERT_EQ(tempo.size(), 1u) << c.a;
                EXPECT_EQ(tempo_of(tempo[0]), c.tempo) << c.a;
            } else {
                EXPECT_TRUE(tempo.empty());
            }
            if (c.warning) {
                EXPECT_EQ(count_messages(MSG_WARNING, c.warning), 1);
            }
        }
}

// With the arguments 3, 5 and 6, the byte 0x80 becomes 5, 0x81 becomes 6 and 0x82 becomes 3. 0x83
// is removed and starts the sum, and 0x84 becomes the checksum. In the first case 0x40 + 5 + 6 + 3
// is 78 and 128 - 78 gives 50. A sum of 0 gives 0 and not 128, which would not be a data byte.
TEST(RcpSysex, PreprocessFillsPlaceholdersAndTheChecksum) {
    const struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0x41, 0x83, 0x40, 0x80, 0x81, 0x82, 0x84, 0xF7}, {0x41, 0x40, 5, 6, 3, 50, 0xF7}},
        {{0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7},
         {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {{0x84, 0xF7}, {0x00, 0xF7}},
        {{0xF7}, {0xF7}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> d = c.in;
        // Padding with 0xF7 gives each case the full buffer length. The returned length includes
        // the first 0xF7, and the comparison stops there.
        d.resize(1025, 0xF7);
        int n = preprocess_sysex(d.data(), 3, 5, 6);
        EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + n), c.out);
    }
    // Without an end byte the scan must stop at the buffer's last position, and that byte is
    // overwritten with 0xF7 so the message is still terminated.
    std::vector<uint8_t> endless(1025, 0x10);
    EXPECT_EQ(preprocess_sysex(endless.data(), 0, 0, 0), 1025);
    EXPECT_EQ(endless[1024], 0xF7);
}

TEST_F(RcpReader, UserAndChannelExclusivesBecomeSystemEvents) {
    for (bool v3 : {false, true}) {
        SetUp();
        // A GS drum-part message for part 1, its value from b.
        std::vector<uint8_t> msg = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x11, 0x15, 0x81, 0x84};
        // Command 0x90 sends user exclusive 0 and 0x98 the bytes carried by the 0xF7 events after
        // it. Both take 10 steps, so the messages belong at ticks 0 and 10, and their b values 1
        // and 2 fill the 0x81 placeholder.
        std::vector<Event> ev = {cmd(0x90, 0, 1, 10), cmd(0x98, 0, 2, 10)};
        size_t per = v3 ? 5 : 2;
        for (size_t i = 0; i < msg.size(); i += per) {
            uint8_t d[5] = {};
            for (size_t k = 0; k < per && i + k < msg.size(); k++) d[k] = msg[i + k];
            // Version 2 carries two bytes in gate and velocity; version 3 five.
            ev.push_back(v3 ? Event{0xF7, d[1] | d[2] << 8, d[3] | d[4] << 8, d[0]} : Event{0xF7, 0, d[0], d[1]});
        }
        ev.push_back(note(60, 10, 5));
        Song s = rcpw::one_track(v3, ev);
        std::copy(msg.begin(), msg.end(), s.user_exclusive[0].begin());
        RcpRead r = read_rcp(rcpw::build(s));
        ASSERT_EQ(r.result, 0);
        std::vector<MidiEvent> parts = of_type(r.events, ME_DRUMPART);
        ASSERT_EQ(parts.size(), 2u) << v3;
        EXPECT_EQ(parts[0].time, 0);
        EXPECT_EQ(parts[0].a, 1);
        EXPECT_EQ(parts[1].time, 10);
        EXPECT_EQ(parts[1].a, 2);
        // The 0xF7 events must add no time. In version 3 their step field holds message bytes, and
        // counting it would push the note far beyond tick 20.
        EXPECT_EQ(times_of(r.events, ME_NOTEON), std::vector<int>{20});
        EXPECT_EQ(count_problems(), 0);
    }
}

TEST_F(RcpReader, OversizedExclusivesAndCommentsAreBounded) {
    for (bool v3 : {false, true}) {
        SetUp();
        ctl->verbosity = 0;
        std::vector<Event> ev = {cmd(0x98, 0, 0, 10)};
        // These events carry 1400 bytes in version 2 and 3500 in version 3, more than the 1025
        // bytes used for the preprocessing buffer above. The whole run has to be consumed, so that
        // the note still comes at tick 10, right after the exclusive's own step.
        for (int i = 0; i < 700; i++) ev.push_back({0xF7, 0x4141, 0x4141, 0x41});
        ev.push_back({0xF6, 0x4242, 0x4242, 0x42});
        for (int i = 0; i < 100; i++) ev.push_back({0xF7, 0x4242, 0x4242, 0x42});
        ev.push_back(note(60, 10, 5));
        RcpRead r = read_rcp(rcpw::build(rcpw::one_track(v3, ev)));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(times_of(r.events, ME_NOTEON), std::vector<int>{10});
        EXPECT_GT(count_messages(MSG_WARNING, "2nd Event is appeared"), 0);
    }
}

TEST_F(RcpReader, ParameterMessagesWarnOnceWithoutTheirRegisters) {
    for (bool v3 : {false, true}) {
        SetUp();
        // Each of the four warnings appears once although the commands are repeated, and the early
        // 0xDE commands send nothing. 0xDD then sets the base address 0x40 0x11 and 0xDF the
        // device and model 0x10 0x42. The last 0xDE is reduced to address 0x15 and value 3, which
        // completes the message.
        std::vector<Event> ev = {cmd(0xDE, 0x15, 0x01), cmd(0xDE, 0x15, 0x01), cmd(0xD1, 1, 2), cmd(0xD1, 1, 2),
                                 cmd(0xD3, 1, 2),       cmd(0xDD, 0x40, 0x11), cmd(0xDF, 0x10, 0x42),
                                 cmd(0xDE, 0x95, 0x83)};
        RcpRead r = read_rcp(rcpw::build(rcpw::one_track(v3, ev)));
        ASSERT_EQ(r.result, 0);
        for (const char *w : {"RolPara used before initializing RolBase", "RolPara used before initializing RolDev#",
                              "YamPara used before initializing YamBase", "YamPara used before initializing YamDev#"})
            EXPECT_EQ(count_messages(MSG_WARNING, w), 1) << w;
        // With the registers set the message is a GS part message for part 1.
        std::vector<MidiEvent> parts = of_type(r.events, ME_DRUMPART);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].a, 3);  // b reduced to 7 bits
    }
}

// The verbosity and the trace flag act independently: the first gives a message, the second a text
// event. The text is joined from the 0xF6 event and the two 0xF7 events after it, and the blank at
// its end is cut.
TEST_F(RcpReader, CommentsShowOnlyWhenAskedFor) {
    const struct {
        int verbosity, trace;
        int messages, texts;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    for (const auto &c : cases) {
        SetUp();
        ctl->verbosity = c.verbosity;
        opt_trace_text_meta_event = c.trace;
        std::vector<Event> ev = {{0xF6, 0, 'H', 'i'}, {0xF7, 0, ' ', 't'}, {0xF7, 0, 'o', ' '}, note(60, 10, 5)};
        RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(count_messages(MSG_INFO, "Comment: Hi to"), c.messages);
        std::vector<MidiEvent> texts = of_type(r.events, ME_TEXT);
        ASSERT_EQ(static_cast<int>(texts.size()), c.texts);
        if (c.texts) {
            // The string table has to be made before event2string can look up the number, which is
            // split into a low byte in a and a high byte in b. The text starts after one leading
            // byte, hence s + 1.
            readmidi_make_string_table();
            const char *s = event2string(texts[0].a | texts[0].b << 8);
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s + 1, "Hi to");
        }
        EXPECT_EQ(times_of(r.events, ME_NOTEON), std::vector<int>{0});
    }
}

TEST_F(RcpReader, ChannelCommandsAndTheirBadValues) {
    // Values are brought into range in different ways: the volume 200 is held to 127, while 0x85,
    // 0x90 and 0xBC lose their top bit and become 5, 0x10 and 0x3C. Channels in 0xE6 count from 1,
    // so 3 means channel 2, 41 means 40, and 0 turns the channel off.
    std::vector<Event> ev = {cmd(0xEB, 7, 200),   cmd(0xEB, 200, 5),  cmd(0xEC, 0x85),     cmd(0xEA, 0x90),
                             cmd(0xED, 0xBC, 0x81), cmd(0xEE, 0x01, 0x40), cmd(0xE2, 0x05, 0x02), cmd(0xE6, 0, 0, 5),
                             note(60, 10, 5),     cmd(0xEC, 3),       cmd(0xE6, 3),        note(61, 10, 5),
                             cmd(0xE6, 41),       cmd(0xE5, 1, 2),    cmd(0xE1, 1, 2),     cmd(0xC0, 1, 2),
                             cmd(0x85, 1, 2),     cmd(0xF5)};
    RcpRead r = read_rcp(rcpw::build(rcpw::one_track(false, ev)));
    ASSERT_EQ(r.result, 0);
    std::vector<MidiEvent> vol = of_type(r.events, ME_MAINVOLUME);
    ASSERT_EQ(vol.size(), 1u);
    EXPECT_EQ(vol[0].a, 127);
    EXPECT_EQ(count_messages(MSG_WARNING, "Unknown controller 200"), 1);
    std::vector<MidiEvent> prog = of_type(r.events, ME_PROGRAM);
    ASSERT_EQ(prog.size(), 2u);  // the one on the channel that is off is dropped
    EXPECT_EQ(prog[0].a, 5);
    EXPECT_EQ(prog[1].a, 5);
    EXPECT_EQ(of_type(r.events, ME_CHANNEL_PRESSURE).at(0).a, 0x10);
    EXPECT_EQ(of_type(r.events, ME_KEYPRESSURE).at(0).a, 0x3C);
    EXPECT_EQ(of_type(r.events, ME_PITCHWHEEL).at(0).b, 0x40);
    EXPECT_EQ(of_type(r.events, ME_TONE_BANK_MSB).at(0).a, 2);
    // Channel off: the note is dropped but its time passes.
    EXPECT_EQ(notes_of(r.events), std::vector<int>{61});
    // The 0xE6 that turns the channel off has a step of 5 and the dropped note one of 10. Both
    // count, so the next note that sounds starts at tick 15.
    EXPECT_EQ(of_type(r.events, ME_NOTEON).at(0).time, 15);
    EXPECT_EQ(of_type(r.events, ME_NOTEON).at(0).channel, 2);
    EXPECT_EQ(count_messages(MSG_INFO, "MIDI channel off"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP: Invalid channel: 40"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "Key scan 0x01 0x02 is not supported"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "BnkLPrg is not supported: 0x01 0x02"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP DX7 function is not unsupported: 0xc0 0x00 0x01 0x02 (ch=40)"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP Unknown Command: 0x85 0x00 0x01 0x02 (ch=40)"), 1);
}

TEST_F(RcpReader, OddTrackHeadersAndTheOldEndOfTrack) {
    Song s = rcpw::one_track(false, {note(60, 10, 5), {0xE9, 0xF0, 0xE0, 0x80}, note(61, 10, 5)}, 40);
    // The offset is a signed byte, 0x9C = 156 - 256 = -100. It is reported, as is channel 40, but
    // neither stops the track: its first note is still read and keeps channel 40.
    s.tracks[0].time_offset = 0x9C;  // -100
    RcpRead r = read_rcp(rcpw::build(s));
    ASSERT_EQ(r.result, 0);
    // The four bytes E9 F0 E0 80 end the track, so note 61 behind them is not played.
    EXPECT_EQ(notes_of(r.events), std::vector<int>{60});
    EXPECT_EQ(of_type(r.events, ME_NOTEON).at(0).channel, 40);
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP: Invalid time offset: -100"), 1);
    EXPECT_EQ(count_messages(MSG_WARNING, "RCP: Invalid channel: 40"), 1);
    EXPECT_EQ(count_messages(MSG_ERROR, "RCP e9 f0 e0 80 is end of track ??"), 1);
    // A timebase of 0 would divide every time; it reads as 48.
    SetUp();
    s = rcpw::one_track(true, {note(60, 10, 5)});
    s.timebase = 0;
    EXPECT_EQ(read_rcp(rcpw::build(s)).result, 0);
    EXPECT_EQ(current_file_info->ticks_per_quarter, 48);
}

TEST_F(RcpReader, RunawayTracksEndWithAMessage) {
    // Three nested loops of 254 passes over one tick at a fine timebase:
    // sixteen million commands, within the ten minutes of song time.
    Song s = rcpw::one_track(false, {cmd(0xF9), cmd(0xF9), cmd(0xF9), note(50, 1, 0), cmd(0xF8, 0, 0, 254),
                                     cmd(0xF8, 0, 0, 254), cmd(0xF8, 0, 0, 254)});
    // The passes come to 254 * 254 * 254 = 16387064 ticks. At 65535 ticks a quarter that is about
    // 250 quarters, one minute at tempo 250, so the time limit on loops does not apply and
    // something else has to stop the track.
    s.timebase = 0xFFFF;
    s.tempo = 250;
    Song second = rcpw::one_track(false, {note(60, 10, 5)});
    s.tracks.push_back(second.tracks[0]);
    RcpRead r = read_rcp(rcpw::build(s));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(count_messages(MSG_ERROR, "track 1 runs away"), 1);
    // The looped note has gate 0 and makes no sound. Stopping the first track must not lose the
    // second, whose note is the one that remains.
    EXPECT_EQ(notes_of(r.events), std::vector<int>{60});
}

TEST_F(RcpReader, CutFilesFailUnlessErrorsAreIgnored) {
    for (bool v3 : {false, true}) {
        Song s = rcpw::one_track(v3, {note(60, 10, 5), note(62, 10, 5)});
        rcpw::Bytes b = rcpw::build(s);
        size_t header = v3 ? 0xC98 : 0x586;
        // The cut falls two bytes into the second event, after the first has been stored whole: 4
        // bytes in version 2, 6 in version 3.
        size_t cut = header + rcpw::track_head(v3) + (v3 ? 6 : 4) + 2;  // inside the second event
        // The track claims its full size but the file ends early.
        b.resize(cut);
        SetUp();
        RcpRead r = read_rcp(b);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(count_messages(MSG_ERROR, "ends inside track 1"), 1);
        SetUp();
        ignore_midi_error = 1;
        r = read_rcp(b);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(notes_of(r.events), std::vector<int>{60});
        // With errors ignored, the note read before the cut is kept and still gets its note-off,
        // although the end of its track was not reached.
        EXPECT_EQ(of_type(r.events, ME_NOTEOFF).size(), 1u);
    }
}

}  // namespace
