// The engine's tables.  They are filled once, before main runs, from their
// defining formulas, so every process holds the same values; only the
// frequency-table loader changes freq_table later.
#include "player/common/tables.h"

#include <cmath>

int32 freq_table[128];
double bend_fine[256], bend_coarse[128];
double def_vol_table[128], gs_vol_table[128];
double *const xg_vol_table = gs_vol_table;
double *vol_table = def_vol_table;
double sine_table[257];
double midi_time_table[128];
double midi_time_table2[128];

static bool fill_tables() {
    for (int i = 0; i < 128; i++) {
        freq_table[i] = static_cast<int32>(std::lround(440.0 * std::pow(2.0, (i - 69) / 12.0) * 1000.0));
        def_vol_table[i] = std::pow(2.0, 6.0 * (i - 127) / 127.0);
        gs_vol_table[i] = std::pow(2.0, 8.0 * (i - 127) / 127.0);
        bend_coarse[i] = std::pow(2.0, i / 12.0);
        midi_time_table[i] = std::pow(2.0, i / 16.0 - 4.0);
        midi_time_table2[i] = std::pow(2.0, i / 2048.0);
    }
    for (int i = 0; i < 256; i++) bend_fine[i] = std::pow(2.0, i / 3072.0);
    for (int i = 0; i <= 256; i++) sine_table[i] = std::sin(i * M_PI / 512.0);
    return true;
}
static const bool tables_filled = fill_tables();

void init_tables(void) { (void)tables_filled; }
