// The mixers' inner run, for both engines: count samples times a voice's
// 13-bit gains added into 32-bit frames, held at the int32_t range.  The vector
// variants are public so the tests compare each with the scalar sums;
// mix_run takes the widest the processor has.
#pragma once
#include <climits>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/saturate.h"
#include "core/simd_target.h"

namespace mix_runs {

// Sums are held at the int32_t range instead of wrapping.  Every run below
// takes Held = false where the caller knows no sum can leave the range:
// then the plain sum is the same and the test is skipped.

// SINGLE_LEFT and SINGLE_RIGHT: one side of a stereo frame.
enum Layout { MYSTERY, CENTER, SINGLE_LEFT, SINGLE_RIGHT, MONO };

// Gains are 13-bit (0..8191), so each product is int16_t by int16_t.
template <Layout L, bool Held = true>
inline void mix_run_scalar(const int16_t *sp, int32_t *lp, int32_t count, int32_t left, int32_t right) {
    auto add = [](int32_t a, int32_t b) { return Held ? saturating_add(a, b) : a + b; };
    if constexpr (L == MYSTERY) {
        for (int32_t i = 0; i < count; i++) {
            int32_t s = sp[i];
            lp[2 * i] = add(lp[2 * i], left * s);
            lp[2 * i + 1] = add(lp[2 * i + 1], right * s);
        }
    } else if constexpr (L == CENTER) {
        for (int32_t i = 0; i < count; i++) {
            int32_t s = left * sp[i];
            lp[2 * i] = add(lp[2 * i], s);
            lp[2 * i + 1] = add(lp[2 * i + 1], s);
        }
    } else if constexpr (L == SINGLE_LEFT || L == SINGLE_RIGHT) {
        const int side = L == SINGLE_RIGHT;
        for (int32_t i = 0; i < count; i++) lp[2 * i + side] = add(lp[2 * i + side], left * sp[i]);
    } else {
        for (int32_t i = 0; i < count; i++) lp[i] = add(lp[i], left * sp[i]);
    }
}

#ifdef __SSE2__
// Four samples times a 16-bit gain: four exact 32-bit products.
inline __m128i products4(__m128i s, __m128i gain) {
    return _mm_unpacklo_epi16(_mm_mullo_epi16(s, gain), _mm_mulhi_epi16(s, gain));
}
template <bool Held>
inline void add_into(int32_t *p, __m128i v) {
    __m128i *q = reinterpret_cast<__m128i *>(p);
    const __m128i a = _mm_loadu_si128(q);
    _mm_storeu_si128(q, Held ? saturating_add_x4(a, v) : _mm_add_epi32(a, v));
}

// Four frames a step; the stereo layouts interleave the products with the
// other side's (zero, the same or the right gain's).  Returns the frames
// done.
template <Layout L, bool Held = true>
inline int32_t mix_run_sse2(const int16_t *sp, int32_t *lp, int32_t count, int32_t left, int32_t right) {
    const __m128i gl = _mm_set1_epi16(static_cast<int16_t>(left)), gr = _mm_set1_epi16(static_cast<int16_t>(right));
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sp + i));
        const __m128i pl = products4(s, gl);
        if constexpr (L == MONO) {
            add_into<Held>(lp + i, pl);
        } else {
            __m128i first = pl, second = zero;
            if constexpr (L == CENTER) second = pl;
            if constexpr (L == MYSTERY) second = products4(s, gr);
            if constexpr (L == SINGLE_RIGHT) first = zero, second = pl;
            add_into<Held>(lp + 2 * i, _mm_unpacklo_epi32(first, second));
            add_into<Held>(lp + 2 * i + 4, _mm_unpackhi_epi32(first, second));
        }
    }
    return i;
}
#endif

#ifdef LARKSPIN_AVX2_KERNELS
template <bool Held>
LARKSPIN_AVX2 inline void add_into8(int32_t *p, __m256i v) {
    __m256i *q = reinterpret_cast<__m256i *>(p);
    const __m256i a = _mm256_loadu_si256(q);
    _mm256_storeu_si256(q, Held ? saturating_add_x8(a, v) : _mm256_add_epi32(a, v));
}

// Eight frames a step.  A product is pmaddwd of the sign-extended sample
// with (gain, 0).
template <Layout L, bool Held = true>
LARKSPIN_AVX2 inline int32_t mix_run_avx2(const int16_t *sp, int32_t *lp, int32_t count, int32_t left, int32_t right) {
    const __m256i gl = _mm256_set1_epi32(left), gr = _mm256_set1_epi32(right);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + i)));
        const __m256i pl = _mm256_madd_epi16(s, gl);
        if constexpr (L == MONO) {
            add_into8<Held>(lp + i, pl);
        } else {
            __m256i first = pl, second = _mm256_setzero_si256();
            if constexpr (L == CENTER) second = pl;
            if constexpr (L == MYSTERY) second = _mm256_madd_epi16(s, gr);
            if constexpr (L == SINGLE_RIGHT) first = _mm256_setzero_si256(), second = pl;
            const __m256i lo = _mm256_unpacklo_epi32(first, second), hi = _mm256_unpackhi_epi32(first, second);
            add_into8<Held>(lp + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
            add_into8<Held>(lp + 2 * i + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    return i;
}
#endif

template <Layout L, bool Held = true>
inline void mix_run(const int16_t *sp, int32_t *lp, int32_t count, int32_t left, int32_t right) {
    constexpr int32_t stride = L == MONO ? 1 : 2;
    int32_t i = 0;
#ifdef LARKSPIN_AVX2_KERNELS
    if (cpu_has_avx2()) i = mix_run_avx2<L, Held>(sp, lp, count, left, right);
#endif
#ifdef __SSE2__
    i += mix_run_sse2<L, Held>(sp + i, lp + i * stride, count - i, left, right);
#endif
    mix_run_scalar<L, Held>(sp + i, lp + i * stride, count - i, left, right);
}

}  // namespace mix_runs
