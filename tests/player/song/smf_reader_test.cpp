// The Standard MIDI File reader: events, meta events, texts, system
// exclusive conversion and the rules for bad data.
#include <gtest/gtest.h>

#include <map>

#include "tests/player/song/song_test_support.h"

using smf::Bytes;
using smf::Track;

// Builds small MIDI files in memory, runs them through read_smf_bytes and checks the resulting
// events, logged messages and fields of current_file_info. Each scenario starts with
// song_test_setup, then composes tracks with the smf helpers, reads them and fetches the result
// with list_events. Tests that compare string contents also call readmidi_make_string_table after
// the read and before text_of. The reader's state is global, so the setup has to be repeated
// before each new file, inside loops as well. A return of 0 does not mean the data was clean:
// damaged tracks still return 0 and are judged by the events kept and the messages logged.
TEST(SmfReader, RunningStatusAndVelocityZero) {
    song_test_setup();
    Track t;
    // The raw bytes are a delta of 0, key 0x3c (60) and velocity 0 with no status byte, so the
    // reader has to reuse 0x92 from the note before. Velocity 0 turns that note-on into a note-off
    // on the same channel.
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

// Joins byte runs in order. It lets a test pair a header with chunks that do not match it, or with
// a track body that stops halfway.
static Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) smf::append(out, p);
    return out;
}

// Each case places its delta bytes between a note-on at tick 0 and a note-off, so the time of the
// second event is the decoded number. Seven bits count per byte: 0x81 0x00 gives 1 * 128 + 0 =
// 128, and four bytes reach at most 0x0fffffff. A fifth byte is refused and ends the track.
TEST(SmfReader, VariableLengthNumbers) {
    struct Case {
        Bytes delta;
        int32 tick;  // -1: the track ends with the message
        const char *message;
    };
    const Case cases[] = {
        {{0x00}, 0, nullptr},
        {{0x7f}, 127, nullptr},
        {{0x81, 0x00}, 128, nullptr},
        {{0xff, 0xff, 0xff, 0x7f}, 0x0fffffff, nullptr},
        {{0x81, 0x80, 0x80, 0x80, 0x00}, -1, "Illigal Variable-length quantity format."},
    };
    for (const Case &c : cases) {
        song_test_setup();
        Track t;
        t.on(0, 0, 60, 100).raw(c.delta).raw({0x80, 0x3c, 0x40}).end();
        ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
        auto ev = list_events();
        // The message is set only in the case with tick -1; the others carry a null pointer, so it
        // must not be used outside this branch.
        if (c.tick < 0) {
            ASSERT_EQ(ev.size(), 1u);  // the note before the bad number is kept
            EXPECT_EQ(count_messages(MSG_ERROR, c.message), 1);
        } else {
            ASSERT_EQ(ev.size(), 2u);
            EXPECT_EQ(ev[1].time, c.tick);
            EXPECT_EQ(count_problems(), 0);
        }
    }
}

// Every body begins with one whole note-on and then stops at a different point of the next
// message. The note must survive, and the early end must be reported exactly once.
TEST(SmfReader, EndOfFileInsideNumbersAndMessages) {
    const Bytes cuts[] = {
        {0x00, 0x90, 0x3c, 0x40, 0x81},        // inside a delta
        {0x00, 0x90, 0x3c, 0x40, 0x00},        // before a status byte
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xff},  // inside a meta event's type
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x01, 0x85},  // inside a meta length
    };
    for (const Bytes &body : cuts) {
        song_test_setup();
        Bytes f = cat({smf::header(0, 1, 96), smf::chunk("MTrk", body)});
        ASSERT_EQ(read_smf_bytes(f), 0);
        auto ev = list_events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].type, ME_NOTEON);
        EXPECT_EQ(count_messages(MSG_ERROR, "Too shorten midi file."), 1);
    }
    // A data byte missing at the end reads as 127.
    song_test_setup();
    // Here the missing byte is the velocity of the note-on. The note is kept with 127 in its place
    // instead of being dropped.
    ASSERT_EQ(read_smf_bytes(cat({smf::header(0, 1, 96), smf::chunk("MTrk", {0x00, 0x90, 0x3c})})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].b, 127);
}

