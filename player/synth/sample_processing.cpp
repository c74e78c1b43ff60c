// Stand-in until load-time processing is built: samples stay as loaded and
// nothing is cached.
#include "player/synth/sample_processing.h"

int32 allocate_cache_size = 2097152;

void antialiasing(int16 *, int32, int32, int32) {}
void pre_resample(Sample *) {}
void resamp_cache_reset(void) {}
cache_hash *resamp_cache_fetch(Sample *, int) { return nullptr; }
void resamp_cache_refer_on(Voice *, int32) {}
void resamp_cache_refer_off(int, int, int32) {}
void resamp_cache_refer_alloff(int, int32) {}
void resamp_cache_create(void) {}
void play_midi_prescan(MidiEvent *) {}
