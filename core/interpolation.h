// The resampler's interpolation formulas on 16-bit points with a 12-bit
// fraction.  Both four-point formulas live here so that every build and the
// tests compile both; the resampler kernel picks the one of its build.
#pragma once
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <immintrin.h>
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
// Pieces of interp_cspline_x8 (a lambda would not take the target).
// One weight set over eight positions' points; the lanes hold the positions
// in the order 0 1 4 5 | 2 3 6 7.
LARKSPIN_AVX2 inline __m256i cspline_x8_sums(__m256i pa, __m256i pb, __m256i w) {
    return _mm256_hadd_epi32(_mm256_madd_epi16(pa, w), _mm256_madd_epi16(pb, w));
}
// floor(v * (64 wh + wl) / 2^(6 + k)) for |v| < 2^20, without passing 2^31:
// floor((64 A + B) / 2^(6 + k)) = floor((A + floor(B / 64)) / 2^k).
LARKSPIN_AVX2 inline __m256i cspline_x8_mulfloor(__m256i v, __m256i wh, __m256i wl, int k) {
    const __m256i a = _mm256_mullo_epi32(v, wh), b = _mm256_mullo_epi32(v, wl);
    return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_srai_epi32(b, 6)), k);
}

// interp_cspline at eight positions ofs, ofs + inc, ... in 32-bit lanes, to
// the bit.  Lanes hold the positions relative to the first one's point, so
// any offset works.  The truncating division by 24576 becomes floors by 64,
// 128 and 3 after adding 24575 to a negative sum; the last floor is in
// floats: |w| < 2^20, (w + 1/2) / 3 lies at least 1/6 from an integer, and
// the float product errs by less than 0.05.
LARKSPIN_AVX2 inline __m128i interp_cspline_x8(const int16_t *data, int64_t ofs, int32_t inc) {
    const __m256i base = _mm256_set1_epi32(static_cast<int32_t>(ofs & 4095)), incv = _mm256_set1_epi32(inc);
    auto two = [&](int j) {  // the points of positions j and j + 1
        const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + ((ofs + j * static_cast<int64_t>(inc)) >> 12) - 1)));
        return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double *>(data + ((ofs + (j + 1) * static_cast<int64_t>(inc)) >> 12) - 1)));
    };
    const __m256i pa = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(2), 1);
    const __m256i pb = _mm256_inserti128_si256(_mm256_castsi128_si256(two(4)), two(6), 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i va = cspline_x8_sums(pa, pb, _mm256_setr_epi16(-1, 7, -11, 5, -1, 7, -11, 5, -1, 7, -11, 5, -1, 7, -11, 5));
    const __m256i vb = cspline_x8_sums(pa, pb, _mm256_setr_epi16(5, -11, 7, -1, 5, -11, 7, -1, 5, -11, 7, -1, 5, -11, 7, -1));
    // (6 s1, 6 s2) per position, then each picked out in the sums' order.
    const __m256i six = _mm256_setr_epi16(0, 6, 6, 0, 0, 6, 6, 0, 0, 6, 6, 0, 0, 6, 6, 0);
    const __m256 ma = _mm256_castsi256_ps(_mm256_madd_epi16(pa, six)), mb = _mm256_castsi256_ps(_mm256_madd_epi16(pb, six));
    const __m256i s1x6 = _mm256_sub_epi32(_mm256_castps_si256(_mm256_shuffle_ps(ma, mb, _MM_SHUFFLE(2, 0, 2, 0))), one);
    const __m256i s2x6 = _mm256_sub_epi32(_mm256_castps_si256(_mm256_shuffle_ps(ma, mb, _MM_SHUFFLE(3, 1, 3, 1))), one);
    const __m256i fpos = _mm256_add_epi32(base, _mm256_mullo_epi32(incv, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)));
    const __m256i f = _mm256_and_si256(fpos, _mm256_set1_epi32(4095));
    const __m256i g = _mm256_sub_epi32(_mm256_set1_epi32(4096), f);
    const __m256i low6 = _mm256_set1_epi32(63);
    const __m256i fh = _mm256_srli_epi32(f, 6), fl = _mm256_and_si256(f, low6);
    const __m256i gh = _mm256_srli_epi32(g, 6), gl = _mm256_and_si256(g, low6);
    const __m256i a = cspline_x8_mulfloor(cspline_x8_mulfloor(va, fh, fl, 6), fh, fl, 8);
    const __m256i b = cspline_x8_mulfloor(cspline_x8_mulfloor(vb, gh, gl, 6), gh, gl, 8);
    const __m256i pf = _mm256_add_epi32(a, s2x6), qg = _mm256_add_epi32(b, s1x6);
    // y = pf f + qg g = 64 u + v
    const __m256i u = _mm256_add_epi32(_mm256_mullo_epi32(pf, fh), _mm256_mullo_epi32(qg, gh));
    const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(pf, fl), _mm256_mullo_epi32(qg, gl));
    const __m256i y64 = _mm256_add_epi32(u, _mm256_srai_epi32(v, 6));  // floor(y / 64): its sign is y's
    const __m256i v_up = _mm256_add_epi32(v, _mm256_and_si256(_mm256_srai_epi32(y64, 31), _mm256_set1_epi32(24575)));
    const __m256i w = _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_srai_epi32(v_up, 6)), 7);
    const __m256 third = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(w), _mm256_set1_ps(0.5f)), _mm256_set1_ps(1.0f / 3));
    const __m256i q = _mm256_cvttps_epi32(_mm256_floor_ps(third));
    // clip_int16, then the positions back in order
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    return _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 1, 2, 0));
}
#endif

