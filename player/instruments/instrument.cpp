// Stand-in until the instrument loader is built: nothing loads.
#include "player/instruments/instrument.h"

// Holds the instrument settings and loader entry points in a form that reports no instrument:
// pointers come back null, counts zero and set_default_instrument gives -1, while serial numbers
// and banks do work.
SpecialPatch *special_patch[256];
Instrument *default_instrument = nullptr;
int32 progbase = 0;
int32 antialiasing_allowed = 0;
int32 fast_decay = 0;
int32 default_program = 0;
int32 modify_release = 0;

static uint32 sample_serial = 0;
// Increments first, so serials start at 1.
uint32 next_sample_serial(void) { return ++sample_serial; }

Instrument *load_gus_instrument(char *, ToneBank *, int, int, const char *) { return nullptr; }
Instrument *load_instrument(int, int, int) { return nullptr; }
int fill_bank(int, int, int *) { return 0; }
int load_missing_instruments(int *rc) {
    if (rc) *rc = 0;
    return 0;
}
void free_instrument(Instrument *) {}
void free_instruments(int) {}
void free_special_patch(int) {}
void clear_magic_instruments(void) {}
int set_default_instrument(char *) { return -1; }
// Creates a zeroed bank on first request and returns that same one afterwards; numbers outside 0
// to 127 give null.
ToneBank *alloc_instrument_bank(int dr, int b) {
    if (b < 0 || b > 127) return nullptr;
    ToneBank **banks = dr ? drumset : tonebank;
    if (!banks[b]) banks[b] = new ToneBank{};
    return banks[b];
}
