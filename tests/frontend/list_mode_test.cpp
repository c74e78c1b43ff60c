// The instrument-usage list device: its report for songs built in the test
// (through the engine's song loop, which hands the device every event) and
// a golden report for a real song whose counts the test also takes from
// the file's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "frontend/list_mode.h"
#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "run_program.h"
#include "streams/url.h"
#include "streams/url_file.h"

namespace {

// A stub control interface stores the text the device prints in the global lines, which the tests
// then compare whole. The fixture builds a song as a vector of events, and play() ends it and runs
// it through the engine's song loop between the start request, which clears the counts, and the
// end request, which prints the report. The real song is checked twice: against a fixed report and
// against counts made by a small independent parser of the file. Since the engine's state is
// global, each fixture test has to begin with SetUp.
std::vector<std::string> lines;
int list_read(int32 *) { return CMD_NONE; }
// Keeps text messages whatever their verbosity level, which is the unnamed argument, and drops the
// other types. vsnprintf cuts a message at 511 characters, so a longer line would reach the
// comparison shortened.
int list_cmsg(int type, int, const char *fmt, ...) {
    if (type != MSG_TEXT) return 0;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    lines.push_back(buf);
    return 0;
}
void list_event(ControlEvent *) {}
int list_open(int, int) { return 0; }
void list_close() {}
ControlMode list_ctl = {"list test", 'q', 0, 0, 1, 0, list_open, list_close, nullptr, list_read, list_cmsg, list_event};

struct ListMode : ::testing::Test {
    std::vector<MidiEvent> ev;
    void SetUp() override {
        lines.clear();
        ctl = &list_ctl;
        play_mode = &list_play_mode;
        current_file_info = get_midi_file_info(const_cast<char *>("made.mid"), 1);
        // Bits count from 0, so this makes channel index 9 the only drum channel, the one the
        // tests use for drum notes.
        default_drumchannels = drumchannels = 1u << 9;
        default_drumchannel_mask = drumchannel_mask = 0;
        midi_time_ratio = 1.0;
        midi_restart_time = 0;
        intr = 0;
    }
    // Events are not sorted here: they reach the song loop in the order of the calls. Each value
    // is narrowed to a byte, so a negative number cannot be passed this way.
    void add(int32 t, int type, int ch, int a, int b = 0) {
        ev.push_back(MidiEvent{t, static_cast<uint8>(type), static_cast<uint8>(ch), static_cast<uint8>(a),
                               static_cast<uint8>(b)});
    }
    void on(int32 t, int ch, int note, int vel = 100) { add(t, ME_NOTEON, ch, note, vel); }
    // The song as the engine plays it on this device; the loop's result.
    int play(int32 end) {
        // The end event stays in ev, so a test that plays twice must clear ev first, or the second
        // song would begin with the events of the first.
        add(end, ME_EOT, 0, 0);
        list_play_mode.acntl(OUT_REQ_PLAY_START, nullptr);
        int rc = play_midi(ev.data(), end);
        list_play_mode.acntl(OUT_REQ_PLAY_END, nullptr);
        return rc;
    }
};

using Lines = std::vector<std::string>;

TEST_F(ListMode, ASongWithoutNotesGivesOnlyTheHeading) {
    add(0, ME_PROGRAM, 0, 5);
    on(10, 0, 60, 0);  // velocity 0 is a note-off
    EXPECT_EQ(play(32000), CMD_SONG_END);
    EXPECT_EQ(lines, Lines{"==== made.mid ===="});
}

TEST_F(ListMode, CountsNoteOnsPerProgramAndDrumNoteInBankOrder) {
    add(0, ME_PROGRAM, 0, 5);
    add(0, ME_TONE_BANK_MSB, 1, 2);
    add(0, ME_PROGRAM, 1, 7);
    on(0, 1, 60);  // bank 2 is heard first, but is listed after bank 0
    // Ten different keys fall in one row, because melodic notes are grouped by bank and program,
    // while drum notes are grouped by set and key. The first is at 48000 samples, 1.5 seconds at
    // 32000 a second, shown as 0:02.
    for (int i = 0; i < 10; i++) on(48000 + i * 100, 0, 60 + i);
    on(48500, 0, 61, 0);  // not counted
    for (int i = 0; i < 3; i++) on(16000 + i * 32000, 9, 36);
    // This change is stamped 70000 but is added after the hit at 80000. The expected three hits
    // for set 0 therefore rest on list order; sorted by time, the last hit would count for set 16.
    add(70000, ME_PROGRAM, 9, 16);
    on(3600 * 32000, 9, 38);
    EXPECT_EQ(play(3600 * 32000 + 10), CMD_SONG_END);
    EXPECT_EQ(lines, (Lines{
                         "==== made.mid ====",
                         "Tonebank 0 5 (start at 0:02, 10 times note on)",
                         "Tonebank 2 7 (start at 0:00, 1 times note on)",
                         "Drumset 0 36 (start at 0:01, 3 times note on)",
                         "Drumset 16 38 (start at 60:00, 1 times note on)",
                     }));
}

TEST_F(ListMode, AResetEventReturnsChannelsToBankAndProgramZeroAndKeepsTheCounts) {
    // The same channel plays the same key before and after the reset, so two melodic rows can only
    // come from the change of bank and program: 3 and 9 before, 0 and 0 after.
    add(0, ME_TONE_BANK_MSB, 0, 3);
    add(0, ME_PROGRAM, 0, 9);
    on(0, 0, 60);
    add(100, ME_RESET, 0, DEFAULT_SYSTEM_MODE);
    on(200, 0, 60);
    on(300, 9, 40);  // the drum channel is still a drum channel
    play(400);
    EXPECT_EQ(lines, (Lines{
                         "==== made.mid ====",
                         "Tonebank 0 0 (start at 0:00, 1 times note on)",
                         "Tonebank 3 9 (start at 0:00, 1 times note on)",
                         "Drumset 0 40 (start at 0:00, 1 times note on)",
                     }));
}

TEST_F(ListMode, AProgramOutsideTheTablesTouchesNoCell) {
    // The device is called directly and the channels are set by hand, because add() could not
    // carry -1 or -5 in its byte arguments. Both notes must be answered with 0 and leave no row.
    list_play_mode.acntl(OUT_REQ_PLAY_START, nullptr);
    channel[0].program = -1;  // a channel playing the default instrument
    channel[1].bank = -5;
    MidiEvent a{0, ME_NOTEON, 0, 60, 100}, b{0, ME_NOTEON, 1, 60, 100};
    EXPECT_EQ(list_play_mode.acntl(OUT_REQ_MIDI, &a), 0);
    EXPECT_EQ(list_play_mode.acntl(OUT_REQ_MIDI, &b), 0);
    list_play_mode.acntl(OUT_REQ_PLAY_END, nullptr);
    EXPECT_EQ(lines, Lines{"==== made.mid ===="});
}

TEST_F(ListMode, StartClearsTheTablesAndTheDeviceAnswersItsRequests) {
    on(0, 0, 60);
    play(10);
    // Both have to be emptied: lines so that it holds the second report alone, ev so that the
    // first song's note is not played again.
    lines.clear();
    ev.clear();
    play(10);
    EXPECT_EQ(lines, Lines{"==== made.mid ===="}) << "the last song's counts are gone";
    EXPECT_EQ(list_play_mode.acntl(OUT_REQ_DISCARD, nullptr), 0);
    EXPECT_EQ(list_play_mode.acntl(OUT_REQ_FLUSH, nullptr), -1);
    MidiEvent end{0, ME_EOT, 0, 0, 0};
    // The end event makes the device answer with the code that play() returns for a finished song;
    // the notes in the test above are answered with 0.
    EXPECT_EQ(list_play_mode.acntl(OUT_REQ_MIDI, &end), CMD_SONG_END);
    // play() does not open the device, so the descriptor is still -1 here. It is 0 only between
    // open_output and close_output.
    EXPECT_EQ(list_play_mode.fd, -1);
    EXPECT_EQ(list_play_mode.open_output(), 0);
    EXPECT_EQ(list_play_mode.fd, 0);
    list_play_mode.close_output();
    EXPECT_EQ(list_play_mode.fd, -1);
    EXPECT_EQ(list_play_mode.flag, MODE_MIDI);
    EXPECT_EQ(list_play_mode.output_data, nullptr);
}

TEST(ListTime, RoundsToTheNearestSecond) {
    play_mode = &list_play_mode;
    // A second is 32000 samples and halves round up: 15999 gives 0:00 and 16000 gives 0:01. The
    // 59.5 second case must carry into the minute as 1:00, and an hour stays in minutes as 60:00.
    struct Case {
        int32 samples;
        const char *want;
    } cases[] = {{0, "0:00"}, {15999, "0:00"}, {16000, "0:01"}, {48000, "0:02"}, {32000 * 59 + 16000, "1:00"},
                 {32000 * 3600, "60:00"}};
    for (auto &c : cases) EXPECT_STREQ(list_time_str(c.samples), c.want) << c.samples;
}

// --- A real song -------------------------------------------------------------

const std::string song = std::string(LARKSPIN_TESTDATA) + "/midi/music003.mid";

// Uses song when it is initialised, so it must stay below it in this file. The tests also rely on
// the heading being element 0 and a row being element 1.
const Lines golden = {
    "==== " + song + " ====",
    "Tonebank 0 39 (start at 0:08, 2810 times note on)",
    "Tonebank 0 45 (start at 0:24, 1620 times note on)",
    "Tonebank 0 53 (start at 0:16, 2540 times note on)",
    "Tonebank 0 66 (start at 0:56, 390 times note on)",
    "Tonebank 0 88 (start at 0:24, 1930 times note on)",
    "Tonebank 0 100 (start at 0:48, 750 times note on)",
    "Tonebank 0 107 (start at 0:48, 600 times note on)",
    "Drumset 0 36 (start at 0:02, 720 times note on)",
    "Drumset 0 37 (start at 0:48, 200 times note on)",
    "Drumset 0 38 (start at 0:00, 360 times note on)",
    "Drumset 0 40 (start at 0:02, 2820 times note on)",
    "Drumset 0 42 (start at 0:10, 90 times note on)",
};

// Note-on counts straight from the file: "T bank prog" or "D set note".
std::map<std::string, int> counts_from_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened leaves d empty, the loops below do nothing and the result is an
    // empty map, which the caller refuses.
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    struct Msg {
        uint64_t tick;
        size_t order;
        uint8_t status, a, b;
    };
    std::vector<Msg> msgs;
    // Skips the header chunk: 8 bytes of tag and length and 6 of data.
    size_t p = 14;
    auto be32 = [&](size_t at) { return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | d[at + 2] << 8 | d[at + 3]; };
    // Reads a variable-length number, seven bits a byte with the high bit meaning that more
    // follow, and moves the caller's position past it. The bytes 0x81 0x48 give 1 * 128 + 72 =
    // 200.
    auto vlq = [&](size_t &at) {
        uint32_t v = 0;
        while (at < d.size()) {
            uint8_t c = d[at++];
            v = v << 7 | (c & 0x7F);
            if (!(c & 0x80)) break;
        }
        return v;
    };
    while (p + 8 <= d.size()) {
        size_t end = p + 8 + be32(p + 4);
        bool track = memcmp(&d[p], "MTrk", 4) == 0;
        size_t q = p + 8;
        // Moved on before the track test, so that a chunk of another kind is skipped by its length
        // instead of being read for ever.
        p = end;
        if (!track) continue;
        uint64_t tick = 0;
        uint8_t running = 0;
        while (q < end) {
            tick += vlq(q);
            uint8_t s = d[q];
            // A byte without the high bit is already data: the last channel status applies again
            // and q must stay on that byte.
            if (s & 0x80) q++;
            else s = running;
            if (s == 0xFF) {
                q++;
                // The right side is evaluated first, so the length is added to q after vlq has
                // moved it past the length bytes.
                q += vlq(q);
                continue;
            }
            if (s == 0xF0 || s == 0xF7) {
                q += vlq(q);
                continue;
            }
            running = s;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two. A wrong size here would put the rest of the track out of step.
            int n = (s & 0xE0) == 0xC0 ? 1 : 2;
            uint8_t a = d[q], b = n == 2 ? d[q + 1] : 0;
            q += n;
            msgs.push_back({tick, msgs.size(), s, a, b});
        }
    }
    // Tracks were read one after another and must be merged by time. The stable sort keeps file
    // order within a tick, so a program change written just before a note still applies to it.
    std::stable_sort(msgs.begin(), msgs.end(), [](const Msg &x, const Msg &y) { return x.tick < y.tick; });
    int program[16] = {}, bank[16] = {};
    std::map<std::string, int> out;
    for (auto &m : msgs) {
        int ch = m.status & 15, kind = m.status & 0xF0;
        if (kind == 0xC0) program[ch] = m.a;
        if (kind == 0xB0 && m.a == 0) bank[ch] = m.b;
        if (kind == 0x90 && m.b) {
            // Drum keys use the program as the set number and leave the bank out, matching the
            // report's Drumset rows.
            std::string key = ch == 9 ? "D " + std::to_string(program[ch]) + " " + std::to_string(m.a)
                                      : "T " + std::to_string(bank[ch]) + " " + std::to_string(program[ch]);
            out[key]++;
        }
    }
    return out;
}