// A kernel's one-point formula K::at, run position by position: the tails
// of the vector runs, and the reference the tests compare them with.
template <class K>
struct ScalarRun {
    static int64_t run_scalar(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        for (int64_t k = 0; k < n; k++, ofs += inc)
            *out++ = static_cast<int16_t>(K::at(data + (ofs >> 12), static_cast<int32_t>(ofs & 4095)));
        return ofs;
    }
};

// The widest of a kernel's runs that the processor has.
template <class K>
inline int64_t run_widest(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
#ifdef LARKSPIN_AVX2_KERNELS
    if (cpu_has_avx2()) return K::run_avx2(data, ofs, inc, n, out);
#endif
#ifdef __SSE2__
    return K::run_sse2(data, ofs, inc, n, out);
#else
    return K::run_scalar(data, ofs, inc, n, out);
#endif
}

// Runs of the linear formula.  s1 + floor((s2 - s1) f / 4096) is
// floor((s1 (4096 - f) + s2 f) / 4096), one pmaddwd of the two points with
// the weights (4096 - f, f), which fit 16 bits, as the sum fits 32.
struct LinearKernel : ScalarRun<LinearKernel> {
    static int32_t at(const int16_t *p, int32_t f) { return interp_linear(p[0], p[1], f); }
#ifdef __SSE2__
    static int32_t two_points(const int16_t *data, int64_t ofs) {
        int32_t v;
        std::memcpy(&v, data + (ofs >> 12), 4);
        return v;
    }
    // The weights of four positions whose fractions are the low 12 bits of f.
    static __m128i weights(__m128i f) {
        f = _mm_and_si128(f, _mm_set1_epi32(4095));
        return _mm_or_si128(_mm_slli_epi32(f, 16), _mm_sub_epi32(_mm_set1_epi32(4096), f));
    }
    static int64_t run_sse2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        const __m128i steps = _mm_setr_epi32(0, inc, 2 * inc, 3 * inc);
        int64_t k = 0;
        for (; k + 4 <= n; k += 4, ofs += 4 * static_cast<int64_t>(inc), out += 4) {
            const int64_t step = inc;
            const __m128i pts = _mm_setr_epi32(two_points(data, ofs), two_points(data, ofs + step),
                                               two_points(data, ofs + 2 * step), two_points(data, ofs + 3 * step));
            const __m128i w = weights(_mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(ofs & 4095)), steps));
            const __m128i y = _mm_srai_epi32(_mm_madd_epi16(pts, w), 12);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(y, y));
        }
        return run_scalar(data, ofs, inc, n - k, out);
    }
