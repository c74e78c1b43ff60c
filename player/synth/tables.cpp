// Stand-in until the engine is built: the tables the song readers touch.
#include "player/synth/tables.h"

#include <cmath>

int32 freq_table[128];
double bend_fine[256], bend_coarse[128];
double def_vol_table[128], gs_vol_table[128];
double *const xg_vol_table = gs_vol_table;
double *vol_table = def_vol_table;

void init_tables(void) {
    for (int i = 0; i < 128; i++) {
        // Note 69 gives 440000, and each 12 notes double it.
        freq_table[i] = static_cast<int32>(440.0 * std::pow(2.0, (i - 69) / 12.0) * 1000.0 + 0.5);
        // Full volume, 127, gives 1 in both curves; 0 gives 1/64 here and 1/256 in the GS curve.
        def_vol_table[i] = std::pow(2.0, 6.0 * (i - 127) / 127.0);
        gs_vol_table[i] = std::pow(2.0, 8.0 * (i - 127) / 127.0);
        bend_coarse[i] = std::pow(2.0, i / 12.0);
    }
    // 256 fine steps make one semitone, since 3072 is 12 x 256.
    for (int i = 0; i < 256; i++) bend_fine[i] = std::pow(2.0, i / 3072.0);
}
