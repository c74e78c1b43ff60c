// The library's instruments: GUS patches loaded into its tone banks and
// drum sets, with the load-time processing its engine relies on (16-bit
// signed points, forward loops, pre-resampled fixed-note samples).
#pragma once
#include <cstdint>

#include "lib_engine.h"

// Extra points after every sample's data, so interpolation reading past
// the last point stays in the sample's memory.
constexpr int32_t GUARD_POINTS = 4;

int32_t load_missing_instruments();
void free_instruments();
// Frees every instrument, every configured name and every bank beyond 0:
// the state before any configuration was read.
void clear_tone_banks();
int32_t set_default_instrument(const char *name);
Instrument *load_instrument(const char *name, int32_t percussion, int32_t panning, int32_t amp, int32_t note_to_use,
                            int32_t strip_loop, int32_t strip_envelope, int32_t strip_tail);
void free_instrument(Instrument *ip);
// Reads a patch from an open stdio stream (the loader's second half).
struct LibStream;
Instrument *load_patch_stream(LibStream *s, const char *name, int32_t panning, int32_t amp, int32_t note_to_use,
                              int32_t strip_loop, int32_t strip_envelope, int32_t strip_tail);
