// The library's SMF reader on byte fixtures: track merging, timing,
// controller conversion and every rule for bad data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "lib_test_host.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_midi_reader.h"

namespace {
// Feeds hand-built MIDI files to the song reader and checks the events, the length in samples and
// the messages that come back. For a table case, read_bytes copies the engine's array into a
// Result and the case's own check looks at that copy; further tests read a real file, merge many
// tracks and reach the array's size limit. Messages, banks and the memory-failed flag are global,
// so the capture host and a reset engine come before a read and are undone after it.
struct Result {
    std::vector<MidiEvent> events;  // empty when the read failed
    int32_t samples = -1;
};

Result read_bytes(const std::string &file) {
    int32_t count = 0, samples = 0;
    // The caller must free this array; copying it first lets a check stop at a failed assertion
    // without leaking it.
    MidiEvent *ev = read_song(file, &count, &samples);
    Result r;
    if (ev) {
        r.events.assign(ev, ev + count);
        r.samples = samples;
        free(ev);
    }
    return r;
}

std::vector<MidiEvent> of_type(const Result &r, uint8_t type) {
    std::vector<MidiEvent> out;
    for (const MidiEvent &e : r.events)
        if (e.type == type) out.push_back(e);
    return out;
}

const std::string note_60 = bytes({0, 0x90, 60, 100, 0x60, 0x80, 60, 0});

struct ReaderCase {
    const char *name;
    std::string file;
    std::function<void(const Result &)> check;
};

// The message shows which rule refused the file; without it a case could pass because of some
// other error.
void failed(const Result &r, const char *message) {
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(has_message(message)) << "missing message: " << message;
}

// 100,000 empty system exclusive messages, then one note. A reader that called itself to get past
// a skipped message would nest that deep.
std::string long_sysex_chain() {
    std::string t;
    for (int i = 0; i < 100000; i++) t += bytes({0, 0xF0, 0});
    return t + note_60;
}

// The cut and patched files rely on the layout: 14 bytes of header, 8 of track header, events from
// offset 22. Cutting at 26 keeps the first note-on whole and ends the data where a delta time
// should follow. Two cases claim more data than they hold: 0x83 0xFF 0x7F is a length of 65,535
// and 0xFF 0xFF 0xFF 0x7F is 268,435,455.
const ReaderCase reader_cases[] = {
    {"Format0Claiming3TracksReadsOne", smf(0, 3, 96, {note_60}),
     [](const Result &r) {
         ASSERT_EQ(r.events.size(), 4u);  // head, note on, note off, end
         EXPECT_EQ(r.events[1].type, LME_NOTEON);
         EXPECT_EQ(r.events[2].type, LME_NOTEOFF);
         EXPECT_EQ(r.events.back().type, LME_EOT);
     }},
    {"EqualTicksLaterTrackFirst",
     smf(1, 2, 96, {bytes({0, 0x90, 60, 100, 0x60, 0x80, 60, 0}), bytes({0, 0x91, 64, 100, 0x60, 0x81, 64, 0})}),
     [](const Result &r) {
         auto on = of_type(r, LME_NOTEON);
         ASSERT_EQ(on.size(), 2u);
         EXPECT_EQ(on[0].a, 64);
         EXPECT_EQ(on[0].channel, 1);
         EXPECT_EQ(on[1].a, 60);
     }},
    {"LeadingRestDropped", smf(0, 1, 96, {bytes({0x83, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0})}),
     [](const Result &r) {
         // The delta 0x83 0x00 is 3 * 128 = 384 ticks, two seconds here, and is taken off the
         // times that follow.
         auto on = of_type(r, LME_NOTEON);
         ASSERT_EQ(on.size(), 1u);
         EXPECT_EQ(on[0].time, 0);
         // 96 ticks at 120 bpm, 96 per quarter: half a second.
         EXPECT_EQ(of_type(r, LME_NOTEOFF)[0].time, 22050);
     }},
    {"Controller32ZeroSelectsBankZero",
     smf(0, 1, 96, {bytes({0, 0xB0, 0, 1, 0, 0xB0, 32, 0, 0, 0xB0, 32, 5}) + note_60}),
     [](const Result &r) {
         // Controller 0 with 1 and controller 32 with 0 each give a bank event. Controller 32 with
         // 5 is just reported, as 0x2005: 0x20 is the controller, 05 the value.
         auto banks = of_type(r, LME_TONE_BANK);
         ASSERT_EQ(banks.size(), 2u);
         EXPECT_EQ(banks[0].a, 1);
         EXPECT_EQ(banks[1].a, 0);
         EXPECT_TRUE(has_message("(Strange: tone bank change 0x2005)"));
     }},
    {"RpnPitchSensitivity",
     smf(0, 1, 96,
         {bytes({0, 0xB0, 101, 0, 0, 0xB0, 100, 0, 0, 0xB0, 6, 12,       // RPN 0,0 = 12
                 0, 0xB0, 101, 127, 0, 0xB0, 100, 127, 0, 0xB0, 6, 40,   // RPN 127,127 gives 2
                 0, 0xB0, 99, 1, 0, 0xB0, 98, 2, 0, 0xB0, 6, 30,         // NRPN: nothing
                 0, 0xB0, 101, 0, 0, 0xB0, 100, 5, 0, 0xB0, 6, 7}) +     // another RPN: nothing
          note_60}),
     [](const Result &r) {
         // Controllers 101 and 100 pick a registered parameter, 99 and 98 a non-registered one,
         // and controller 6 sets the one picked last. Of the four values, 12 arrives unchanged, 40
         // becomes 2 because 127,127 is the null parameter, and 30 and 7 leave just a message.
         auto sens = of_type(r, LME_PITCH_SENS);
         ASSERT_EQ(sens.size(), 2u);
         EXPECT_EQ(sens[0].a, 12);
         EXPECT_EQ(sens[1].a, 2);
         EXPECT_TRUE(has_message("(Data entry (MSB) for NRPN 01,02: 30)"));
         EXPECT_TRUE(has_message("(Data entry (MSB) for RPN 00,05: 7)"));
     }},
    {"RunningStatus", smf(0, 1, 96, {bytes({0, 0x92, 60, 100, 0, 64, 101, 0x60, 0x82, 60, 0, 0, 64, 0})}),
     [](const Result &r) {
         // The bytes 64, 101 follow a delta time without a status byte, so 0x92 still holds: a
         // second note-on for channel 2.
         auto on = of_type(r, LME_NOTEON);
         ASSERT_EQ(on.size(), 2u);
         EXPECT_EQ(on[1].a, 64);
         EXPECT_EQ(on[1].b, 101);
         EXPECT_EQ(on[1].channel, 2);
         EXPECT_EQ(of_type(r, LME_NOTEOFF).size(), 2u);
     }},
    {"TempoTiming",
     // 250000 us a quarter after the first note: 96 ticks are a quarter second.
     smf(0, 1, 96, {bytes({0, 0x90, 60, 100, 0, 0xFF, 0x51, 3, 0x03, 0xD0, 0x90, 0x60, 0x80, 60, 0})}),
     [](const Result &r) {
         // The tempo is used up in working out the times: 0x03D090 is 250,000 us, so 96 ticks take
         // 0.25 * 44100 = 11025 samples.
         EXPECT_TRUE(of_type(r, LME_TEMPO).empty());
         EXPECT_EQ(of_type(r, LME_NOTEOFF)[0].time, 11025);
         EXPECT_EQ(r.samples, 11025);
     }},
    {"SmpteTwentyFiveFramesFortyTicks",
     // 25 x 40 = 1000 ticks a quarter at the default tempo: 1000 ticks are half a second.
     smf(0, 1, 0xE728, {bytes({0, 0x90, 60, 100, 0x87, 0x68, 0x80, 60, 0})}),
     [](const Result &r) {
         ASSERT_FALSE(r.events.empty());
         // 22.04999 samples a tick, truncated to 16.16 fixed point.
         EXPECT_EQ(of_type(r, LME_NOTEOFF)[0].time, 22049);
         // A negative high byte gives frames a second: 0xE7 is -25, and the low byte 0x28 is 40
         // ticks a frame.
         EXPECT_TRUE(has_message("Divisions: 1000"));
     }},
    {"TruncatedDataIsAnError", smf(0, 1, 96, {note_60}).substr(0, 26),
     [](const Result &r) { failed(r, "read_midi_event"); }},
    {"VarlenOfFiveBytesRefused", smf(0, 1, 96, {bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}) + note_60}),
     [](const Result &r) { failed(r, "longer than 4 bytes"); }},
    {"TempoMetaReadsItsOwnLength",
     // A five-byte tempo: the two extra bytes are not read as events.
     smf(0, 1, 96, {bytes({0, 0x90, 60, 100, 0, 0xFF, 0x51, 5, 0x03, 0xD0, 0x90, 0x90, 64, 0x60, 0x80, 60, 0})}),
     [](const Result &r) {
         // If the last two tempo bytes stayed in the stream, 0x90 and 64 would be read as a delta
         // time of (16 << 7) + 64 = 2112 ticks, with the bytes after them out of step.
         ASSERT_FALSE(r.events.empty());
         EXPECT_EQ(of_type(r, LME_NOTEON).size(), 1u);
         EXPECT_EQ(of_type(r, LME_NOTEOFF)[0].time, 11025);
     }},
    {"ShortTempoMetaIgnored",
     smf(0, 1, 96, {bytes({0, 0x90, 60, 100, 0, 0xFF, 0x51, 2, 0x03, 0xD0, 0x60, 0x80, 60, 0})}),
     [](const Result &r) {
         ASSERT_FALSE(r.events.empty());
         // The default 500,000 us a quarter still holds, so the 96 ticks last half a second.
         EXPECT_EQ(of_type(r, LME_NOTEOFF)[0].time, 22050);
         EXPECT_TRUE(has_message("(Meta event type 0x51, length 2)"));
     }},
    {"DivisionZeroRefused", smf(0, 1, 0, {note_60}), [](const Result &r) { failed(r, "division 0"); }},
    {"SmpteWithoutTicksRefused", smf(0, 1, 0xE700, {note_60}), [](const Result &r) { failed(r, "division 0"); }},
    {"SkipStopsAtShortRead", smf(0, 1, 96, {bytes({0, 0xF0, 0x83, 0xFF, 0x7F, 1, 2, 3})}),
     [](const Result &r) { failed(r, "skip"); }},
    {"HugeTextIsBounded", smf(0, 1, 96, {bytes({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'})}),
     [](const Result &r) { failed(r, "read_midi_event"); }},
    {"TextShownWithDots", smf(0, 1, 96, {bytes({0, 0xFF, 0x03, 4, 'a', 0x01, 0xC0, 'z'}) + note_60}),
     [](const Result &r) {
         ASSERT_FALSE(r.events.empty());
         EXPECT_TRUE(has_message("Track name: a..z"));
     }},
    {"ManyEventsIterate", smf(0, 1, 96, {long_sysex_chain()}),
     [](const Result &r) { EXPECT_EQ(of_type(r, LME_NOTEON).size(), 1u); }},
    {"NotAMidiFile", std::string("RIFF\0\0\0\6abcdef", 14), [](const Result &r) { failed(r, "Not a MIDI file!"); }},
    {"TruncatedHeader", std::string("MThd\0\0\0\6\0\0", 10), [](const Result &r) { failed(r, "Not a MIDI file!"); }},
    {"UnknownFormat", smf(3, 1, 96, {note_60}), [](const Result &r) { failed(r, "Unknown MIDI file format 3"); }},
    {"MissingTrack", smf(1, 2, 96, {note_60}), [](const Result &r) { failed(r, "Can't read track header."); }},
    {"CorruptTrackTag", smf(0, 1, 96, {note_60}).replace(14, 4, "XTrk"),
     [](const Result &r) { failed(r, "Corrupt MIDI file."); }},
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class ReaderTable : public testing::TestWithParam<ReaderCase> {
  protected:
    void SetUp() override {
        install_capture_host();
        reset_engine_state();
        // Must follow the reset, which clears the banks; the bank-change case needs bank 1 to
        // exist.
        tonebank[1] = new_tone_bank();
    }
    void TearDown() override {
        reset_engine_state();
        restore_records();
    }
};

// After the case's own check come two rules for any accepted song: it ends with the end marker and
// its times don't go down. A refused file has no last event to look at.
TEST_P(ReaderTable, Reads) {
    Result r = read_bytes(GetParam().file);
    GetParam().check(r);
    if (!r.events.empty()) {
        EXPECT_EQ(r.events.back().type, LME_EOT);
        for (size_t i = 1; i < r.events.size(); i++) EXPECT_LE(r.events[i - 1].time, r.events[i].time);
    }
}

INSTANTIATE_TEST_SUITE_P(Smf, ReaderTable, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<ReaderCase> &i) { return std::string(i.param.name); });

TEST(MidiReaderMmio, ReadsThroughTheMediaFileService) {
    install_capture_host();
    reset_engine_state();
    std::string path = testing::TempDir() + "lib_reader_" + std::to_string(getpid()) + ".mid";
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before mmioOpen reads it.
    std::ofstream(path, std::ios::binary) << smf(0, 1, 96, {note_60});
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MIDI;
    HMMIO h = mmioOpen(path.c_str(), &info, MMIO_READ | MMIO_DENYWRITE);
    ASSERT_NE(h, 0u);
    int32_t count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(h, &count, &samples);
    mmioClose(h, 0);
    unlink(path.c_str());
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(samples, 22050);
    EXPECT_TRUE(has_message("Get Header Error: 0"));
    // The note marked its instrument to be loaded.
    EXPECT_EQ(tonebank[0]->tone[0].instrument, MAGIC_LOAD_INSTRUMENT);
    free(ev);
    reset_engine_state();
    restore_records();
}
}  // namespace

namespace {
// Tracks merged into one list: by time, and at one time the later track's
// events first, each track's own events in the order read.
struct Tagged {
    int32_t tick, track, index;
};

// Track t's events are note-ons on channel t % 16 whose note and velocity
// carry the track and the event's index, at ticks from a fixed sequence
// with repeats, so that equal times across tracks are common.
std::string tagged_track(int track, int events, std::vector<Tagged> *read) {
    std::string t;
    int32_t tick = 0;
    for (int i = 0; i < events; i++) {
        // Track 0 gets the deltas 0, 10, 20, 0, 0, so ticks 0, 10, 30, 30, 30. No delta exceeds
        // 20, which fits one byte.
        const int delta = (track * 7 + i * 3) % 4 == 0 ? 0 : (track + i) % 3 * 10;
        tick += delta;
        // MIDI data bytes end at 127, so track and i + 1 must stay below 128. A velocity of 0
        // would turn the note-on into a note-off, hence the + 1.
        t += bytes({delta, 0x90 | (track % 16), track, i + 1});
        read->push_back({tick, track, i});
    }
    return t;
}

class MidiReaderMerge : public testing::Test {
  protected:
    void SetUp() override {
        install_capture_host();
        reset_engine_state();
    }
    void TearDown() override {
        reset_engine_state();
        restore_records();
    }
};

TEST_F(MidiReaderMerge, TracksMergeStablyByTimeLaterTrackFirst) {
    std::vector<Tagged> read;
    std::vector<std::string> tracks;
    for (int t = 0; t < 40; t++) tracks.push_back(tagged_track(t, 25, &read));
    std::vector<Tagged> expected = read;
    // The list already has each track's events in file order; the stable sort keeps that, and ties
    // are settled just between tracks.
    std::stable_sort(expected.begin(), expected.end(), [](const Tagged &a, const Tagged &b) {
        return a.tick < b.tick || (a.tick == b.tick && a.track > b.track);
    });
    Result r = read_bytes(smf(1, 40, 96, tracks));
    ASSERT_EQ(r.events.size(), expected.size() + 2);  // the head and the end
    for (size_t i = 0; i < expected.size(); i++) {
        const MidiEvent &e = r.events[i + 1];
        ASSERT_EQ(e.type, LME_NOTEON);
        EXPECT_EQ(e.a, expected[i].track) << "at " << i;
        EXPECT_EQ(e.b, expected[i].index + 1) << "at " << i;
    }
}

TEST_F(MidiReaderMerge, FormatTwoTracksFollowOneAnother) {
    // Each track starts where the last ended, also at that very tick.
    std::vector<Tagged> read;
    // Calls in a braced list run from left to right, so read gets tracks 0, 1 and 2 in the order
    // expected below.
    Result r = read_bytes(smf(2, 3, 96, {tagged_track(0, 5, &read), tagged_track(1, 5, &read), tagged_track(2, 5, &read)}));
    ASSERT_EQ(r.events.size(), 17u);
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(r.events[i + 1].a, read[i].track) << "at " << i;
        EXPECT_EQ(r.events[i + 1].b, read[i].index + 1) << "at " << i;
    }
}

TEST_F(MidiReaderMerge, SixtyFiveThousandTracksMergeInAMomentNotInSeconds) {
    // 0x83 0x60 is 3 * 128 + 96 = 480 ticks, a quarter note at division 480.
    const std::string track = bytes({0, 0xC0, 0, 0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0});
    const std::vector<std::string> tracks(65535, track);
    const auto t0 = std::chrono::steady_clock::now();
    Result r = read_bytes(smf(1, 65535, 480, tracks));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The program changes repeat the channel's program and are dropped.
    ASSERT_EQ(r.events.size() - 2, 2u * 65535);
    EXPECT_LT(seconds, 5.0);  // merged one track at a time it took ten
    // Index 0 is the head and 1 to 65,535 are the note-ons at time 0, so the note-offs start at
    // 65,536.
    EXPECT_EQ(r.events[65535].type, LME_NOTEON);
    EXPECT_EQ(r.events[65536].type, LME_NOTEOFF);
}

// The event array holds 2 MiB: the list of the head and 262,142 events and
// the end marker.  One event more is refused as soon as it is read.
TEST_F(MidiReaderMerge, TheArraysLimitIsKeptWhileReading) {
    auto notes = [](int n) {
        std::string t = bytes({0, 0x90, 60, 100});
        for (int i = 1; i < n; i++) t += bytes({0, 60, 100});
        return t;
    };
    Result fits = read_bytes(smf(0, 1, 96, {notes(262142)}));
    // 262,142 notes, the head and the end make 262,144 events of 8 bytes, exactly 2 MiB; one note
    // more needs 2,097,160.
    EXPECT_EQ(fits.events.size() * sizeof(MidiEvent), 2097152u);
    Result over = read_bytes(smf(0, 1, 96, {notes(262143)}));
    failed(over, "Strange, I feel like allocating 2097160 bytes");
    EXPECT_TRUE(lib_memory_failed);
    lib_memory_failed = false;

    // A song of three million note-offs (9 MB, running status from the
    // start) stops being read there.
    struct Endless {
        std::string head;
        int64_t served = 0, total;
    } song{smf(0, 1, 96, {""}).substr(0, 22), 0, 22 + 3 * int64_t{3000000}};
    // Makes up the file as it is asked for, 22 bytes from head and then delta 0, note 60, velocity
    // 100 over and over. A return below n marks the end of the data.
    MidiSource src{&song, [](void *c, char *buf, int32_t n) {
                       auto *s = static_cast<Endless *>(c);
                       int32_t k = 0;
                       for (; k < n && s->served < s->total; k++, s->served++)
                           buf[k] = s->served < 22 ? s->head[static_cast<size_t>(s->served)]
                                                   : "\x00\x3c\x64"[(s->served - 22) % 3];
                       return k;
                   }};
    song.head[18] = song.head[19] = song.head[20] = song.head[21] = '\xFF';  // the track claims 4 GB
    int32_t count = 0, samples = 0;
    MidiEvent *ev = read_midi_source(src, &count, &samples);
    EXPECT_EQ(ev, nullptr);
    // About 786,000 of 9,000,022 bytes: three an event up to the limit, and 100 to spare. Reading
    // to the end before refusing would fail here.
    EXPECT_LT(song.served, 22 + 3 * 262144 + 100);
    lib_memory_failed = false;
}
}  // namespace
