// The reading driver's whole road over bytes built in a test.
#pragma once
#include <cstdlib>
#include <vector>

#include "player/reading/read_song.h"
#include "streams/input_file.h"
#include "tests/player/song/song_test_support.h"

// read_midi_file over the bytes (an SMF, a Recomposer file or a module);
// empty on failure.
template <class Bytes>
std::vector<MidiEvent> read_song_bytes(const Bytes &bytes, int32 *samples = nullptr) {
    Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    int32 count = 0, sp = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &sp, current_filename);
    close_file(tf);
    if (samples) *samples = sp;
    std::vector<MidiEvent> out;
    if (ev) out.assign(ev, ev + count);
    free(ev);
    return out;
}
