// Instrument maps (GS/XG bank and program numbers translated before the tone
// bank or drum set is consulted) and the exclusive note groups of drum sets.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "player/instruments/instrument.h"
#include "support/memory.h"

struct InstMapElem {
    int32 set, elem;
};

// Tables are made on first use and live for the whole run.
static InstMapElem *inst_map_table[NUM_INST_MAP][128];

static bool map_index_ok(int mapID, int set) {
    return mapID > INST_NO_MAP && mapID < NUM_INST_MAP && set >= 0 && set < 128;
}

void set_instrument_map(int mapID, int set_from, int elem_from, int set_to, int elem_to) {
    // The configuration passes checked numbers; anything else would write
    // outside the tables, so it is dropped.
    if (!map_index_ok(mapID, set_from) || elem_from < 0 || elem_from > 127) return;
    InstMapElem *&t = inst_map_table[mapID][set_from];
    if (!t) {
        t = static_cast<InstMapElem *>(safe_malloc(128 * sizeof(InstMapElem)));
        memset(t, 0, 128 * sizeof(InstMapElem));
    }
    t[elem_from].set = set_to;
    t[elem_from].elem = elem_to;
}

int instrument_map(int mapID, int *set_in_out, int *elem_in_out) {
    if (mapID == INST_NO_MAP || !map_index_ok(mapID, *set_in_out)) return 0;
    int s = *set_in_out, e = *elem_in_out;
    if (e < 0 || e > 127) return 0;
    if (InstMapElem *t = inst_map_table[mapID][s]) {
        *set_in_out = t[e].set;
        *elem_in_out = t[e].elem;
        return 1;
    }
    if (s == 0) return 0;
    if (InstMapElem *t0 = inst_map_table[mapID][0]) {
        *set_in_out = t0[e].set;
        *elem_in_out = t0[e].elem;
    }
    return 2;
}

static void free_altassign(AltAssign *p) {
    while (p) {
        AltAssign *n = p->next;
        free(p);
        p = n;
    }
}

AltAssign *add_altassign_string(AltAssign *old, char **params, int n) {
    if (n <= 0 || !params) return old;
    if (strcmp(params[0], "clear") == 0) {
        free_altassign(old);
        old = nullptr;
        params++;
        n--;
        if (n == 0) return nullptr;
    }
    AltAssign *alt = static_cast<AltAssign *>(safe_malloc(sizeof(AltAssign)));
    memset(alt, 0, sizeof(*alt));
    for (int i = 0; i < n; i++) {
        const char *p = params[i];
        long beg = (*p == '-') ? 0 : strtol(p, nullptr, 10);
        long end;
        if (const char *dash = strchr(p, '-'))
            end = dash[1] ? strtol(dash + 1, nullptr, 10) : 127;
        else
            end = beg;
        if (beg > end) std::swap(beg, end);
        if (beg < 0) beg = 0;
        if (end > 127) end = 127;
        for (long k = beg; k <= end; k++) alt->bits[k / 32] |= 1u << (k % 32);
    }
    alt->next = old;
    return alt;
}

AltAssign *find_altassign(AltAssign *altassign, int note) {
    if (note < 0 || note > 127) return nullptr;
    for (AltAssign *p = altassign; p; p = p->next)
        if (p->bits[note / 32] & (1u << (note % 32))) return p;
    return nullptr;
}
