// The reading list, the string store, the time-signature dump, the text
// helpers and the file records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/temp_dir.h"
#include "player/common/engine_options.h"
#include "support/memory.h"
#include "tests/player/song/song_test_support.h"

// Drives the song reader's global state step by step. song_test_setup and readmidi_read_init begin
// an empty song, add() and the text functions fill its event list and string store, and then
// readmidi_event_array and readmidi_make_string_table turn them into arrays that can be indexed.
// File records are a second shared state, found by path: a probe leaves the format there, and a
// later probe answers from the record without opening the file. The Probes cases therefore write
// each file under its own name in a temporary directory.
static void add(int32 time, int type, int ch = 0, int a = 0, int b = 0) {
    MidiEvent e{time, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a), static_cast<uint8>(b)};
    readmidi_add_event(&e);
}

TEST(EventList, KeepsTimeOrderAndAdditionOrderForEqualTimes) {
    song_test_setup();
    readmidi_read_init();
    add(10, ME_NOTEON, 1);
    add(5, ME_NOTEON, 2);
    add(5, ME_NOTEON, 3);
    add(7, ME_NOTEON, 4);
    int32 n;
    MidiEvent *e = readmidi_event_array(&n);
    // Four additions plus the ME_NONE event at time 0 that the init puts first.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(e[0].type, ME_NONE);
    const int times[] = {0, 5, 5, 7, 10}, chans[] = {0, 2, 3, 4, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(e[i].time, times[i]) << i;
        EXPECT_EQ(e[i].channel, chans[i]) << i;
    }
}

TEST(EventList, TracksMergeInOrderWhenEachStartsAgainAtZero) {
    song_test_setup();
    readmidi_read_init();
    // Three tracks read one after another from tick 0, as in a format-1 file.
    for (int trk = 0; trk < 3; trk++) {
        // With 1 the track starts again at tick 0, so its events have to be slotted in between
        // those of the tracks before it.
        readmidi_set_track(trk, 1);
        for (int t = 0; t < 100; t += 10) add(t, ME_NOTEON, trk);
    }
    int32 n;
    MidiEvent *e = readmidi_event_array(&n);
    ASSERT_EQ(n, 31);
    for (int i = 1; i < n; i++) {
        // Leaves out the leading event: k = 4 must be time 10 on channel 1.
        int k = i - 1;
        EXPECT_EQ(e[i].time, (k / 3) * 10);
        EXPECT_EQ(e[i].channel, k % 3);  // equal ticks keep the track order
    }
}

TEST(EventList, SetTrackReturnsStartTickAndResetsTrackState) {
    song_test_setup();
    readmidi_read_init();
    add(960, ME_NOTEON);
    add(100, ME_NOTEON);
    midi_port_number = 3;
    chorus_status.status = 1;
    // With 0 the new track starts at the latest tick in the list, 960, though the event at 100 was
    // added after it; with 1 it starts at 0.
    EXPECT_EQ(readmidi_set_track(1, 0), 960);
    EXPECT_EQ(readmidi_set_track(2, 1), 0);
    EXPECT_EQ(midi_port_number, 0);
    EXPECT_EQ(chorus_status.status, 0);
    EXPECT_EQ(current_read_track, 2);
}

TEST(EventList, KaraokeStateMovesWithTheTracks) {
    song_test_setup();
    readmidi_read_init();
    karaoke_format = 1;
    // Starting track 1 leaves the state at 1; the next two tracks move it to 2 and then to 3.
    readmidi_set_track(1, 1);
    EXPECT_EQ(karaoke_format, 1);
    readmidi_set_track(2, 1);
    EXPECT_EQ(karaoke_format, 2);
    readmidi_set_track(3, 1);
    EXPECT_EQ(karaoke_format, 3);
}

TEST(EventList, EventLimitSetsTheFlagAndReportsOnce) {
    song_test_setup();
    readmidi_read_init();
    for (int i = 0; i < 524290; i++) add(i, ME_NOTEON);
    // The count includes the first ME_NONE event, so 524286 additions fit and the last 4 are
    // refused with one message between them.
    EXPECT_EQ(readmidi_event_count(), 524287);
    EXPECT_EQ(readmidi_error_flag, 1);
    EXPECT_EQ(count_messages(MSG_ERROR, "Maxmum number of events is exceeded"), 1);
    readmidi_read_init();
    EXPECT_EQ(readmidi_error_flag, 0);
    EXPECT_EQ(readmidi_event_count(), 1);
}

