// The song-reading driver: recognising files, the MacBinary prefix, the
// WRD hand-off, and the four real songs read whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "player/wrd/wrd_dispatch.h"
#include "player/wrd/wrd_reader.h"
#include "streams/input_file.h"
#include "tests/player/reading/read_song_bytes.h"

using smf::Bytes;
using smf::Track;

// One note a quarter long at 400000 microseconds, so 0.4 seconds of music from a minimal format 0
// file.
static Bytes small_song(void) {
    Track t;
    t.tempo(0, 400000).on(0, 0, 60, 100).off(96, 0, 60).end();
    return smf::file(0, 96, {t});
}

struct ReadSong : SongTest {};

TEST_F(ReadSong, MacBinaryPrefixReadsLikeTheFile) {
    song_test_setup();
    int32 s1, s2;
    auto plain = read_song_bytes(small_song(), &s1);
    // A MacBinary header is 128 bytes long and starts with a zero byte; the filler after it is
    // arbitrary.
    Bytes prefixed(128, 0x20);
    prefixed[0] = 0;
    smf::append(prefixed, small_song());
    // A fresh setup keeps the first reading from influencing the second, so the two results can be
    // compared event by event.
    song_test_setup();
    auto mac = read_song_bytes(prefixed, &s2);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), mac.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(plain[i].time, mac[i].time);
        EXPECT_EQ(plain[i].type, mac[i].type);
    }
    EXPECT_EQ(s1, s2);
    // The position counts the prefix too: 128 bytes plus the 14 of the MIDI file header.
    EXPECT_EQ(current_file_info->header_end, 142);
    EXPECT_EQ(current_file_info->loaded, 1);
    EXPECT_EQ(current_file_info->total_samples, s2);
    EXPECT_STREQ(current_file_info->opening_text, "");
}

TEST_F(ReadSong, UnreadableFilesFailWithAMessage) {
    struct Case {
        Bytes bytes;
        int type;
        const char *message;
    };
    Bytes rcp = {'R', 'C', 'M', '-', 'P', 'C', '9', '8'};
    Bytes bad_format = smf::header(3, 0, 96);
    // The cases cover a file shorter than any tag, a RIFF file with no MIDI in it, and zeros long
    // enough for a MacBinary prefix but with no MIDI header behind it. The last two are recognised
    // and then fail in their own reader, so they give an error and not a warning.
    const Case cases[] = {
        {{'M', 'T'}, MSG_WARNING, "Not a MIDI file!"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0}, MSG_WARNING, "Not a MIDI file!"},
        {Bytes(200, 0), MSG_WARNING, "Not a MIDI file!"},
        {rcp, MSG_ERROR, "the Recomposer header is cut short"},
        {bad_format, MSG_ERROR, "Unknown MIDI file format 3"},
    };
    for (const Case &c : cases) {
        song_test_setup();
        EXPECT_TRUE(read_song_bytes(c.bytes).empty());
        EXPECT_EQ(count_messages(c.type, c.message), 1) << c.message;
    }
    // Modules are known by their name; one without a module tag is tried as
    // a MIDI file.
    song_test_setup();
    strcpy(current_filename, "song.MOD");
    // Long enough to reach offset 1080, where a module keeps its four-letter tag, but holding only
    // zeros there.
    Bytes mod(2000, 0);
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(mod.data()), static_cast<long>(mod.size()), 0);
    int32 n, sp;
    EXPECT_EQ(read_midi_file(tf, &n, &sp, current_filename), nullptr);
    close_file(tf);
    EXPECT_EQ(count_messages(MSG_WARNING, "Not a MIDI file!"), 1);
}

TEST_F(ReadSong, WithoutTimingTheTracerIsToldNoScript) {
    song_test_setup();
    // Static so that the lambda, which may not capture, can write to it. The -2 would remain if
    // the callback were never called.
    static int told = -2;
    WrdtMode rec = null_wrdt_mode;
    rec.song_loaded = [](int mode) {
        told = mode;
        return 0;
    };
    WrdtMode *saved = wrdt;
    wrdt = &rec;
    readmidi_wrd_mode = 1;
    EXPECT_FALSE(read_song_bytes(small_song()).empty());
    wrdt = saved;
    EXPECT_EQ(told, 0);
    // The mode was set to 1 before reading, so this shows that the driver cleared it and not just
    // that it told the tracer.
    EXPECT_EQ(readmidi_wrd_mode, 0);
}

// The song's length in samples worked out from the file itself: the tempo
// map, the first note-on (where playing starts) and the last channel
// message, with one tick lasting rate x tempo x 0.065536 / division / 65536.
struct SongFacts {
    int32 first_on = -1, last = 0, division = 0;
    std::map<int32, int32> tempo;  // tick -> microseconds per quarter
};

// Reads a variable-length number, 7 bits a byte, with the top bit set on all bytes but the last:
// 0x83 0x60 gives 3 x 128 + 96 = 480. It leaves p just behind the number, and at() throws if the
// data ends early.
static uint32_t vl(const Bytes &d, size_t &p) {
    uint32_t v = 0;
    for (;;) {
        uint8_t c = d.at(p++);
        v = v << 7 | (c & 0x7f);
        if (!(c & 0x80)) return v;
    }
}

