// The resample cache: copies of (sample, note) pairs resampled to the output
// rate while a song is prescanned, so playing them costs no interpolation.
#pragma once
#include "player/instruments/instrument.h"
#include "player/instruments/sample_filters.h"
#include "player/common/midi_event.h"

struct Voice;
struct cache_hash {
    int32 note;
    Sample *sp;
    int32 cnt;  // frames of the song during which the note sounded
    double r;   // cost: resampled length / use count
    Sample *resampled;
    cache_hash *next;
};

constexpr int32 DEFAULT_CACHE_SIZE = 2097152;  // bytes
extern int32 allocate_cache_size;

void resamp_cache_reset(void);
// The cache's size at its default and the store emptied.
void resample_cache_module_reset(void);
// The cache has its store (the reset could take it).
bool resamp_cache_has_store(void);
cache_hash *resamp_cache_fetch(Sample *sp, int note);
void resamp_cache_refer_on(Voice *vp, int32 sample_start);
void resamp_cache_refer_off(int ch, int note, int32 sample_end);
void resamp_cache_refer_alloff(int ch, int32 sample_end);
void resamp_cache_create(void);
// The resampling ratio for a note, with the copy's loop and length (points
// << 12); a length of 0 means the sample cannot be cached.
double sample_resamp_info(Sample *sp, int note, int32 *loop_start, int32 *loop_end, int32 *data_length);
int cache_resampling(cache_hash *p);
void loop_connect(sample_t *data, int32 start, int32 end);
void insort_cache_array(cache_hash **data, long n);
void qsort_cache_array(cache_hash **a, long first, long last);