TEST(SmfReader, HeaderDivisionAndFormats) {
    song_test_setup();
    Track t;
    t.end();
    // A division with the top bit set counts frames and ticks per frame: the high byte 0xe7 is -25
    // as a signed byte and the low byte 0x28 is 40, so 25 * 40 = 1000 ends up in
    // ticks_per_quarter.
    ASSERT_EQ(read_smf_bytes(smf::file(0, 0xe728, {t})), 0);  // -25 frames x 40 ticks
    EXPECT_EQ(current_file_info->ticks_per_quarter, 1000);
    // The header chunk takes 8 bytes for its name and length and 6 for its body, so the first
    // track starts at offset 14.
    EXPECT_EQ(current_file_info->header_end, 14);
    EXPECT_EQ(current_file_info->song_type, SONG_SMF);

    song_test_setup();
    // An unknown format, like the zero division below, makes the read itself fail with 1, unlike
    // damage inside a track, which still returns 0.
    EXPECT_EQ(read_smf_bytes(smf::file(3, 96, {t})), 1);
    EXPECT_EQ(count_messages(MSG_ERROR, "Unknown MIDI file format 3"), 1);

    song_test_setup();
    EXPECT_EQ(read_smf_bytes(smf::file(1, 0, {t})), 1);
    EXPECT_EQ(count_messages(MSG_ERROR, "division 0"), 1);

    // A longer header is reported and its extra bytes skipped.
    song_test_setup();
    // The body is built by hand as format, track count and division, two bytes each, plus three
    // extra bytes, which makes the 9 bytes named in the warning. The note arriving at tick 5
    // proves the track was found after the extra bytes.
    Bytes body = smf::be(0, 2);
    smf::append(body, smf::be(1, 2));
    smf::append(body, smf::be(96, 2));
    smf::append(body, {9, 9, 9});
    Track n;
    n.on(5, 0, 60, 1).end();
    ASSERT_EQ(read_smf_bytes(cat({smf::chunk("MThd", body), smf::chunk("MTrk", n.b)})), 0);
    EXPECT_EQ(count_messages(MSG_WARNING, "MIDI file header size 9 bytes"), 1);
    ASSERT_EQ(list_events().size(), 1u);
    EXPECT_EQ(list_events()[0].time, 5);
}

// The same two tracks are read under both formats. Format 1 plays them in parallel, so the second
// note stays at 20. Format 2 plays them one after another: the first track ends at 10 and the
// second note lands at 10 + 20 = 30.
TEST(SmfReader, TracksOfFormatsOneAndTwo) {
    Track a, b;
    a.on(10, 0, 60, 1).end();
    b.on(20, 1, 61, 1).end();
    song_test_setup();
    ASSERT_EQ(read_smf_bytes(smf::file(1, 96, {a, b})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].time, 10);
    EXPECT_EQ(ev[1].time, 20);  // each track starts at 0
    song_test_setup();
    ASSERT_EQ(read_smf_bytes(smf::file(2, 96, {a, b})), 0);
    ev = list_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].time, 30);  // continues after the first
    EXPECT_EQ(current_file_info->smf_format, 2);
    EXPECT_EQ(current_file_info->track_count, 2);
}

