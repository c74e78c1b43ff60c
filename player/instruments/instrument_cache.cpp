// The instrument cache: 128 buckets by the sum of the name's bytes, newest
// entry first.  Names are copied, since the slot that named a patch may be
// redefined by a later configuration line while the instrument stays.
#include "player/instruments/instrument_cache.h"

#include <string>

// Keeps loaded instruments in singly linked chains, found by name and load parameters together, so
// one file loaded with different parameters has separate entries. Storing, clearing and releasing
// all work on the same bucket heads, and removing an entry also frees its instrument, so pointers
// to it must be dropped.
struct InstrumentCacheEntry {
    std::string name;
    PatchLoadParams params;
    Instrument *instrument;
    InstrumentCacheEntry *next;
};

static InstrumentCacheEntry *instrument_cache[128];

static int cache_bucket(const char *name) {
    int sum = 0;
    for (const char *p = name; *p; p++) sum += static_cast<signed char>(*p);
    // The mask brings negative sums from bytes above 127 into range as well: -1 gives bucket 127.
    return sum & 127;
}

Instrument *instrument_cache_lookup(const char *name, const PatchLoadParams &p) {
    for (InstrumentCacheEntry *e = instrument_cache[cache_bucket(name)]; e; e = e->next)
        if (e->name == name && e->params == p) return e->instrument;
    return nullptr;
}

// Does not look for an equal entry, so callers look up first.
void instrument_cache_store(const char *name, const PatchLoadParams &p, Instrument *ip) {
    int b = cache_bucket(name);
    instrument_cache[b] = new InstrumentCacheEntry{name, p, ip, instrument_cache[b]};
}

void instrument_cache_clear(Instrument *keep) {
    for (auto &head : instrument_cache) {
        InstrumentCacheEntry *kept = nullptr;
        for (InstrumentCacheEntry *e = head; e;) {
            // Read before the entry may be deleted or unlinked.
            InstrumentCacheEntry *n = e->next;
            if (keep && e->instrument == keep && !kept) {
                kept = e;
                kept->next = nullptr;
            } else {
                free_instrument(e->instrument);
                delete e;
            }
            e = n;
        }
        head = kept;
    }
}

bool instrument_cache_release(Instrument *ip) {
    // pp points at the link leading to the entry, so the head and later entries are unlinked
    // alike.
    for (auto &head : instrument_cache)
        for (InstrumentCacheEntry **pp = &head; *pp; pp = &(*pp)->next)
            if ((*pp)->instrument == ip) {
                InstrumentCacheEntry *e = *pp;
                *pp = e->next;
                free_instrument(e->instrument);
                delete e;
                return true;
            }
    return false;
}