std::map<std::string, int> counts_from_report(const Lines &report) {
    std::map<std::string, int> out;
    for (auto &l : report) {
        char kind[16];
        int x, y, n;
        // The skipped start time is not counted in sscanf's result, so a full row gives 4. The
        // heading lacks this pattern and is passed over.
        if (sscanf(l.c_str(), "%15s %d %d (start at %*[^,], %d times", kind, &x, &y, &n) == 4)
            out[std::string(kind[0] == 'T' ? "T " : "D ") + std::to_string(x) + " " + std::to_string(y)] = n;
    }
    return out;
}

TEST_F(ListMode, RealSongGivesTheGoldenReportWithTheFilesOwnCounts) {
    url_add_module(&URL_module_file);
    // play_midi_file is given a writable, null-terminated copy, since song is constant.
    std::vector<char> name(song.begin(), song.end());
    name.push_back('\0');
    play_midi_file(name.data());
    // The song's own texts (track names) come before the report.
    auto head = std::find(lines.begin(), lines.end(), golden[0]);
    // If the heading was never printed, head is the end and everything is erased, so the
    // comparison below fails on an empty report.
    lines.erase(lines.begin(), head);
    EXPECT_EQ(lines, golden);
    auto from_file = counts_from_file(song);
    ASSERT_FALSE(from_file.empty());
    EXPECT_EQ(counts_from_report(lines), from_file);
}

TEST(ListProgram, TheListDeviceReportsThroughThePlayer) {
    std::string dir = make_temp_dir("list");
    write_file(dir + "/empty.cfg", "");
    auto r = run_program(larkspin_path(), {"-c", dir + "/empty.cfg", "-Ol", song});
    EXPECT_EQ(r.status, 0) << r.err;
    // The program may print other text around the report, so each line is searched for separately.
    // The last check covers order only for the heading and the first row.
    for (auto &l : golden) EXPECT_NE(r.out.find(l + "\n"), std::string::npos) << l;
    EXPECT_LT(r.out.find(golden[0]), r.out.find(golden[1]));
}

}  // namespace
