// Shared fixtures of the song-reading tests: a capturing interface, a test
// output device with a chosen rate, and reading SMF bytes from memory.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/song/event_list.h"
#include "player/song/read_song.h"
#include "player/song/smf_reader.h"
#include "tests/player/smf_builder.h"

struct Message {
    int type, level;
    std::string text;
};

extern std::vector<Message> messages;
extern ControlMode capture_control_mode;
extern PlayMode test_play_mode;

// Messages of a type whose text contains part.
int count_messages(int type, const std::string &part);
// Warnings and errors of any kind.
int count_problems(void);

// Points ctl and play_mode at the test records, clears the messages and
// gives the song a fresh file record.
void song_test_setup(int rate = 44100);

// Reads SMF bytes into the reading list (no grooming); the read_smf_file result.
int read_smf_bytes(const smf::Bytes &bytes);
// The list read so far without its head.
std::vector<MidiEvent> list_events(void);
// The whole road: read_midi_file over the bytes; empty on failure.
std::vector<MidiEvent> read_song_bytes(const smf::Bytes &bytes, int32 *samples = nullptr);

std::vector<MidiEvent> of_type(const std::vector<MidiEvent> &evs, int type);
