// The resampler's interpolation formulas on 16-bit points with a 12-bit
// fraction.  Both four-point formulas live here so that every build and the
// tests compile both; the resampler kernel picks the one of its build.
#pragma once
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "core/simd_target.h"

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

#ifdef __SSE2__
// interp_cspline at two positions at once, to the bit.  The four points come
// in one load each and meet their weights in pmaddwd; the products that pass
// 2^31 are exact in doubles, and floor(x / 2^k) is a truncation after adding
// 2^20, which keeps every value positive.  The quotient by 24576 truncates
// (x + 0.5 sign x) / 24576 computed as a product: the half moves a quotient
// at least 2^-15.6 inside its integer interval, and the product's error is
// below 2^-32, so no division is needed.
inline __m128i interp_cspline_x2(const int16_t *pa, const int16_t *pb, int32_t fa, int32_t fb) {
    __m128i lo, hi;
    std::memcpy(&lo, pa - 1, 8);
    std::memcpy(&hi, pb - 1, 8);
    const __m128i pts = _mm_unpacklo_epi64(lo, hi);  // s0..s3 of a, then of b
    auto sum_pairs = [&](__m128i w) {
        const __m128i m = _mm_madd_epi16(pts, w);
        return _mm_add_epi32(_mm_shuffle_epi32(m, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    const __m128i va = sum_pairs(_mm_setr_epi16(-1, 7, -11, 5, -1, 7, -11, 5));
    const __m128i vb = sum_pairs(_mm_setr_epi16(5, -11, 7, -1, 5, -11, 7, -1));
    const __m128i s1x6 = _mm_sub_epi32(sum_pairs(_mm_setr_epi16(0, 6, 0, 0, 0, 6, 0, 0)), _mm_set1_epi32(1));
    const __m128i s2x6 = _mm_sub_epi32(sum_pairs(_mm_setr_epi16(0, 0, 6, 0, 0, 0, 6, 0)), _mm_set1_epi32(1));
    const __m128d f = _mm_setr_pd(fa, fb), g = _mm_sub_pd(_mm_set1_pd(4096.0), f);
    const __m128d up = _mm_set1_pd(1048576.0);
    const __m128i down = _mm_set1_epi32(1048576);
    auto floor_scaled = [&](__m128d x, double scale) {
        return _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(scale)), up)), down);
    };
    auto side = [&](__m128i v, __m128d w) {
        const __m128i r = floor_scaled(_mm_mul_pd(_mm_cvtepi32_pd(v), w), 1.0 / 4096);
        return floor_scaled(_mm_mul_pd(_mm_cvtepi32_pd(r), w), 1.0 / 16384);
    };
    const __m128d ya = _mm_mul_pd(_mm_cvtepi32_pd(_mm_add_epi32(side(va, f), s2x6)), f);
    const __m128d yb = _mm_mul_pd(_mm_cvtepi32_pd(_mm_add_epi32(side(vb, g), s1x6)), g);
    const __m128d y = _mm_add_pd(ya, yb);
    const __m128d half = _mm_or_pd(_mm_and_pd(y, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
    const __m128i q = _mm_cvttpd_epi32(_mm_mul_pd(_mm_add_pd(y, half), _mm_set1_pd(1.0 / 24576)));
    return _mm_packs_epi32(q, q);  // clip_int16
}
#endif

#ifdef LARKSPIN_AVX2_KERNELS

// Pieces of interp_cspline_x4 (a lambda would not take the target).
// Two weight sets summed per position: the first set's four sums in the low
// half, the second's in the high half.
LARKSPIN_AVX2 inline __m256i cspline_x4_sums(__m256i pts, __m256i w1, __m256i w2) {
    const __m256i h = _mm256_hadd_epi32(_mm256_madd_epi16(pts, w1), _mm256_madd_epi16(pts, w2));
    return _mm256_permute4x64_epi64(h, _MM_SHUFFLE(3, 1, 2, 0));
}
LARKSPIN_AVX2 inline __m128i cspline_x4_floor(__m256d x, double scale) {
    const __m256d up = _mm256_set1_pd(1048576.0);
    return _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(scale)), up)),
                         _mm_set1_epi32(1048576));
}
LARKSPIN_AVX2 inline __m128i cspline_x4_side(__m128i v, __m256d w) {
    const __m128i r = cspline_x4_floor(_mm256_mul_pd(_mm256_cvtepi32_pd(v), w), 1.0 / 4096);
    return cspline_x4_floor(_mm256_mul_pd(_mm256_cvtepi32_pd(r), w), 1.0 / 16384);
}