TEST(StringEvents, IdsTypesAndTheEmptyString) {
    song_test_setup();
    readmidi_read_init();
    MidiEvent ev;
    char lyric[] = "la la", marker[] = "(intro)";
    char *s1 = readmidi_make_string_event(ME_LYRIC, lyric, &ev, 0);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(ev.type, ME_LYRIC);
    // The id is split over two bytes, the low part in a and the high part in b. Ids start at 1
    // because 0 stands for the empty string.
    EXPECT_EQ(ev.a | ev.b << 8, 1);
    readmidi_make_string_event(ME_MARKER, marker, &ev, 1);
    EXPECT_EQ(ev.a | ev.b << 8, 2);
    // Before flattening nothing is readable by id.
    EXPECT_EQ(event2string(1), nullptr);
    readmidi_make_string_table();
    EXPECT_STREQ(event2string(0), "");
    ASSERT_NE(event2string(1), nullptr);
    // A stored text begins with its event type as one byte, and the characters follow.
    EXPECT_EQ(event2string(1)[0], ME_LYRIC);
    EXPECT_STREQ(event2string(1) + 1, "la la");
    EXPECT_EQ(event2string(2)[0], ME_MARKER);
    EXPECT_STREQ(event2string(2) + 1, "(intro)");
    EXPECT_EQ(event2string(3), nullptr);
    EXPECT_EQ(event2string(-1), nullptr);
    // A new song without texts has no array.
    readmidi_read_init();
    readmidi_make_string_table();
    EXPECT_EQ(event2string(1), nullptr);
    EXPECT_STREQ(event2string(0), "");
}

TEST(StringEvents, FullStoreGivesIdZero) {
    song_test_setup();
    readmidi_read_init();
    MidiEvent ev;
    char t[] = "x";
    // Equal texts are not shared, so 32765 copies of the same one fill the store.
    for (int i = 1; i < 32766; i++) ASSERT_NE(readmidi_make_string_event(ME_TEXT, t, &ev, 0), nullptr);
    EXPECT_EQ(ev.a | ev.b << 8, 32765);
    EXPECT_EQ(readmidi_make_string_event(ME_TEXT, t, &ev, 0), nullptr);
    // Id 0 reads as the empty string, so the event can still be looked up, with its type set,
    // although no text was kept.
    EXPECT_EQ(ev.a | ev.b << 8, 0);
    EXPECT_EQ(ev.type, ME_TEXT);
}

TEST(StringEvents, ScreenBitmapBecomesHexDigits) {
    song_test_setup();
    readmidi_read_init();
    uint8 data[64];
    for (int i = 0; i < 64; i++) data[i] = static_cast<uint8>(i * 4 + 2);
    MidiEvent ev;
    // 64 bytes give 128 upper-case digits after the type byte: 2, 6 and 10 become 02060A, and the
    // last, 63 * 4 + 2 = 254, becomes FE.
    char *s = readmidi_make_lcd_event(ME_GSLCD, data, &ev);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(strlen(s + 1), 128u);
    EXPECT_EQ(std::string(s + 1, 6), "02060A");
    EXPECT_EQ(std::string(s + 1 + 126), "FE");
}

TEST(TimeSignatureDump, Cases) {
    struct Case {
        std::vector<MidiEvent> sigs;
        std::vector<std::array<int, 3>> want;  // time, numerator, denominator
        int maxlen;
    };
    // In order: a 4/4 at time 0 is put before a first signature that comes later; the last of two
    // at one time wins; a repeat of the current signature is dropped; the output stops at maxlen;
    // and an ME_TIMESIG on channel 1 is passed over.
    const Case cases[] = {
        {{{480, ME_TIMESIG, 0, 3, 4}}, {{0, 4, 4}, {480, 3, 4}}, 8},
        {{{0, ME_TIMESIG, 0, 3, 4}, {0, ME_TIMESIG, 0, 6, 8}}, {{0, 6, 8}}, 8},
        {{{0, ME_TIMESIG, 0, 3, 4}, {960, ME_TIMESIG, 0, 3, 4}, {1920, ME_TIMESIG, 0, 2, 4}},
         {{0, 3, 4}, {1920, 2, 4}}, 8},
        {{{480, ME_TIMESIG, 0, 3, 4}}, {{0, 4, 4}}, 1},
        {{{0, ME_TIMESIG, 1, 24, 8}, {0, ME_TIMESIG, 0, 5, 4}}, {{0, 5, 4}}, 8},
    };
    for (const Case &c : cases) {
        song_test_setup();
        readmidi_read_init();
        for (MidiEvent e : c.sigs) readmidi_add_event(&e);
        MidiEvent out[8];
        int32 n = dump_current_timesig(out, c.maxlen);
        // A wrong count has to stop the test here, since the loop uses it to index the expected
        // list.
        ASSERT_EQ(n, static_cast<int32>(c.want.size()));
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].time, c.want[i][0]);
            EXPECT_EQ(out[i].a, c.want[i][1]);
            EXPECT_EQ(out[i].b, c.want[i][2]);
        }
    }
    EXPECT_EQ(dump_current_timesig(nullptr, 0), 0);
}