TEST(SmfReader, CutTrackKeepsTheEarlierTracks) {
    Track a, b;
    a.on(0, 0, 60, 1).end();
    b.on(0, 1, 62, 1).end();
    Bytes f = smf::file(1, 96, {a, b});
    // Offset 11 is the low byte of the header's track count: 4 bytes of name, 4 of length, 2 of
    // format, then the count. Without this change the header would announce only two tracks.
    f[11] = 3;  // a third track, cut short
    // The chunk claims 9 bytes but only 3 follow: delta 0, status 0x92 and key 0x40. The missing
    // velocity reads as 127, so this track still adds a note, which makes three events in all.
    smf::append(f, {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x00, 0x92, 0x40});
    song_test_setup();
    ASSERT_EQ(read_smf_bytes(f), 0);
    auto ev = list_events();
    EXPECT_EQ(ev.size(), 3u);
    // A chunk that is not a track ends the reading too.
    Bytes g = smf::file(1, 96, {a});
    smf::append(g, smf::chunk("XXXX", {0}));
    smf::append(g, smf::chunk("MTrk", b.b));
    // The first 14 bytes, the old header, are replaced by one that announces three tracks. The
    // valid track behind the XXXX chunk is never reached, so only the note of the first track
    // remains.
    Bytes gh = cat({smf::header(1, 3, 96), Bytes(g.begin() + 14, g.end())});
    song_test_setup();
    ASSERT_EQ(read_smf_bytes(gh), 0);
    EXPECT_EQ(list_events().size(), 1u);
    EXPECT_EQ(count_messages(MSG_ERROR, "Corrupt MIDI file."), 1);
}

TEST(SmfReader, TempoMetaEvents) {
    song_test_setup();
    Track t;
    // A tempo is 24 bits of microseconds per quarter note, so 0x07a120 is 500000. Its bytes are
    // spread over a, b and channel of the event, high to low. All deltas still add up around the
    // odd events: the note sits at 10 + 10 + 10 = 30 even though the one-byte tempo yields no
    // event.
    t.meta(0, 0x51, {0x07, 0xa1, 0x20})
        .meta(10, 0x51, {0x03, 0x0d, 0x40, 0x99})  // longer: its own length is read
        .meta(10, 0x51, {0x01})                    // shorter: ignored
        .on(10, 0, 60, 1)
        .end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, ME_TEMPO);
    EXPECT_EQ(ev[0].a, 0x07);
    EXPECT_EQ(ev[0].b, 0xa1);
    EXPECT_EQ(ev[0].channel, 0x20);
    EXPECT_EQ(ev[1].type, ME_TEMPO);
    EXPECT_EQ(ev[1].a << 16 | ev[1].b << 8 | ev[1].channel, 200000);
    EXPECT_EQ(ev[2].type, ME_NOTEON);
    EXPECT_EQ(ev[2].time, 30);
    EXPECT_EQ(count_messages(MSG_WARNING, "Invalid tempo"), 1);
}

// A valid signature becomes two events told apart by channel: channel 0 carries numerator and
// denominator, channel 1 the clocks and the 32nds. The denominator is stored as a power of two, so
// 3 means 2^3 = 8. An exponent of 8, a numerator of 0 and a body of three bytes are each refused
// with a warning.
TEST(SmfReader, TimeSignatures) {
    song_test_setup();
    Track t;
    t.meta(0, 0x58, {0x06, 0x03, 0x18, 0x08})
        .meta(10, 0x58, {0x03, 0x02, 0x18, 0x08})
        .meta(10, 0x58, {0x03, 0x08, 0x18, 0x08})  // 2^8 does not fit
        .meta(10, 0x58, {0x00, 0x02, 0x18, 0x08})
        .meta(10, 0x58, {0x03, 0x02, 0x18})
        .end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].channel, 0);
    EXPECT_EQ(ev[0].a, 6);
    EXPECT_EQ(ev[0].b, 8);
    EXPECT_EQ(ev[1].channel, 1);
    EXPECT_EQ(ev[1].a, 0x18);
    EXPECT_EQ(ev[1].b, 8);
    EXPECT_EQ(ev[2].a, 3);
    EXPECT_EQ(ev[2].b, 4);
    // The file info keeps the first signature, 6/8, although a valid 3/4 follows at tick 10.
    EXPECT_EQ(current_file_info->timesig_num, 6);
    EXPECT_EQ(current_file_info->timesig_den, 8);
    EXPECT_EQ(current_file_info->timesig_clocks, 24);
    EXPECT_EQ(current_file_info->timesig_32nds, 8);
    EXPECT_EQ(count_messages(MSG_WARNING, "Invalid time signature"), 3);
}

