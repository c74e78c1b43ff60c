// Shared fixtures of the song-reading tests: the message capture with a
// device of a chosen rate, a fresh file record, and reading SMF bytes from
// memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "player/instruments/instrument.h"
#include "player/song/event_list.h"
#include "player/song/smf_reader.h"
#include "tests/player/message_capture.h"
#include "tests/player/smf_builder.h"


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

// Grooming marks the slots a song plays for loading; tests that groom take
// the marks away again so later tests find the banks as they were.
void clear_pending_marks(void);
struct SongTest : ::testing::Test {
    void TearDown() override { clear_pending_marks(); }
};

std::vector<MidiEvent> of_type(const std::vector<MidiEvent> &evs, int type);
