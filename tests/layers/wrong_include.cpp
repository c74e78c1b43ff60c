// A song-layer source that reaches up into the engine's headers: the song
// layer's include tree must not find it, so this must not compile.
#include "player/synth/voice_table.h"

int song_layer_reads_the_engine() { return MAX_VOICES; }