// The string's number is split over the event, low byte in a and high byte in b. The first
// character of the stored string is skipped because it is not part of the text; a null or empty
// string gives an empty result.
static std::string text_of(const MidiEvent &e) {
    const char *s = event2string(e.a | e.b << 8);
    return s && *s ? std::string(s + 1) : std::string();
}

// Only three of these texts become events: the two lyrics and the first marker. Runs of white
// space shrink to one space, the marker is put in parentheses, and the blank marker vanishes. The
// first track's first name becomes the title and its first plain text the opening text; the second
// track's name is only logged and its marker makes no event.
TEST(SmfReader, TextRouting) {
    song_test_setup();
    Track t0, t1;
    t0.text(0, 3, "  My   Song ")
        .text(0, 3, "Second name")
        .text(0, 1, "Opening\ttext")
        .text(0, 1, "second text")
        .text(0, 5, "la")
        .text(0, 6, "  a  b ")
        .text(0, 6, "   ")
        .text(0, 2, "(c) someone")
        .end();
    t1.text(0, 3, "Track two").text(0, 6, "not a marker here").text(0, 5, "lu").end();
    ASSERT_EQ(read_smf_bytes(smf::file(1, 96, {t0, t1})), 0);
    readmidi_make_string_table();
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, ME_LYRIC);
    EXPECT_EQ(text_of(ev[0]), "la");
    EXPECT_EQ(ev[1].type, ME_MARKER);
    EXPECT_EQ(text_of(ev[1]), "( a b )");
    EXPECT_EQ(ev[2].type, ME_LYRIC);
    EXPECT_STREQ(current_file_info->title, "My Song");
    EXPECT_STREQ(current_file_info->opening_text, "Opening text");
    EXPECT_EQ(count_messages(MSG_TEXT, "Copyright: (c) someone"), 1);
    EXPECT_EQ(count_messages(MSG_TEXT, "Track name: Track two"), 1);

    // With the trace option every plain text is an event.
    song_test_setup();
    // The option is a global, so it is switched on after the setup and put back to 0 right after
    // the read; otherwise later reads could produce text events that their tests do not expect.
    opt_trace_text_meta_event = 1;
    Track t;
    t.text(0, 1, "shown").end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    opt_trace_text_meta_event = 0;
    ev = list_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_TEXT);
}

// The marker text in one track turns the plain texts of the next track into karaoke lyrics. The
// effect ends with that track, so "after" adds no event. The @T lines are events too, which puts
// "Hel" at index 2, and they are joined with a space to form lyric_title.
TEST(SmfReader, KaraokeTracks) {
    song_test_setup();
    Track t0, t1, t2, t3;
    t0.end();
    t1.text(0, 1, "@KMIDI KARAOKE FILE").end();
    t2.text(0, 1, "@TSong title").text(0, 1, "@TSinger").text(10, 1, "Hel").text(10, 1, "lo").end();
    t3.text(0, 1, "after").end();
    ASSERT_EQ(read_smf_bytes(smf::file(1, 96, {t0, t1, t2, t3})), 0);
    readmidi_make_string_table();
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 4u);
    for (const MidiEvent &e : ev) EXPECT_EQ(e.type, ME_KARAOKE_LYRIC);
    EXPECT_EQ(text_of(ev[2]), "Hel");
    EXPECT_STREQ(current_file_info->lyric_title, "Song title Singer");
}

