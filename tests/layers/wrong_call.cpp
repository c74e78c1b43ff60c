// A song-layer source that calls up into the engine without its header:
// linked alone against the layers below the engine, it must not link.
#include "player/common/midi_event.h"

void note_on(MidiEvent *e);

void song_layer_plays_a_note(MidiEvent *e) { note_on(e); }
