// The resampler's interpolation formulas on 16-bit points with a 12-bit
// fraction.  Both four-point formulas live here so that every build and the
// tests compile both; resample_kernel.cpp picks the one of its build.
#pragma once
#include "support/shared_tables.h"

inline int32 clip_int16(int64 v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int32>(v)); }

// s1 + floor((s2 - s1) * f / 4096).
inline int32 interp_linear(int32 s1, int32 s2, int32 f) { return s1 + (((s2 - s1) * f) >> 12); }

// The player's smoothed cubic.  Intermediates are 64-bit: with full-scale
// points of alternating sign the products pass 2^31.
inline int32 interp_cspline(int32 s0, int32 s1, int32 s2, int32 s3, int32 f) {
    int64 g = 4096 - f;
    int64 a = (((static_cast<int64>(5 * s3 - 11 * s2 + 7 * s1 - s0) * f) >> 12) * f) >> 14;
    int64 b = (((static_cast<int64>(5 * s0 - 11 * s1 + 7 * s2 - s3) * g) >> 12) * g) >> 14;
    int64 y = ((a + 6 * s2 - 1) * f + (b + 6 * s1 - 1) * g) / 24576;
    return clip_int16(y);
}

// Four-point Lagrange on the points -1, 0, 1, 2 (the second build).
inline int32 interp_lagrange(int32 s0, int32 s1, int32 s2, int32 s3, int32 f) {
    int32 a1 = (s1 * (f + 4096)) >> 12;
    int32 a2 = (s2 * (f + 4096)) >> 12;
    int32 a3 = (s3 * (f + 4096)) >> 12;
    int32 b0 = (s0 * f) >> 12;
    int32 b2 = (a2 * f) >> 12;
    int32 b3 = (a3 * f) >> 12;
    int32 c0 = (b0 * (f - 4096)) >> 12;
    int32 c1 = (a1 * (f - 4096)) >> 12;
    int32 e = (b3 * (f - 4096) - c0 * (f - 8192)) / 24576;
    return clip_int16(static_cast<int64>(((c1 - b2) * (f - 8192)) >> 13) + e);
}

struct CsplineKernel {
    static int32 at(const int16 *p, int32 f) { return interp_cspline(p[-1], p[0], p[1], p[2], f); }
};
struct LagrangeKernel {
    static int32 at(const int16 *p, int32 f) { return interp_lagrange(p[-1], p[0], p[1], p[2], f); }
};