TEST(TextHelpers, FixStringAndKaraokeTitle) {
    const std::pair<const char *, const char *> cases[] = {
        {"(  a  b )", "( a b )"}, {" \t\r\nTitle\tof\n\nsong ", "Title of song"}, {"   ", ""}, {"x", "x"},
    };
    for (auto [in, want] : cases) {
        std::string s = in;
        // The function takes a writable string, hence the copy. Runs of blanks, tabs and line ends
        // shrink to one space, and both ends are trimmed.
        EXPECT_STREQ(fix_string(s.data()), want) << in;
    }
    EXPECT_EQ(fix_string(nullptr), nullptr);
    char a[] = "Song", b[] = "", c[] = "Two";
    // Each call takes the title so far and returns the joined one, and the test frees just the
    // last. A space goes between parts, and the empty part adds neither text nor space.
    char *t = add_karaoke_title(nullptr, a);
    t = add_karaoke_title(t, b);
    t = add_karaoke_title(t, c);
    EXPECT_STREQ(t, "Song Two");
    free(t);
}

TEST(FileInfo, DefaultsAndTitleChoice) {
    char name[] = "records-test.mid";
    // 1 makes the record if there is none; 0 only looks it up and gives null for an unknown name.
    SongFileInfo *p = get_midi_file_info(name, 1);
    EXPECT_EQ(get_midi_file_info(name, 0), p);
    EXPECT_STREQ(p->path, name);
    // -1 marks what is not known yet, as 0 is a valid format.
    EXPECT_EQ(p->smf_format, -1);
    EXPECT_EQ(p->header_end, -1);
    EXPECT_EQ(p->timesig_num, -1);
    EXPECT_EQ(p->total_samples, -1);
    EXPECT_EQ(p->drum_channels, default_drumchannels);
    char other[] = "never-made.mid";
    EXPECT_EQ(get_midi_file_info(other, 0), nullptr);

    EXPECT_EQ(get_midi_title1(p), nullptr);  // unknown format
    p->smf_format = 1;
    char blanks[] = "   ", lyric[] = "Lyric title", open[] = "Opening";
    p->title = blanks;
    p->lyric_title = lyric;
    EXPECT_EQ(get_midi_title1(p), nullptr);  // the first text present decides
    p->title = nullptr;
    EXPECT_STREQ(get_midi_title1(p), "Lyric title");
    p->lyric_title = nullptr;
    p->opening_text = open;
    EXPECT_STREQ(get_midi_title1(p), "Opening");
    p->smf_format = 2;
    EXPECT_EQ(get_midi_title1(p), nullptr);
    // The record can outlive this test, so it must not keep a pointer to a local array.
    p->opening_text = nullptr;
}

