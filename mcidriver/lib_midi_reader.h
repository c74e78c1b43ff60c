// The library's Standard MIDI File reader: tracks merged into one
// tick-ordered list, then groomed into the engine's event array in output
// samples.  Songs come through the media file service; the same reader
// serves any byte source.
#pragma once
#include <cstdint>

#include "lib_engine.h"
#include "platform/mmio.h"

// A byte source: read gives the bytes read (0 at the end) or -1.
struct MidiSource {
    void *context;
    int32_t (*read)(void *context, char *buffer, int32_t count);
};

// The event array (the caller frees it with free()) ending in LME_EOT, or NULL.
MidiEvent *read_midi_file(HMMIO mmio, int32_t *count, int32_t *samples);
MidiEvent *read_midi_source(const MidiSource &src, int32_t *count, int32_t *samples);

// Whole items read: the bytes the media service gave, divided by size.
int32_t mmiofread(void *buffer, int32_t size, int32_t count, HMMIO mmio);
// Reads and discards count bytes; stops at the first short read (false).
bool mmioskip(HMMIO mmio, int32_t count);