// interp_cspline at four positions at once, the arithmetic of
// interp_cspline_x2 on four lanes.
LARKSPIN_AVX2 inline __m128i interp_cspline_x4(const int16_t *data, const int64_t *pos) {
    int64_t q[4];
    for (int k = 0; k < 4; k++) std::memcpy(&q[k], data + (pos[k] >> 12) - 1, 8);
    const __m256i pts = _mm256_setr_epi64x(q[0], q[1], q[2], q[3]);
    const __m256i vab = cspline_x4_sums(pts, _mm256_setr_epi16(-1, 7, -11, 5, -1, 7, -11, 5, -1, 7, -11, 5, -1, 7, -11, 5),
                                        _mm256_setr_epi16(5, -11, 7, -1, 5, -11, 7, -1, 5, -11, 7, -1, 5, -11, 7, -1));
    const __m256i s12 = _mm256_sub_epi32(
        cspline_x4_sums(pts, _mm256_setr_epi16(0, 6, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0),
                        _mm256_setr_epi16(0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 6, 0)),
        _mm256_set1_epi32(1));
    const __m256d f = _mm256_cvtepi32_pd(_mm_setr_epi32(static_cast<int32_t>(pos[0] & 4095), static_cast<int32_t>(pos[1] & 4095),
                                                        static_cast<int32_t>(pos[2] & 4095), static_cast<int32_t>(pos[3] & 4095)));
    const __m256d g = _mm256_sub_pd(_mm256_set1_pd(4096.0), f);
    const __m128i va = _mm256_castsi256_si128(vab), vb = _mm256_extracti128_si256(vab, 1);
    const __m128i s1x6 = _mm256_castsi256_si128(s12), s2x6 = _mm256_extracti128_si256(s12, 1);
    const __m256d ya = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(cspline_x4_side(va, f), s2x6)), f);
    const __m256d yb = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(cspline_x4_side(vb, g), s1x6)), g);
    const __m256d y = _mm256_add_pd(ya, yb);
    const __m256d half = _mm256_or_pd(_mm256_and_pd(y, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5));
    const __m128i t = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(y, half), _mm256_set1_pd(1.0 / 24576)));
    return _mm_packs_epi32(t, t);  // clip_int16
}
#endif

// Each kernel's formula at one point, and a run of n outputs at ofs, ofs +
// inc, ... (1/4096 points) where every position has its four points.  run
// takes the widest variant the processor has; the variants are public so the
// tests can compare each with the formula.
struct CsplineKernel {
    static int32_t at(const int16_t *p, int32_t f) { return interp_cspline(p[-1], p[0], p[1], p[2], f); }
    static int64_t run_sse2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        int64_t k = 0;
#ifdef __SSE2__
        for (; k + 2 <= n; k += 2, ofs += 2 * static_cast<int64_t>(inc), out += 2) {
            const int64_t next = ofs + inc;
            const int32_t two = _mm_cvtsi128_si32(interp_cspline_x2(data + (ofs >> 12), data + (next >> 12),
                                                                    static_cast<int32_t>(ofs & 4095),
                                                                    static_cast<int32_t>(next & 4095)));
            std::memcpy(out, &two, 4);
        }
#endif
        for (; k < n; k++, ofs += inc) *out++ = static_cast<int16_t>(at(data + (ofs >> 12), static_cast<int32_t>(ofs & 4095)));
        return ofs;
    }
#ifdef LARKSPIN_AVX2_KERNELS
    LARKSPIN_AVX2 static int64_t run_avx2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        int64_t k = 0;
        for (; k + 4 <= n; k += 4, ofs += 4 * static_cast<int64_t>(inc), out += 4) {
            const int64_t pos[4] = {ofs, ofs + inc, ofs + 2 * static_cast<int64_t>(inc), ofs + 3 * static_cast<int64_t>(inc)};
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), interp_cspline_x4(data, pos));
        }
        return run_sse2(data, ofs, inc, n - k, out);
    }
#endif
    static int64_t run(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
#ifdef LARKSPIN_AVX2_KERNELS
        if (cpu_has_avx2()) return run_avx2(data, ofs, inc, n, out);
#endif
        return run_sse2(data, ofs, inc, n, out);
    }
};
struct LagrangeKernel {
    static int32_t at(const int16_t *p, int32_t f) { return interp_lagrange(p[-1], p[0], p[1], p[2], f); }
    static int64_t run(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        for (int64_t k = 0; k < n; k++, ofs += inc)
            *out++ = static_cast<int16_t>(at(data + (ofs >> 12), static_cast<int32_t>(ofs & 4095)));
        return ofs;
    }
};
