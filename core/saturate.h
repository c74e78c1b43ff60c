// The one saturating conversion to int32: values past the range are held at
// its ends instead of wrapping, and a NaN gives 0.
#pragma once
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

inline int32_t saturate_int32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t saturate_int32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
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
