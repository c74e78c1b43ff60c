// The engine's default tables, computed from their defining formulas into
// the caller's arrays: note frequencies, pitch-bend factors, volume curves,
// a quarter sine wave and the MIDI time tables.
#pragma once
#include <cstdint>

// Hz x 1000, equal temperament with note 69 at 440 Hz.
void fill_default_freq_table(int32_t table[128]);
// 2^(i/3072) and 2^(i/12).
void fill_bend_fine(double table[256]);
void fill_bend_coarse(double table[128]);
// 2^(6(i-127)/127) and 2^(8(i-127)/127).
void fill_default_vol_table(double table[128]);
void fill_gs_vol_table(double table[128]);
// sin(i * pi / 512) for i = 0..256.
void fill_quarter_sine(double table[257]);
// 2^(i/16 - 4) seconds and 2^(i/2048).
void fill_midi_time_table(double table[128]);
void fill_midi_time_table2(double table[128]);
