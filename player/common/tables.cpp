// The engine's tables.  They are filled once, before main runs, from the
// defaults of core, so every process holds the same values; only the
// frequency-table loader changes freq_table later.
#include "player/common/tables.h"

#include "core/default_tables.h"

int32 freq_table[128];
double bend_fine[256], bend_coarse[128];
double def_vol_table[128], gs_vol_table[128];
double *const xg_vol_table = gs_vol_table;
double *vol_table = def_vol_table;
double sine_table[257];
double midi_time_table[128];
double midi_time_table2[128];

static bool fill_tables() {
    fill_default_freq_table(freq_table);
    fill_default_vol_table(def_vol_table);
    fill_gs_vol_table(gs_vol_table);
    fill_bend_coarse(bend_coarse);
    fill_bend_fine(bend_fine);
    fill_midi_time_table(midi_time_table);
    fill_midi_time_table2(midi_time_table2);
    fill_quarter_sine(sine_table);
    return true;
}
static const bool tables_filled = fill_tables();

void init_tables(void) { (void)tables_filled; }
