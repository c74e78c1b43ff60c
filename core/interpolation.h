// The resampler's interpolation formulas on 16-bit points with a 12-bit
// fraction.  Both four-point formulas live here so that every build and the
// tests compile both; the resampler kernel picks the one of its build.
#pragma once
#include <cstdint>

inline int32_t clip_int16(int64_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int32_t>(v)); }

// s1 + floor((s2 - s1) * f / 4096).
inline int32_t interp_linear(int32_t s1, int32_t s2, int32_t f) { return s1 + (((s2 - s1) * f) >> 12); }

// The player's smoothed cubic.  Intermediates are 64-bit: with full-scale
// points of alternating sign the products pass 2^31.
inline int32_t interp_cspline(int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t f) {
    int64_t g = 4096 - f;
    int64_t a = (((static_cast<int64_t>(5 * s3 - 11 * s2 + 7 * s1 - s0) * f) >> 12) * f) >> 14;
    int64_t b = (((static_cast<int64_t>(5 * s0 - 11 * s1 + 7 * s2 - s3) * g) >> 12) * g) >> 14;
    int64_t y = ((a + 6 * s2 - 1) * f + (b + 6 * s1 - 1) * g) / 24576;
    return clip_int16(y);
}

// Four-point Lagrange on the points -1, 0, 1, 2 (the second build).
inline int32_t interp_lagrange(int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t f) {
    int32_t a1 = (s1 * (f + 4096)) >> 12;
    int32_t a2 = (s2 * (f + 4096)) >> 12;
    int32_t a3 = (s3 * (f + 4096)) >> 12;
    int32_t b0 = (s0 * f) >> 12;
    int32_t b2 = (a2 * f) >> 12;
    int32_t b3 = (a3 * f) >> 12;
    int32_t c0 = (b0 * (f - 4096)) >> 12;
    int32_t c1 = (a1 * (f - 4096)) >> 12;
    int32_t e = (b3 * (f - 4096) - c0 * (f - 8192)) / 24576;
    return clip_int16(static_cast<int64_t>(((c1 - b2) * (f - 8192)) >> 13) + e);
}

struct CsplineKernel {
    static int32_t at(const int16_t *p, int32_t f) { return interp_cspline(p[-1], p[0], p[1], p[2], f); }
};
struct LagrangeKernel {
    static int32_t at(const int16_t *p, int32_t f) { return interp_lagrange(p[-1], p[0], p[1], p[2], f); }
};