TEST(FileInfo, HomeDirectoryNamesFindTheExpandedRecord) {
    const char *old = getenv("HOME");
    // setenv may change or move what old points to, so the text is copied first; afterwards old
    // serves only as a flag.
    std::string saved = old ? old : "";
    setenv("HOME", "/home/larkspin-test", 1);
    char tilde[] = "~/songs/home.mid", full[] = "/home/larkspin-test/songs/home.mid";
    SongFileInfo *p = get_midi_file_info(tilde, 1);
    EXPECT_STREQ(p->path, full);
    EXPECT_EQ(get_midi_file_info(full, 0), p);
    EXPECT_EQ(get_midi_file_info(tilde, 0), p);
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(EventNames, Table) {
    EXPECT_STREQ(event_name(ME_NOTEON), "ME_NOTEON");
    EXPECT_STREQ(event_name(ME_KEYSHIFT), "ME_KEYSHIFT");
    EXPECT_STREQ(event_name(ME_STEP), "ME_STEP");
    EXPECT_STREQ(event_name(66), "Unknown");
    EXPECT_STREQ(event_name(253), "Unknown");
    EXPECT_STREQ(event_name(ME_LAST), "ME_LAST");
    EXPECT_STREQ(event_name(ME_EOT), "ME_EOT");
}

namespace {
// Gives a test its own message capture and temporary directory. write returns a std::string, whose
// data() suits the functions that take a char *.
struct Probes : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    std::string write(const std::string &name, const smf::Bytes &b) {
        return tmp.file(name, std::string(b.begin(), b.end()));
    }
};
}  // namespace

TEST_F(Probes, FormatProbe) {
    smf::Track t;
    t.text(0, 3, "Name").end();
    // These 128 bytes stand in front of the MThd chunk, the first of them zero, and the probe has
    // to skip them to find format 2.
    smf::Bytes mac(128, 1);
    mac[0] = 0;
    smf::append(mac, smf::file(2, 96, {t}));
    struct Case {
        smf::Bytes bytes;
        int want;
    };
    // RCM-PC and M1 files count as format 1; format 3, RIFF and a file of two bytes are refused.
    const Case cases[] = {
        {smf::file(1, 96, {t}), 1},
        {smf::file(0, 96, {t}), 0},
        {mac, 2},
        {{'R', 'C', 'M', '-', 'P', 'C'}, 1},
        {{'M', '1', 'x', 'x'}, 1},
        {smf::file(3, 96, {t}), -1},
        {{'R', 'I', 'F', 'F'}, -1},
        {{'M', 'T'}, -1},
    };
    int k = 0;
    for (const Case &c : cases) {
        std::string p = write("probe" + std::to_string(k++) + ".mid", c.bytes);
        EXPECT_EQ(check_midi_file(p.data()), c.want) << k;
        if (c.want >= 0) {
            EXPECT_EQ(get_midi_file_info(p.data(), 0)->smf_format, c.want);
        }
    }
    // The record answers the second time, even when the file is gone.
    std::string p = write("again.mid", smf::file(1, 96, {t}));
    EXPECT_EQ(check_midi_file(p.data()), 1);
    std::remove(p.c_str());
    EXPECT_EQ(check_midi_file(p.data()), 1);
    // The MThd tag, a 4-byte length and 6 bytes of body end at 14.
    EXPECT_EQ(get_midi_file_info(p.data(), 0)->header_end, 14);
    std::string missing = tmp.path + "/missing.mid";
    EXPECT_EQ(check_midi_file(missing.data()), -1);
}

TEST_F(Probes, ForgettingTheRecordsStartsEverySongAfresh) {
    smf::Track t;
    t.text(0, 3, "Name").end();
    std::string p = write("forgotten.mid", smf::file(1, 96, {t}));
    ASSERT_EQ(check_midi_file(p.data()), 1);
    SongFileInfo *info = get_midi_file_info(p.data(), 0);
    ASSERT_NE(info, nullptr);
    // Heap copies, because the record owns its texts and frees them.
    info->title = safe_strdup("Old title");
    info->lyric_title = safe_strdup("Old lyric");
    info->opening_text = safe_strdup("Old text");
    info->maker_id = 0x41;
    current_file_info = info;
    free_all_midi_file_info();  // the sanitizer build finds a text left behind
    // Left as it was, this pointer would lead to a freed record.
    EXPECT_EQ(current_file_info, nullptr);
    EXPECT_EQ(get_midi_file_info(p.data(), 0), nullptr);
    // Without its record the probe reads the file again: gone, it is no song.
    std::remove(p.c_str());
    EXPECT_EQ(check_midi_file(p.data()), -1);
    SongFileInfo *fresh = get_midi_file_info(p.data(), 1);
    EXPECT_EQ(fresh->title, nullptr);
    EXPECT_EQ(fresh->maker_id, 0);
    EXPECT_EQ(fresh->smf_format, -1);
}

