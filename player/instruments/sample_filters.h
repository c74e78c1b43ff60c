// Load-time sample filters that the patch and SoundFont loaders apply.
#pragma once
#include "player/common/instrument_records.h"

inline int16 clip16(double v) { return static_cast<int16>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// Points of the sample with everything outside 0..n-1 silent.
inline int32 point_at(const sample_t *d, int64 n, int64 i) { return i < 0 || i >= n ? 0 : d[i]; }

void antialiasing(int16 *data, int32 data_length, int32 sample_rate, int32 output_rate);
void designfir(double *g, double fc);
void kaiser(double *w, int n, double beta);
double ino(double x);
void filter(int16 *result, const int16 *data, int32 length, const double *coef);
void pre_resample(Sample *sp);
