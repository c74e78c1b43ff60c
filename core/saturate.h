// The one saturating conversion to int32: values past the range are held at
// its ends instead of wrapping, and a NaN gives 0.
#pragma once
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "core/simd_target.h"

inline int32_t saturate_int32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t saturate_int32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// a + b held at the range, without widening, so loops of it vectorise.
inline int32_t saturating_add(int32_t a, int32_t b) {
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    const int32_t ovf = ((a ^ r) & (b ^ r)) >> 31;  // -1 on overflow
    const int32_t sat = (a >> 31) ^ INT32_MAX;      // the limit on a's side
    return (r & ~ovf) | (sat & ovf);
}

#ifdef __SSE2__
// a + b on four int32 lanes, held at the range.  Overflow is rare in sums of
// audio, so the common case only tests for it.
inline __m128i saturating_add_x4(__m128i a, __m128i b) {
    const __m128i r = _mm_add_epi32(a, b);
    const __m128i over = _mm_and_si128(_mm_xor_si128(a, r), _mm_xor_si128(b, r));
    if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(over)) == 0, 1)) return r;
    const __m128i ovf = _mm_srai_epi32(over, 31);
    const __m128i sat = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_or_si128(_mm_andnot_si128(ovf, r), _mm_and_si128(sat, ovf));
}
#endif

#ifdef LARKSPIN_AVX2_KERNELS
// The same on eight lanes.
LARKSPIN_AVX2 inline __m256i saturating_add_x8(__m256i a, __m256i b) {
    const __m256i r = _mm256_add_epi32(a, b);
    const __m256i over = _mm256_and_si256(_mm256_xor_si256(a, r), _mm256_xor_si256(b, r));
    if (__builtin_expect(_mm256_movemask_ps(_mm256_castsi256_ps(over)) == 0, 1)) return r;
    const __m256i ovf = _mm256_srai_epi32(over, 31);
    const __m256i sat = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
    return _mm256_or_si256(_mm256_andnot_si256(ovf, r), _mm256_and_si256(sat, ovf));
}
#endif