TEST_F(Probes, TitleProbe) {
    smf::Track named, texts, k1, k2;
    named.text(0, 3, " Sequence  name ").on(0, 0, 60, 1).end();
    texts.text(0, 1, "First text").on(0, 0, 60, 1).end();
    k1.text(0, 1, "@KMIDI KARAOKE FILE").end();
    k2.text(0, 1, "@TMy song").text(0, 1, "@Tby me").text(0, 1, "\\la").end();
    smf::Track empty;
    empty.end();
    std::string p1 = write("t1.mid", smf::file(0, 96, {named}));
    std::string p2 = write("t2.mid", smf::file(0, 96, {texts}));
    // The karaoke mark is in the second track and the titles in the third. The two @T texts are
    // joined with a space, and the lyric after them is not taken.
    std::string p3 = write("t3.mid", smf::file(1, 96, {empty, k1, k2}));
    std::string p4 = write("t4.mid", smf::file(2, 96, {named}));
    EXPECT_STREQ(get_midi_title(p1.data()), "Sequence name");
    EXPECT_STREQ(get_midi_title(p2.data()), "First text");
    EXPECT_STREQ(get_midi_title(p3.data()), "My song by me");
    EXPECT_EQ(get_midi_title(p4.data()), nullptr);  // format 2 has no title
    EXPECT_EQ(get_midi_file_info(p4.data(), 0)->smf_format, 2);
}

TEST_F(Probes, SaveAsCopiesTheFileAndReportsFailures) {
    smf::Track t;
    t.on(0, 0, 60, 1).end();
    smf::Bytes b = smf::file(0, 96, {t});
    std::string in = write("in.mid", b);
    std::string out = tmp.path + "/out.mid";
    EXPECT_EQ(midi_file_save_as(in.data(), out.data()), 0);
    std::ifstream f(out, std::ios::binary);
    smf::Bytes got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, b);
    EXPECT_TRUE(capture::has("Save as " + out + "...Done"));
    std::string bad = tmp.path + "/no/such/dir/out.mid";
    // The directory does not exist, so the output cannot be opened; the failure is both returned
    // and reported under the output's path.
    EXPECT_EQ(midi_file_save_as(in.data(), bad.data()), -1);
    EXPECT_TRUE(capture::has(bad + ": "));
}

TEST_F(Probes, OpenMidiFileServesTheInMemoryCopy) {
    smf::Track t;
    t.on(0, 0, 60, 1).end();
    smf::Bytes b = smf::file(0, 96, {t});
    // No file is written at this path, so the bytes can come from the record alone.
    std::string p = tmp.path + "/never-written.mid";
    SongFileInfo *info = get_midi_file_info(p.data(), 1);
    info->cache_data = static_cast<uint8 *>(malloc(b.size()));
    memcpy(info->cache_data, b.data(), b.size());
    info->cache_size = static_cast<int32>(b.size());
    InputFile *tf = open_midi_file(p.data(), 1, 0);
    ASSERT_NE(tf, nullptr);
    char magic[4];
    EXPECT_EQ(tf_read(magic, 1, 4, tf), 4);
    EXPECT_EQ(std::string(magic, 4), "MThd");
    close_file(tf);
}

TEST_F(Probes, DeflatedCopyReadsBackAsTheFile) {
    smf::Track t;
    // 300 equal events of 4 bytes compress well, so the stored copy must come out smaller than the
    // file.
    for (int i = 0; i < 300; i++) t.on(1, 0, 60, 1);
    t.end();
    smf::Bytes b = smf::file(0, 96, {t});
    std::string p = tmp.path + "/cached.mid";
    SongFileInfo *info = get_midi_file_info(p.data(), 1);
    InputFile *src = open_with_mem(reinterpret_cast<char *>(b.data()), static_cast<long>(b.size()), 0);
    url_make_file_data(src->url, info);
    close_file(src);
    ASSERT_EQ(info->cache_deflated, 1);
    ASSERT_NE(info->cache_data, nullptr);
    EXPECT_LT(info->cache_size, static_cast<int32>(b.size()));
    InputFile *tf = open_midi_file(p.data(), 1, 0);
    ASSERT_NE(tf, nullptr);
    // Ten bytes more than the file, so that surplus output would show in the count; they are cut
    // off before the comparison.
    smf::Bytes back(b.size() + 10);
    EXPECT_EQ(tf_read(back.data(), 1, static_cast<int>(back.size()), tf), static_cast<long>(b.size()));
    back.resize(b.size());
    EXPECT_EQ(back, b);
    close_file(tf);
}