TEST(SmfReader, ControllerTable) {
    const std::map<int, int> known = {
        {0, ME_TONE_BANK_MSB}, {1, ME_MODULATION_WHEEL}, {2, ME_BREATH}, {4, ME_FOOT},
        {5, ME_PORTAMENTO_TIME_MSB}, {6, ME_DATA_ENTRY_MSB}, {7, ME_MAINVOLUME}, {8, ME_BALANCE},
        {10, ME_PAN}, {11, ME_EXPRESSION}, {32, ME_TONE_BANK_LSB}, {37, ME_PORTAMENTO_TIME_LSB},
        {38, ME_DATA_ENTRY_LSB}, {64, ME_SUSTAIN}, {65, ME_PORTAMENTO}, {66, ME_SOSTENUTO},
        {67, ME_SOFT_PEDAL}, {71, ME_HARMONIC_CONTENT}, {72, ME_RELEASE_TIME}, {73, ME_ATTACK_TIME},
        {74, ME_BRIGHTNESS}, {84, ME_PORTAMENTO_CONTROL}, {91, ME_REVERB_EFFECT}, {92, ME_TREMOLO_EFFECT},
        {93, ME_CHORUS_EFFECT}, {94, ME_CELESTE_EFFECT}, {95, ME_PHASER_EFFECT}, {96, ME_RPN_INC},
        {97, ME_RPN_DEC}, {98, ME_NRPN_LSB}, {99, ME_NRPN_MSB}, {100, ME_RPN_LSB}, {101, ME_RPN_MSB},
        {120, ME_ALL_SOUNDS_OFF}, {121, ME_RESET_CONTROLLERS}, {123, ME_ALL_NOTES_OFF}, {126, ME_MONO},
        {127, ME_POLY},
    };
    // A map silently drops a repeated key, so this count catches a controller listed twice in the
    // table above.
    ASSERT_EQ(known.size(), 38u);
    for (int c = 0; c < 128; c++) {
        // The event starts with time 77 so the check below can show that the conversion leaves the
        // time alone. The value 200 is beyond the 7-bit range and must come back as 127 for each
        // known controller.
        MidiEvent ev{77, 0, 0, 0, 0};
        int r = convert_midi_control_change(5, c, 200, &ev);
        auto it = known.find(c);
        if (it == known.end()) {
            EXPECT_EQ(r, 0) << c;
            continue;
        }
        ASSERT_EQ(r, 1) << c;
        EXPECT_EQ(ev.type, it->second) << c;
        EXPECT_EQ(ev.channel, 5);
        EXPECT_EQ(ev.a, 127);  // capped
        EXPECT_EQ(ev.time, 77);
    }
    song_test_setup();
    Track t;
    // Controller 3 is not in the table, so it makes no event and only shows up as an info message;
    // controller 7 next to it converts as usual.
    t.ev(0, {0xb3, 7, 100}).ev(0, {0xb3, 3, 9}).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_MAINVOLUME);
    EXPECT_EQ(ev[0].a, 100);
    EXPECT_EQ(ev[0].channel, 3);
    EXPECT_EQ(count_messages(MSG_INFO, "(Control ch=3 3: 9)"), 1);
}

// Each port shifts channels by 16. Port 17 acts like port 1 here, so channel 2 becomes 2 + 16 =
// 18. The note before the port event keeps channel 0, and the second track starts again without a
// shift.
TEST(SmfReader, PortMetaMovesChannelsForItsTrackOnly) {
    song_test_setup();
    Track a, b;
    a.on(0, 0, 60, 1).meta(0, 0x21, {17}).on(0, 2, 60, 1).raw({0x00, 0x3d, 0x01}).end();
    b.on(0, 2, 60, 1).end();
    ASSERT_EQ(read_smf_bytes(smf::file(1, 96, {a, b})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].channel, 0);
    EXPECT_EQ(ev[1].channel, 18);
    EXPECT_EQ(ev[2].channel, 18);  // running status keeps the port's channel
    EXPECT_EQ(ev[3].channel, 2);
}

TEST(SmfReader, ProgramPressureBendAndSystemBytes) {
    song_test_setup();
    Track t;
    t.ev(0, {0xc4, 0x85}).ev(0, {0xd4, 0x40}).ev(0, {0xe4, 0x00, 0x40}).ev(0, {0xa4, 60, 10}).ev(0, {0xf6, 0x00}).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].type, ME_PROGRAM);
    EXPECT_EQ(ev[0].a, 5);  // top bit cleared
    EXPECT_EQ(ev[1].type, ME_CHANNEL_PRESSURE);
    EXPECT_EQ(ev[2].type, ME_PITCHWHEEL);
    EXPECT_EQ(ev[2].b, 0x40);
    EXPECT_EQ(ev[3].type, ME_KEYPRESSURE);
    EXPECT_EQ(count_messages(MSG_INFO, "(Sys Com tune request)"), 1);
}

