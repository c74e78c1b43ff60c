// The engine's constant tables, in the single precision its mixer works in.
#pragma once
#include <cstdint>

extern const int32_t *const freq_table;  // Hz x 1000 per note
extern const float *const vol_table;     // 2^(6(i-127)/127), by the envelope's top 7 bits
extern const float *const bend_fine;     // 2^(i/3072), 256 entries
extern const float *const bend_coarse;   // 2^(i/12), 128 entries
// sin(x * 2 pi / 1024)
double lib_sine(int32_t x);
// The pitch factor of a bend of i (sensitivity x bend steps).
inline float bend_factor(int32_t i) { return bend_fine[(i >> 5) & 0xFF] * bend_coarse[(i >> 13) & 0x7F]; }
