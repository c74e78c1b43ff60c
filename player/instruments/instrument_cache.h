// The instrument cache: one loaded patch file serves every slot that asks
// for it with the same load parameters.  The cache owns every patch-file
// instrument; slots and the default instrument only point at them.
#pragma once
#include "player/instruments/instrument.h"

// The six load parameters that make two loads of one file differ.
struct PatchLoadParams {
    int32 panning, amp, note_to_use, strip_loop, strip_envelope, strip_tail;
    bool operator==(const PatchLoadParams &) const = default;
};

Instrument *instrument_cache_lookup(const char *name, const PatchLoadParams &p);
void instrument_cache_store(const char *name, const PatchLoadParams &p, Instrument *ip);
// Releases every entry and its instrument except the entry holding keep
// (NULL: none kept).
void instrument_cache_clear(Instrument *keep);
// Releases the entry holding ip and the instrument; false when not cached.
bool instrument_cache_release(Instrument *ip);