// data: after F0, F7 included.
static std::vector<MidiEvent> sysex_events(const Bytes &data, int port = 0) {
    song_test_setup();
    Track t;
    if (port) t.meta(0, 0x21, {static_cast<uint8_t>(port)});
    t.sysex(0, data).end();
    EXPECT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    readmidi_make_string_table();
    return list_events();
}

// Part numbers in GS addresses are not channels: the low digit 0 of 0x10 means channel 9, 1 to 9
// mean one less, so 0x12 is channel 1, and 0x1b is channel 11. A port adds 16 per step, so 1 + 16
// = 17. The second case carries the same checksum byte as the first despite different data and
// still converts, so checksums do not decide acceptance. For ME_RESET, a tells the kind of reset
// apart.
TEST(SmfReader, SystemExclusiveConversions) {
    struct Case {
        Bytes msg;
        int port;
        std::vector<std::array<int, 4>> want;  // type, channel, a, b
    };
    const Case cases[] = {
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x01, 0x1a, 0xf7}, 0, {{ME_DRUMPART, 9, 1, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x02, 0x1a, 0xf7}, 1, {{ME_DRUMPART, 17, 2, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x1b, 0x16, 0x44, 0x00, 0xf7}, 0, {{ME_KEYSHIFT, 11, 0x44, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7f, 0x00, 0xf7}, 0, {{ME_MASTER_VOLUME, 0, 0xff, 0xff}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x00, 0xf7}, 0, {{ME_MASTER_VOLUME, 0, 0x01, 0x81}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x1c, 0x00, 0x00, 0xf7}, 0, {{ME_RANDOM_PAN, 0, 0, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x1c, 0x40, 0x00, 0xf7}, 0, {{ME_PAN, 0, 0x40, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0x00, 0x41, 0xf7}, 0, {{ME_RESET, 0, 2, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7f, 0x00, 0x01, 0xf7}, 0, {{ME_RESET, 0, 2, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0xf7}, 0, {}},  // too short
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x02, 0x7f, 0x00, 0x41, 0xf7}, 0, {}},
        {{0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7}, 0, {{ME_RESET, 0, 3, 0}}},
        {{0x7e, 0x7f, 0x09, 0x01, 0xf7}, 0, {{ME_RESET, 0, 1, 0}}},
        {{0x7e, 0x7f, 0x09, 0x00, 0xf7}, 0, {{ME_RESET, 0, 0, 0}}},
        {{0x7f, 0x7f, 0x04, 0x01, 0x7f, 0x7f, 0xf7}, 0, {{ME_MASTER_VOLUME, 0, 0xff, 0xff}}},
        {{0x7f, 0x03, 0x04, 0x01, 0x00, 0x20, 0xf7}, 0, {{ME_MAINVOLUME, 3, 0x40, 0}}},
        {{0x7f, 0x03, 0x04, 0x01, 0x00, 0x20, 0xf7}, 2, {{ME_MAINVOLUME, 35, 0x40, 0}}},
        {{0x7f, 0x03, 0x04, 0x01, 0x7f, 0x7f, 0xf7}, 0, {{ME_MAINVOLUME, 3, 127, 0}}},  // kept to 7 bits
        {{0x7f, 0x7f, 0x04, 0x01, 0xf7}, 0, {}},  // the volume bytes are missing
        // GS two-byte part write: bank, LSB 1, program.
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x00, 0x08, 0x05, 0x00, 0xf7}, 0,
         {{ME_TONE_BANK_MSB, 1, 8, 0}, {ME_TONE_BANK_LSB, 1, 1, 0}, {ME_PROGRAM, 1, 5, 0}}},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x00, 0x88, 0xff, 0x00, 0xf7}, 0,
         {{ME_TONE_BANK_MSB, 1, 8, 0}, {ME_TONE_BANK_LSB, 1, 1, 0}, {ME_PROGRAM, 1, 127, 0}}},  // masked
    };
    for (const Case &c : cases) {
        auto ev = sysex_events(c.msg, c.port);
        // This has to stop the test on a mismatch, since the loop below indexes want by the number
        // of events received.
        ASSERT_EQ(ev.size(), c.want.size()) << testing::PrintToString(c.msg);
        for (size_t i = 0; i < ev.size(); i++) {
            EXPECT_EQ(ev[i].type, c.want[i][0]) << testing::PrintToString(c.msg);
            EXPECT_EQ(ev[i].channel, c.want[i][1]) << testing::PrintToString(c.msg);
            EXPECT_EQ(ev[i].a, c.want[i][2]) << testing::PrintToString(c.msg);
            EXPECT_EQ(ev[i].b, c.want[i][3]) << testing::PrintToString(c.msg);
        }
    }
    EXPECT_EQ(gs_convert_master_vol(127), 65535);
    // 64 * 65535 / 127 is about 33025.5 and the fraction is dropped. As an event this is 0x8101,
    // low byte 0x01 in a and high byte 0x81 in b, as in the table.
    EXPECT_EQ(gs_convert_master_vol(64), 33025);
    EXPECT_EQ(gm_convert_master_vol(0x7f, 0x7f), 65535);
    // The low seven bits come first and the high seven second, so this is 128 of 16383. The result
    // matches 128 * 4 + 3 = 515, and the full scale above matches 16383 * 4 + 3 = 65535.
    EXPECT_EQ(gm_convert_master_vol(0, 1), 515);
}

