// The engine's constant and loadable tables: note frequencies, pitch bend,
// volume curves.
#pragma once
#include "support/shared_tables.h"

extern int32 freq_table[128];  // Hz x 1000; the frequency-table loader replaces it
extern double bend_fine[256], bend_coarse[128];
extern double def_vol_table[128], gs_vol_table[128];
extern double *const xg_vol_table;  // the GS curve serves XG too
extern double *vol_table;
void init_tables(void);
