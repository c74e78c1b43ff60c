// The engine's constant and loadable tables: note frequencies, pitch bend,
// volume curves, the quarter sine wave and the MIDI time tables.
#pragma once
#include "support/shared_tables.h"

extern int32 freq_table[128];  // Hz x 1000; the frequency-table loader replaces it
extern double bend_fine[256], bend_coarse[128];
extern double def_vol_table[128], gs_vol_table[128];
extern double *const xg_vol_table;  // the GS curve serves XG too
extern double *vol_table;
extern double sine_table[257];       // sin(i * pi / 512): a quarter wave
extern double midi_time_table[128];  // 2^(i/16 - 4) seconds
extern double midi_time_table2[128]; // 2^(i/2048)

// Sine of a 10-bit phase (1024 steps a period).
inline double lookup_sine(int phase) {
    int r = phase & 255;
    switch ((phase >> 8) & 3) {
    case 0: return sine_table[r];
    case 1: return sine_table[256 - r];
    case 2: return -sine_table[r];
    default: return -sine_table[256 - r];
    }
}

// The tables are filled before main runs; this does nothing and stays for
// the callers that expect it.
void init_tables(void);
