// Conversion of 32-bit mix samples (one 16-bit unit = 2^13) into the
// output encodings, in place.  Each converter is one clipping loop over a
// small local chunk followed by a byte copy to the front of the buffer:
// the output never overtakes unread input (it is at most half as wide),
// the inner loop has no aliasing to fear, and the bytes are written as
// bytes, so no int32 object is ever read through another type.
#include "player/output/encodings.h"

#include <algorithm>
#include <cstring>

#include "core/sample_pack.h"

namespace {

// Segment ends of the two G.711 laws on their biased magnitudes.
constexpr int ulaw_seg_end[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
constexpr int alaw_seg_end[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};

// v is the 14-bit two's-complement value of the 16-bit sample 4v.
constexpr uint8 ulaw_code(int v) {
    int m = v < 0 ? -v : v;
    if (m > 8159) m = 8159;
    m += 33;
    int s = 0;
    while (s < 8 && m > ulaw_seg_end[s]) s++;
    // Full scale falls past the last segment: the clip code.
    int code = s == 8 ? 0x7F : (s << 4) | ((m >> (s + 1)) & 15);
    return static_cast<uint8>(v >= 0 ? code ^ 0xFF : code ^ 0x7F);
}

// The magnitude of a negative value is taken as its one's complement, as
// the G.711 reference coder does, so the negative decision levels mirror
// the positive ones about -1/2.
constexpr uint8 alaw_code(int v) {
    int x = 4 * v;
    int m = x >= 0 ? x >> 3 : (-x - 1) >> 3;
    int s = 0;
    while (s < 8 && m > alaw_seg_end[s]) s++;
    int code;
    if (s == 8)
        code = 0x7F;
    else if (s < 2)
        code = (s << 4) | ((m >> 1) & 15);
    else
        code = (s << 4) | ((m >> s) & 15);
    return static_cast<uint8>(x >= 0 ? code ^ 0xD5 : code ^ 0x55);
}

template <typename F>
constexpr std::array<uint8, 16384> make_g711_table(F code) {
    std::array<uint8, 16384> t{};
    for (int i = 0; i < 16384; i++) t[i] = code(i < 8192 ? i : i - 16384);
    return t;
}

constexpr int32 CHUNK = 512;

template <typename Out, typename Op>
inline void convert_in_place(int32 *lp, int32 count, Op op) {
    unsigned char *dst = reinterpret_cast<unsigned char *>(lp);
    Out tmp[CHUNK];
    for (int32 i = 0; i < count; i += CHUNK) {
        const int32 n = std::min(CHUNK, count - i);
        const int32 *src = lp + i;
        for (int32 j = 0; j < n; j++) tmp[j] = op(src[j]);
        std::memcpy(dst + static_cast<size_t>(i) * sizeof(Out), tmp, static_cast<size_t>(n) * sizeof(Out));
    }
}

inline uint16 swap16(uint16 v) { return static_cast<uint16>((v << 8) | (v >> 8)); }

}  // namespace

constexpr std::array<uint8, 16384> s2u_table = make_g711_table(ulaw_code);
constexpr std::array<uint8, 16384> s2a_table = make_g711_table(alaw_code);

void s32tos8(int32 *lp, int32 count) {
    convert_in_place<uint8>(lp, count, [](int32 x) { return static_cast<uint8>(mix_clip8(x)); });
}
void s32tou8(int32 *lp, int32 count) {
    convert_in_place<uint8>(lp, count, [](int32 x) { return static_cast<uint8>(mix_clip8(x) ^ 0x80); });
}
void s32tos16(int32 *lp, int32 count) { mix_pack_s16(lp, count, lp); }
void s32tou16(int32 *lp, int32 count) {
    convert_in_place<uint16>(lp, count, [](int32 x) { return static_cast<uint16>(mix_clip16(x) ^ 0x8000); });
}
void s32tos16x(int32 *lp, int32 count) {
    convert_in_place<uint16>(lp, count, [](int32 x) { return swap16(static_cast<uint16>(mix_clip16(x))); });
}
void s32tou16x(int32 *lp, int32 count) {
    convert_in_place<uint16>(lp, count,
                             [](int32 x) { return swap16(static_cast<uint16>(mix_clip16(x) ^ 0x8000)); });
}
void s32toulaw(int32 *lp, int32 count) {
    convert_in_place<uint8>(lp, count, [](int32 x) { return s2u_table[(mix_clip16(x) >> 2) & 0x3FFF]; });
}
void s32toalaw(int32 *lp, int32 count) {
    convert_in_place<uint8>(lp, count, [](int32 x) { return s2a_table[(mix_clip16(x) >> 2) & 0x3FFF]; });
}

int32 encoding_bytes_per_frame(int32 enc) {
    return ((enc & ENC_MONO) ? 1 : 2) * ((enc & ENC_16BIT) ? 2 : 1);
}

int32 general_output_convert(int32 *buf, int32 frames) {
    const int32 enc = play_mode->encoding;
    const int32 count = frames * ((enc & ENC_MONO) ? 1 : 2);
    if (enc & ENC_16BIT) {
        if (enc & ENC_BYTESWAP)
            (enc & ENC_SIGNED) ? s32tos16x(buf, count) : s32tou16x(buf, count);
        else
            (enc & ENC_SIGNED) ? s32tos16(buf, count) : s32tou16(buf, count);
        return count * 2;
    }
    if (enc & ENC_ULAW)
        s32toulaw(buf, count);
    else if (enc & ENC_ALAW)
        s32toalaw(buf, count);
    else if (enc & ENC_SIGNED)
        s32tos8(buf, count);
    else
        s32tou8(buf, count);
    return count;
}

int32 validate_encoding(int32 enc, int32 include_enc, int32 exclude_enc) {
    int32 n = (enc | include_enc) & ~exclude_enc;
    // Both laws at once cannot be honoured; the converter takes mu-law, so
    // the flags (and any header written from them) must say so too.
    if ((n & ENC_ULAW) && (n & ENC_ALAW)) n &= ~ENC_ALAW;
    if (n & (ENC_ULAW | ENC_ALAW)) n &= ~(ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP);
    if (!(n & ENC_16BIT)) n &= ~ENC_BYTESWAP;
    const char *old_name = output_encoding_string(enc);
    const char *new_name = output_encoding_string(n);
    if (std::strcmp(old_name, new_name) != 0)
        ctl->cmsg(MSG_WARNING, LEVEL_PROGRESS, "Notice: Audio encoding is changed `%s' to `%s'",
                  old_name, new_name);
    return n;
}

const char *output_encoding_string(int32 enc) {
    const bool mono = enc & ENC_MONO;
    const bool sign = enc & ENC_SIGNED;
    if (enc & ENC_16BIT) {
        if (enc & ENC_BYTESWAP) {
            if (sign) return mono ? "16bit (mono)" : "16bit (swap)";
            return mono ? "unsigned 16bit (mono)" : "unsigned 16bit (swap)";
        }
        if (sign) return mono ? "16bit (mono)" : "16bit";
        return mono ? "unsigned 16bit (mono)" : "unsigned 16bit";
    }
    if (enc & ENC_ULAW) return mono ? "U-law (mono)" : "U-law";
    if (enc & ENC_ALAW) return mono ? "A-law (mono)" : "A-law";
    if (sign) return mono ? "8bit (mono)" : "8bit";
    return mono ? "unsigned 8bit (mono)" : "unsigned 8bit";
}