TEST(SmfReader, DisplayTextAndBitmapMessages) {
    Bytes text = {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'H', 'e', 'l', 'l', 'o', 0x33, 0xf7};
    auto ev = sysex_events(text);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_INSERT_TEXT);
    EXPECT_EQ(text_of(ev[0]), "Hello");

    // The 64 data bytes become 128 hex digits, two per byte, so a first byte of 0x1f reads "1F"
    // and the remaining 63 zero bytes give 126 zeros. The checksum and the closing 0xf7 are not
    // part of the picture.
    Bytes lcd = {0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00};
    for (int i = 0; i < 64; i++) lcd.push_back(static_cast<uint8_t>(i == 0 ? 0x1f : 0));
    lcd.push_back(0x00);
    lcd.push_back(0xf7);
    ev = sysex_events(lcd);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_GSLCD);
    EXPECT_EQ(text_of(ev[0]), "1F" + std::string(126, '0'));
    // A short bitmap is blank after its data; nothing is read past the message.
    ev = sysex_events({0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00, 0x1f, 0x1e, 0x00, 0xf7});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(text_of(ev[0]), "1F1E" + std::string(124, '0'));
}

TEST(SmfReader, XgMultiPartBulkDump) {
    // The header gives a size of 0x29, which is 41 and must match the length of params, then the
    // address 08 02 00, whose middle byte selects part 2. One dump sets many parameters at once,
    // and it yields eight events in a fixed order. A pan value of 0 becomes ME_RANDOM_PAN instead
    // of ME_PAN.
    Bytes msg = {0x43, 0x00, 0x4c, 0x00, 0x29, 0x08, 0x02, 0x00};
    Bytes params(41, 0);
    params[1] = 0x7f;  // bank MSB
    params[3] = 0x10;  // program
    params[8] = 0x40;  // key shift
    params[11] = 0x64; // volume
    params[14] = 0x00; // random pan
    params[18] = 0x20;
    params[19] = 0x28;
    smf::append(msg, params);
    msg.push_back(0x00);
    msg.push_back(0xf7);
    auto ev = sysex_events(msg);
    const std::vector<std::array<int, 3>> want = {
        {ME_TONE_BANK_MSB, 2, 0x7f}, {ME_TONE_BANK_LSB, 2, 0}, {ME_PROGRAM, 2, 0x10},
        {ME_KEYSHIFT, 2, 0x40},      {ME_MAINVOLUME, 2, 0x64}, {ME_RANDOM_PAN, 2, 0},
        {ME_CHORUS_EFFECT, 2, 0x20}, {ME_REVERB_EFFECT, 2, 0x28},
    };
    ASSERT_EQ(ev.size(), want.size());
    for (size_t i = 0; i < ev.size(); i++) {
        EXPECT_EQ(ev[i].type, want[i][0]) << i;
        EXPECT_EQ(ev[i].channel, want[i][1]) << i;
        EXPECT_EQ(ev[i].a, want[i][2]) << i;
    }
    EXPECT_EQ(current_file_info->maker_id, 0x43);
}

