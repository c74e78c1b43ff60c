// Reads a WRD script written in the test beside a song whose event list
// the test sets up (ticks per quarter, time signatures, last event), and
// gives the events the reader added in playing order.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "player/song/event_list.h"
#include "player/wrd/wrd_codes.h"
#include "player/wrd/wrd_reader.h"
#include "tests/player/message_capture.h"

struct Wev {
    int32 tick;
    int code;
    int value;  // for a text command, -1 and text holds the text
    std::string text;
    bool operator==(const Wev &o) const {
        return tick == o.tick && code == o.code && value == o.value && text == o.text;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Wev &e) {
    os << "{" << e.tick << ", " << e.code << ", ";
    if (e.value < 0) return os << "\"" << e.text << "\"}";
    return os << e.value << "}";
}
// A value event and a text event.
inline Wev V(int32 t, int code, int value) { return Wev{t, code, value, ""}; }
inline Wev T(int32 t, int code, const std::string &text) { return Wev{t, code, -1, text}; }

inline bool wrd_is_text(int code) {
    switch (code) {
    case WCMD_TEXT: case WCMD_ESC: case WCMD_EXEC: case WCMD_PALCHG: case WCMD_PATH: case WCMD_PLOAD:
    case WCMD_REM: case WCMD_REMARK:
        return true;
    default: return false;
    }
}

struct WrdScriptTest : ::testing::Test {
    capture::Scope scope;
    TempDir dir;
    int32 timebase = 48;
    std::vector<MidiEvent> song;  // events of the song besides the head
    int result = -1;
    std::vector<Wev> events;        // the ME_WRD events, in order
    std::vector<int32> eot_ticks;   // ME_EOT events added by @STOP
    // The first ARG of each @MAG carries a text: which of the events do.
    std::vector<size_t> text_args;

    void SetUp() override {
        mimpi_bug_emulation_level = 1;
        wrd_reader_reset();
        delete_string_table(&wrd_read_opts);
        init_string_table(&wrd_read_opts);
    }
    void TearDown() override {
        readmidi_free_strings();
        free_midi_list();
        mimpi_bug_emulation_level = 1;
        delete_string_table(&wrd_read_opts);
        init_string_table(&wrd_read_opts);
        wrd_reader_reset();
    }
    void timesig(int32 tick, int num, int den) {
        song.push_back(MidiEvent{tick, ME_TIMESIG, 0, static_cast<uint8>(num), static_cast<uint8>(den)});
    }
    // Reads the script of the song at path (made under the test's folder).
    int read_song(const std::string &song_path) {
        readmidi_read_init();
        current_file_info = get_midi_file_info(const_cast<char *>(song_path.c_str()), 1);
        current_file_info->ticks_per_quarter = timebase;
        for (MidiEvent e : song) readmidi_add_event(&e);
        std::string name = song_path;
        result = import_wrd_file(name.data());
        collect();
        return result;
    }
    // Writes song.wrd and reads it for song.mid.
    std::vector<Wev> read(const std::string &script) {
        dir.file("song.wrd", script);
        read_song(dir.path + "/song.mid");
        return events;
    }
    void collect() {
        events.clear();
        eot_ticks.clear();
        readmidi_make_string_table();
        int32 n;
        MidiEvent *e = readmidi_event_array(&n);
        for (int32 i = 1; e && i < n; i++) {
            if (e[i].type == ME_EOT) eot_ticks.push_back(e[i].time);
            if (e[i].type != ME_WRD) continue;
            int v = e[i].a | e[i].b << 8;
            if (wrd_is_text(e[i].channel)) {
                const char *s = event2string(v);
                events.push_back(T(e[i].time, e[i].channel, s && *s ? s + 1 : ""));
            } else {
                events.push_back(V(e[i].time, e[i].channel, v));
            }
        }
    }
    // The events without the leading @STARTUP the reader adds.
    std::vector<Wev> body() const {
        std::vector<Wev> b = events;
        if (!b.empty() && b[0].code == WCMD_STARTUP) b.erase(b.begin());
        return b;
    }
};