#endif
#ifdef LARKSPIN_AVX2_KERNELS
    LARKSPIN_AVX2 static int64_t run_avx2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        const __m256i steps = _mm256_mullo_epi32(_mm256_set1_epi32(inc), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i mask = _mm256_set1_epi32(4095), whole = _mm256_set1_epi32(4096);
        int64_t k = 0;
        for (; k + 8 <= n; k += 8, ofs += 8 * static_cast<int64_t>(inc), out += 8) {
            int32_t q[8];
            for (int j = 0; j < 8; j++) q[j] = two_points(data, ofs + j * static_cast<int64_t>(inc));
            const __m256i pts = _mm256_setr_epi32(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
            const __m256i f = _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(ofs & 4095)), steps), mask);
            const __m256i w = _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(whole, f));
            const __m256i y = _mm256_srai_epi32(_mm256_madd_epi16(pts, w), 12);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)));
        }
        return run_sse2(data, ofs, inc, n - k, out);
    }
#endif
    static int64_t run(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        return run_widest<LinearKernel>(data, ofs, inc, n, out);
    }
};

// Each kernel's formula at one point, and a run of n outputs at ofs, ofs +
// inc, ... (1/4096 points) where every position has its four points.  run
// takes the widest variant the processor has; the variants are public so the
// tests can compare each with the formula.
struct CsplineKernel : ScalarRun<CsplineKernel> {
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
        return run_scalar(data, ofs, inc, n - k, out);
    }
#ifdef LARKSPIN_AVX2_KERNELS
    LARKSPIN_AVX2 static int64_t run_avx2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        int64_t k = 0;
        for (; k + 8 <= n; k += 8, ofs += 8 * static_cast<int64_t>(inc), out += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), interp_cspline_x8(data, ofs, inc));
        return run_sse2(data, ofs, inc, n - k, out);
    }
#endif
    static int64_t run(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        return run_widest<CsplineKernel>(data, ofs, inc, n, out);
    }
};
// The quotient by 24576, truncated toward zero, of |x| < 2^30 is computed as
// floor(floor(|x| / 8192) / 3) with its sign, and floor(m / 3) for m < 2^17
// as (m * 43691) >> 17: 3 * 43691 = 2^17 + 1, so m * 43691 / 2^17 exceeds
// m / 3 by m / (3 * 2^17) < 1/3, too little to reach the next integer.

