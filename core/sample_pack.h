// 32-bit mix samples, in which one unit of a 16-bit output sample is 2^13,
// as 16-bit and 8-bit output: the clipping conversions of both engines'
// output stages.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The shift is arithmetic, so it rounds toward minus infinity.
inline int32_t mix_clip16(int32_t x) { return std::clamp(x >> 13, -32768, 32767); }
inline int32_t mix_clip8(int32_t x) { return std::clamp(x >> 21, -128, 127); }

// count samples as signed 16-bit, machine order, at dest.  dest may be src
// itself: each step reads its samples before it writes, and what it writes
// lies below every sample still unread.  The bytes are written as bytes, so
// no int32 is read through another type.
inline void mix_pack_s16(const int32_t *src, int32_t count, void *dest) {
    unsigned char *dst = static_cast<unsigned char *>(dest);
    int32_t i = 0;
#ifdef __SSE2__
    // The shift and the saturating pack are mix_clip16.
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * static_cast<size_t>(i)),
                         _mm_packs_epi32(_mm_srai_epi32(a, 13), _mm_srai_epi32(b, 13)));
    }
#endif
    for (; i < count; i++) {
        const int16_t v = static_cast<int16_t>(mix_clip16(src[i]));
        std::memcpy(dst + 2 * static_cast<size_t>(i), &v, 2);
    }
}