static SongFacts facts_of(const Bytes &d) {
    SongFacts f;
    int ntracks = d.at(10) << 8 | d.at(11);
    f.division = d.at(12) << 8 | d.at(13);
    size_t pos = 14;
    for (int t = 0; t < ntracks; t++) {
        size_t len = static_cast<size_t>(d.at(pos + 4)) << 24 | d.at(pos + 5) << 16 | d.at(pos + 6) << 8 | d.at(pos + 7);
        size_t p = pos + 8, end = p + len;
        // Set before the events are walked, so leaving the loop at the end-of-track event still
        // finds the next track.
        pos = end;
        int32 tick = 0;
        uint8_t status = 0;
        while (p < end) {
            tick += static_cast<int32>(vl(d, p));
            uint8_t s = d.at(p);
            if (s == 0xff) {
                uint8_t type = d.at(p + 1);
                p += 2;
                uint32_t l = vl(d, p);
                if (type == 0x51) f.tempo[tick] = d.at(p) << 16 | d.at(p + 1) << 8 | d.at(p + 2);
                p += l;
                if (type == 0x2f) break;
            } else if (s == 0xf0 || s == 0xf7) {
                p++;
                p += vl(d, p);
            } else {
                // A byte below 0x80 here is running status: the previous status holds and the byte
                // is already the first data byte, so p must not move.
                if (s & 0x80) status = d.at(p++);
                int kind = status >> 4;
                // Program change and channel pressure carry one data byte, the other channel
                // messages two.
                int nbytes = (kind == 0xc || kind == 0xd) ? 1 : 2;
                // A note-on with velocity 0 is a note-off and does not start the song. Tracks are
                // read one after the other, so a later track may still bring a lower tick.
                if (kind == 0x9 && d.at(p + 1) != 0 && (f.first_on < 0 || tick < f.first_on)) f.first_on = tick;
                f.last = std::max(f.last, tick);
                p += static_cast<size_t>(nbytes);
            }
        }
    }
    return f;
}

static int64 song_length(const SongFacts &f, int rate) {
    std::map<int32, int32> tempo = f.tempo;
    // A MIDI file plays at 500000 microseconds a quarter until its first tempo event.
    if (!tempo.count(0)) tempo[0] = 500000;
    // Sum of ticks x tick length (in 1/65536 samples) over the tempo
    // segments between the first note and the last event.
    int64 total = 0;
    for (auto it = tempo.begin(); it != tempo.end(); ++it) {
        auto next = std::next(it);
        // Cuts each tempo segment to the part between the first note and the last event; a segment
        // wholly outside gives to <= from and is skipped.
        int64 from = std::max<int64>(it->first, f.first_on);
        int64 to = std::min<int64>(next == tempo.end() ? f.last : next->first, f.last);
        if (to <= from) continue;
        // Truncated to whole 1/65536 samples before it is multiplied, since the result is compared
        // for equality. At 500000 and 480 ticks it is 3010560, and 480 such ticks give 22050
        // samples.
        int64 per_tick = static_cast<int64>(static_cast<double>(rate) * it->second * 0.065536 / f.division);
        total += per_tick * (to - from);
    }
    // Divided once at the end, so that fractions carry over from one tempo to the next.
    return total / 65536;
}

TEST_F(ReadSong, RealSongsReadCleanlyToTheirLength) {
    const char *names[] = {"music000.mid", "music003.mid", "music006.mid", "music008.mid"};
    for (const char *name : names) {
        std::string path = std::string(LARKSPIN_TESTDATA) + "/midi/" + name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        // The extra parentheses keep this from being parsed as a function declaration.
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SongFacts f = facts_of(bytes);
        // song_length divides by the division and starts at the first note, so both must be known
        // before it is called.
        ASSERT_GT(f.division, 0);
        ASSERT_GE(f.first_on, 0);
        song_test_setup(44100);
        int32 samples;
        auto ev = read_song_bytes(bytes, &samples);
        ASSERT_FALSE(ev.empty()) << name;
        EXPECT_EQ(count_problems(), 0) << name << ": " << capture::errors_and_warnings();
        for (const capture::Message &m : capture::messages())
            if (m.type != MSG_INFO && m.type != MSG_TEXT) ADD_FAILURE() << name << ": " << m.text;
        EXPECT_EQ(ev.back().type, ME_EOT) << name;
        int64 want = song_length(f, 44100);
        EXPECT_EQ(ev.back().time, want) << name;
        EXPECT_EQ(samples, want) << name;
        EXPECT_GT(want, 10 * 60 * 44100) << name;  // the songs last 10 minutes and more
        for (size_t i = 1; i < ev.size(); i++) ASSERT_LE(ev[i - 1].time, ev[i].time) << name;
        EXPECT_EQ(current_file_info->smf_format, 1);
    }
}