#ifdef __SSE2__
// interp_lagrange at four positions at once, to the bit; r0..r3 hold each
// position's four points, f its fraction (32-bit lanes).  No product is
// formed at 32 bits: SSE2 has pmaddwd, two 16-bit products summed, so each
// factor wider than 16 bits goes in as two 16-bit parts.  A_i = s_i +
// floor(s_i f / 4096) (s_i 4096 is a multiple of 4096), so A_i f and A_i
// (f - 4096) are the pairs (s_i, floor(s_i f / 4096)) times (w, w); B3 and
// C1 - B2 split as 8 hi + lo and 4 hi + lo, whose weights 8 (f - 4096) and
// 4 (f - 8192) still fit 16 bits.  Every sum stays inside int32.
inline __m128i interp_lagrange_x4(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i f) {
    const __m128i t01 = _mm_unpacklo_epi16(r0, r1), t23 = _mm_unpacklo_epi16(r2, r3);
    const __m128i s01 = _mm_unpacklo_epi32(t01, t23);  // s0 of the four positions, then s1
    const __m128i s23 = _mm_unpackhi_epi32(t01, t23);  // s2, then s3
    const __m128i zero = _mm_setzero_si128();
    const __m128i f16 = _mm_packs_epi32(f, f);
    const __m128i g16 = _mm_sub_epi16(f16, _mm_set1_epi16(4096)), h16 = _mm_sub_epi16(f16, _mm_set1_epi16(8192));
    // floor(s f / 4096) fits 16 bits: bits 12..27 of the 32-bit product.
    auto scaled = [&](__m128i s) {
        return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(s, f16), 4), _mm_srli_epi16(_mm_mullo_epi16(s, f16), 12));
    };
    const __m128i q01 = scaled(s01), q23 = scaled(s23);  // B0, A1 - s1; A2 - s2, A3 - s3
    const __m128i ff = _mm_unpacklo_epi16(f16, f16), gg = _mm_unpacklo_epi16(g16, g16);
    const __m128i b2 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s23, q23), ff), 12);
    const __m128i b3 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s23, q23), ff), 12);
    const __m128i c1 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s01, q01), gg), 12);
    const __m128i c0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(q01, zero), gg), 12);
    auto split = [](__m128i v, int bits) {  // (v mod 2^bits, v >> bits) as a 16-bit pair
        return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32((1 << bits) - 1)), _mm_slli_epi32(_mm_srai_epi32(v, bits), 16));
    };
    const __m128i g8 = _mm_unpacklo_epi16(g16, _mm_slli_epi16(g16, 3));
    const __m128i h0 = _mm_unpacklo_epi16(h16, zero), h4 = _mm_unpacklo_epi16(h16, _mm_slli_epi16(h16, 2));
    const __m128i num = _mm_sub_epi32(_mm_madd_epi16(split(b3, 3), g8), _mm_madd_epi16(c0, h0));
    // |num| < 2^30, so |num| >> 13 < 2^16 and the quotient by 3 comes from
    // one unsigned 16-bit high multiply (see above).
    const __m128i sign = _mm_srai_epi32(num, 31);
    const __m128i m = _mm_srli_epi32(_mm_sub_epi32(_mm_xor_si128(num, sign), sign), 13);
    const __m128i q = _mm_srli_epi32(_mm_mulhi_epu16(m, _mm_set1_epi32(43691)), 1);
    const __m128i e = _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
    const __m128i y = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(split(_mm_sub_epi32(c1, b2), 2), h4), 13), e);
    return _mm_packs_epi32(y, y);  // clip_int16
}
#endif