// A plain text becomes a chorus text only after the whole setup was seen: one block of 18 bytes at
// 40 01 10 and then eight writes of three bytes at 40 01 38 to 40 01 3f. The setup messages
// themselves leave no events, so the text is the only one.
TEST(SmfReader, ChorusTextStartsAfterTheChorusSetup) {
    song_test_setup();
    Track t;
    Bytes base = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x10};
    Bytes setup = base;
    for (int i = 0; i < 18; i++) setup.push_back(static_cast<uint8_t>(i + 1));
    setup.push_back(0);
    setup.push_back(0xf7);
    t.sysex(0, setup);
    for (int k = 0; k < 8; k++)
        t.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, static_cast<uint8_t>(0x38 + k), 1, 2, 3, 0, 0xf7});
    t.text(0, 1, "chorus").end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_CHORUS_TEXT);
    EXPECT_EQ(count_messages(MSG_INFO, "Chorus text start"), 1);
}

TEST(SmfReader, OversizedLengthsAreBoundedAndSkipped) {
    // A long text keeps 8191 bytes; the event after it is read.
    song_test_setup();
    Track t;
    t.text(0, 5, std::string(20000, 'x')).on(1, 0, 60, 1).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    readmidi_make_string_table();
    auto ev = list_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(text_of(ev[0]).size(), 8191u);
    EXPECT_EQ(ev[1].type, ME_NOTEON);

    // A system-exclusive message over 64 KiB: its maker is noted, the rest skipped.
    song_test_setup();
    // 70000 bytes exceed the 65536 that are converted. The maker is the first byte, so it can
    // still be noted, and the note behind the message shows that the reader skipped to the right
    // place.
    Bytes big(70000, 0x11);
    big[0] = 0x43;
    Track s;
    s.sysex(0, big).on(1, 0, 60, 1).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {s})), 0);
    ev = list_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ME_NOTEON);
    EXPECT_EQ(current_file_info->maker_id, 0x43);

    // Lengths far beyond the file end the track without reading past it.
    const Bytes cuts[] = {
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xf0, 0xff, 0xff, 0xff, 0x7f, 0x41},
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xf0, 0x85, 0x00, 0x41},
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x05, 0xff, 0xff, 0xff, 0x7f, 'a'},
        {0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 'a'},
    };
    // The announced lengths are up to 0x0fffffff bytes with one byte of data behind them; the
    // shortest, 0x85 0x00, is 5 * 128 = 640. In each case the note before the message is kept and
    // the read still returns 0.
    for (const Bytes &body : cuts) {
        song_test_setup();
        ASSERT_EQ(read_smf_bytes(cat({smf::header(0, 1, 96), smf::chunk("MTrk", body)})), 0);
        EXPECT_EQ(list_events().size(), 1u);
    }
}

// Adds the largest possible delta until the running time leaves the signed 32-bit range: 8 *
// 268435455 = 2147483640 still fits below 2147483647, one more does not. The first note plus the
// eight that fit make nine events, and the note past the limit is dropped with an error.
TEST(SmfReader, TickOverflowEndsTheRead) {
    song_test_setup();
    Track t;
    t.on(0, 0, 60, 1);
    for (int i = 0; i < 8; i++) t.on(0x0fffffff, 0, 61, 1);
    t.on(0x0fffffff, 0, 62, 1).end();
    ASSERT_EQ(read_smf_bytes(smf::file(0, 96, {t})), 0);
    auto ev = list_events();
    EXPECT_EQ(ev.size(), 9u);  // 8 x 0x0fffffff fits 31 bits, the 9th does not
    EXPECT_EQ(ev.back().time, 8 * 0x0fffffff);
    EXPECT_EQ(count_messages(MSG_ERROR, "Overflow"), 1);
}
