// Work spent at load time so less is spent while playing: the antialiasing
// filter, pre-resampling of fixed-pitch samples, and the resample cache.
#pragma once
#include "player/instruments/instrument.h"
#include "player/song/midi_event.h"

struct Voice;
struct cache_hash {
    int32 note;
    Sample *sp;
    int32 cnt;
    double r;
    Sample *resampled;
    cache_hash *next;
};

extern int32 allocate_cache_size;

void antialiasing(int16 *data, int32 data_length, int32 sample_rate, int32 output_rate);
void pre_resample(Sample *sp);
void resamp_cache_reset(void);
cache_hash *resamp_cache_fetch(Sample *sp, int note);
void resamp_cache_refer_on(Voice *vp, int32 sample_start);
void resamp_cache_refer_off(int ch, int note, int32 sample_end);
void resamp_cache_refer_alloff(int ch, int32 sample_end);
void resamp_cache_create(void);
void play_midi_prescan(MidiEvent *ev);