#ifdef LARKSPIN_AVX2_KERNELS
// interp_lagrange at eight positions at once (p: each position's first
// point), in the formula's own order: AVX2 multiplies 32-bit lanes, and
// every product fits them (A, B, C and C1 - B2 stay below 2^17 in magnitude,
// the weights at most 2^13).
LARKSPIN_AVX2 inline __m256i lagrange_row(const int16_t *lo, const int16_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(hi)), 1);
}
LARKSPIN_AVX2 inline __m256i lagrange_mul(__m256i a, __m256i b, int shift) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, b), shift);
}
LARKSPIN_AVX2 inline __m128i interp_lagrange_x8(const int16_t *const p[8], __m256i f) {
    // Row j holds the points of position j in its low half, of j + 4 in its
    // high half; the halves go through the same in-lane transpose.
    const __m256i t01 = _mm256_unpacklo_epi16(lagrange_row(p[0], p[4]), lagrange_row(p[1], p[5]));
    const __m256i t23 = _mm256_unpacklo_epi16(lagrange_row(p[2], p[6]), lagrange_row(p[3], p[7]));
    const __m256i s01 = _mm256_unpacklo_epi32(t01, t23), s23 = _mm256_unpackhi_epi32(t01, t23);
    const __m256i s0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(s01, s01), 16);
    const __m256i s1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(s01, s01), 16);
    const __m256i s2 = _mm256_srai_epi32(_mm256_unpacklo_epi16(s23, s23), 16);
    const __m256i s3 = _mm256_srai_epi32(_mm256_unpackhi_epi16(s23, s23), 16);
    const __m256i fp = _mm256_add_epi32(f, _mm256_set1_epi32(4096));
    const __m256i fm = _mm256_sub_epi32(f, _mm256_set1_epi32(4096)), fm2 = _mm256_sub_epi32(f, _mm256_set1_epi32(8192));
    const __m256i a1 = lagrange_mul(s1, fp, 12), a2 = lagrange_mul(s2, fp, 12), a3 = lagrange_mul(s3, fp, 12);
    const __m256i b0 = lagrange_mul(s0, f, 12), b2 = lagrange_mul(a2, f, 12), b3 = lagrange_mul(a3, f, 12);
    const __m256i c0 = lagrange_mul(b0, fm, 12), c1 = lagrange_mul(a1, fm, 12);
    const __m256i num = _mm256_sub_epi32(_mm256_mullo_epi32(b3, fm), _mm256_mullo_epi32(c0, fm2));
    const __m256i m = _mm256_srli_epi32(_mm256_abs_epi32(num), 13);
    const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(m, _mm256_set1_epi32(43691)), 17);  // below 2^32
    const __m256i y = _mm256_add_epi32(lagrange_mul(_mm256_sub_epi32(c1, b2), fm2, 13), _mm256_sign_epi32(q, num));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(y, y), _MM_SHUFFLE(3, 1, 2, 0)));
}
#endif

struct LagrangeKernel : ScalarRun<LagrangeKernel> {
    static int32_t at(const int16_t *p, int32_t f) { return interp_lagrange(p[-1], p[0], p[1], p[2], f); }
#ifdef __SSE2__
    static int64_t run_sse2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        // The fractions are the low 12 bits of ofs + j inc, which only the
        // low 32 bits of the sum decide, so 32-bit lanes may wrap.
        const uint32_t step = static_cast<uint32_t>(inc);
        __m128i pos = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(ofs)),
                                    _mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2 * step),
                                                   static_cast<int32_t>(3 * step)));
        const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step)), mask = _mm_set1_epi32(4095);
        int64_t k = 0;
        for (; k + 4 <= n; k += 4, out += 4) {
            auto points = [&] {
                const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + (ofs >> 12) - 1));
                ofs += inc;
                return r;
            };
            const __m128i r0 = points(), r1 = points(), r2 = points(), r3 = points();
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), interp_lagrange_x4(r0, r1, r2, r3, _mm_and_si128(pos, mask)));
            pos = _mm_add_epi32(pos, advance);
        }
        return run_scalar(data, ofs, inc, n - k, out);
    }
#endif
#ifdef LARKSPIN_AVX2_KERNELS
    LARKSPIN_AVX2 static int64_t run_avx2(const int16_t *data, int64_t ofs, int32_t inc, int64_t n,
                                                             int16_t *out) {
        const uint32_t step = static_cast<uint32_t>(inc);
        __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(ofs)),
                                       _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                          _mm256_set1_epi32(static_cast<int32_t>(step))));
        const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8 * step)), mask = _mm256_set1_epi32(4095);
        int64_t k = 0;
        for (; k + 8 <= n; k += 8, out += 8) {
            const int16_t *p[8];
            for (auto &q : p) {
                q = data + (ofs >> 12) - 1;
                ofs += inc;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), interp_lagrange_x8(p, _mm256_and_si256(pos, mask)));
            pos = _mm256_add_epi32(pos, advance);
        }
        return run_sse2(data, ofs, inc, n - k, out);
    }
#endif
    static int64_t run(const int16_t *data, int64_t ofs, int32_t inc, int64_t n, int16_t *out) {
        return run_widest<LagrangeKernel>(data, ofs, inc, n, out);
    }
};
