/*
 * Each entry depends on its index alone, so the fills share no state and may run in any order.
 */
#include "core/default_tables.h"

#include <cmath>

// Rounded to nearest: note 60 gives 261626.
void fill_default_freq_table(int32_t table[128]) {
    for (int i = 0; i < 128; i++)
        table[i] = static_cast<int32_t>(std::lround(440.0 * std::pow(2.0, (i - 69) / 12.0) * 1000.0));
}

// The 256 steps span one semitone, since 256/3072 = 1/12, the coarse table's step.
void fill_bend_fine(double table[256]) {
    for (int i = 0; i < 256; i++) table[i] = std::pow(2.0, i / 3072.0);
}

void fill_bend_coarse(double table[128]) {
    for (int i = 0; i < 128; i++) table[i] = std::pow(2.0, i / 12.0);
}

// Entry 127 is 1.0 and entry 0 is 1/64, not silence.
void fill_default_vol_table(double table[128]) {
    for (int i = 0; i < 128; i++) table[i] = std::pow(2.0, 6.0 * (i - 127) / 127.0);
}

void fill_gs_vol_table(double table[128]) {
    for (int i = 0; i < 128; i++) table[i] = std::pow(2.0, 8.0 * (i - 127) / 127.0);
}

void fill_quarter_sine(double table[257]) {
    for (int i = 0; i <= 256; i++) table[i] = std::sin(i * M_PI / 512.0);
}

void fill_midi_time_table(double table[128]) {
    for (int i = 0; i < 128; i++) table[i] = std::pow(2.0, i / 16.0 - 4.0);
}

void fill_midi_time_table2(double table[128]) {
    for (int i = 0; i < 128; i++) table[i] = std::pow(2.0, i / 2048.0);
}
