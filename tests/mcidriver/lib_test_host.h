// A test host for the driver library's engine: an output record that keeps
// every frame it is given, an interface record that keeps every message and
// voice change, and builders for the files the library reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mcidriver/lib_engine.h"
#include "mcidriver/lib_records.h"

struct CaptureHost {
    std::vector<int32_t> frames;  // interleaved as the engine gave them
    int flushes = 0, purges = 0;
    std::vector<std::string> messages;
    struct NoteChange {
        uint8_t status, channel, note;
        int index;
    };
    std::vector<NoteChange> notes;
    std::vector<int32_t> commands;  // what read gives, one a call, then 0
};

// Installs the capture records as the current output and interface.
CaptureHost &install_capture_host(int32_t rate = 44100, bool mono = false);
void restore_records();
bool has_message(const std::string &part);
size_t count_messages(const std::string &part);

// A Standard MIDI File from track bodies (each without its end-of-track).
std::string smf(int format, int ntracks_claimed, int division, const std::vector<std::string> &tracks);
std::string bytes(std::initializer_list<int> b);

struct PatchSample {
    std::vector<int16_t> points;
    bool eight_bit = false, unsigned_data = false;
    uint8_t modes = 0;  // the loop and envelope bits; the data bits are set from the fields above
    uint32_t loop_start = 0, loop_end = 0;  // in points
    uint16_t rate = 44100;
    int32_t low = 0, high = 0, root = 441000;
    uint8_t pan = 7;
    // Fast rates; not all 63, which reads "??????" and drops the envelope.
    uint8_t env_rate[6] = {63, 63, 63, 62, 62, 62};
    uint8_t env_offset[6] = {250, 250, 250, 0, 0, 0};
    uint8_t tremolo[3] = {0, 0, 0}, vibrato[3] = {0, 0, 0};
    uint8_t fractions = 0;
};
std::string gus_patch(const std::vector<PatchSample> &samples);
// 1000 points: ten cycles of a sine of the given peak, 441 Hz at 44.1 kHz.
PatchSample sine_sample(int16_t peak = 16384, bool looped = true);
// Clears every bank, instrument and voice.
void reset_engine_state();

// The events of an SMF in memory, read by the library's reader (NULL on failure).
MidiEvent *read_song(const std::string &file, int32_t *count, int32_t *samples);
// Reads a patch from bytes, as the loader reads a file.
Instrument *load_patch_bytes(const std::string &patch, int32_t note = -1, int32_t strip_loop = -1,
                             int32_t strip_envelope = -1, int32_t amp = -1);
