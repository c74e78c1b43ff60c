/*
 * Turns raw patch bytes into fields, mode bits and signed points, without I/O or length checks:
 * callers must pass whole headers and n whole points. The decoded sample header feeds
 * gus_sample_modes. Points are widened to int16_t first, because the sign flip and the reversal
 * work in place on that type.
 */
#include "core/gus_patch_format.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

// memcmp, not a string compare, as the signature has a zero byte in its middle.
bool gus_is_patch_header(const uint8_t *h) {
    return std::memcmp(h, "GF1PATCH110\0ID#000002\0", 22) == 0 || std::memcmp(h, "GF1PATCH100\0ID#000002\0", 22) == 0;
}

GusPatchHeader gus_decode_patch_header(const uint8_t *h) { return {h[82], h[151], h[198]}; }

GusSampleHeader gus_decode_sample_header(const uint8_t *h) {
    GusSampleHeader s{};
    s.fractions = h[7];
    s.data_length = le32(h + 8);
    s.loop_start = le32(h + 12);
    s.loop_end = le32(h + 16);
    s.sample_rate = le16(h + 20);
    s.low_freq = static_cast<int32_t>(le32(h + 22));
    s.high_freq = static_cast<int32_t>(le32(h + 26));
    s.root_freq = static_cast<int32_t>(le32(h + 30));
    s.panning = h[36];
    std::memcpy(s.envelope_rate, h + 37, 6);
    std::memcpy(s.envelope_offset, h + 43, 6);
    s.tremolo_sweep = h[49];
    s.tremolo_rate = h[50];
    s.tremolo_depth = h[51];
    s.vibrato_sweep = h[52];
    s.vibrato_rate = h[53];
    s.vibrato_depth = h[54];
    s.modes = h[55];
    return s;
}

GusModes gus_sample_modes(const GusSampleHeader &h, int strip_loop, int strip_envelope) {
    constexpr uint8_t loops = GUS_LOOPING | GUS_PINGPONG | GUS_REVERSE;
    GusModes r{h.modes, false, GusEnvelopeStrip::none};
    uint8_t &m = r.modes;
    // Must come before the strip test, so that strip_loop also clears the sustain bit added here.
    if (m & GUS_LOOPING) m |= GUS_SUSTAIN;
    if (strip_loop == 1 && (m & (loops | GUS_SUSTAIN))) {
        m &= ~(loops | GUS_SUSTAIN);
        r.loop_removed = true;
    }
    if (strip_envelope == 1) {
        if (m & GUS_ENVELOPE) r.envelope = GusEnvelopeStrip::removed;
        m &= ~GUS_ENVELOPE;
    } else if (strip_envelope == -1) {
        // Tests the bits left after strip_loop, so a loop removed above also costs the sample its
        // envelope here.
        if (!(m & loops)) {
            m &= ~(GUS_SUSTAIN | GUS_ENVELOPE);
            r.envelope = GusEnvelopeStrip::no_loop;
        } else if (std::memcmp(h.envelope_rate, "??????", 6) == 0 || h.envelope_offset[5] >= 100) {
            m &= ~GUS_ENVELOPE;
            r.envelope = GusEnvelopeStrip::weirdness;
        } else if (!(m & GUS_SUSTAIN)) {
            // Reached only by ping-pong or reverse samples without the looping bit, as that bit
            // forces sustain: modes 0x48 become 0x08.
            m &= ~GUS_ENVELOPE;
            r.envelope = GusEnvelopeStrip::no_sustain;
        }
    }
    return r;
}

// Both run upwards, reading each point's bytes before writing it, so that
// the in-place layouts above never overwrite a byte still unread.
void gus_points_16(const uint8_t *raw, int64_t n, int16_t *out) {
    for (int64_t k = 0; k < n; k++) out[k] = static_cast<int16_t>(le16(raw + 2 * k));
}

void gus_points_8(const uint8_t *raw, int64_t n, int16_t *out) {
    for (int64_t k = 0; k < n; k++) out[k] = static_cast<int16_t>(static_cast<uint16_t>(raw[k]) << 8);
}

void gus_points_unsigned(int16_t *pts, int64_t n) {
    // 0 becomes -32768 and 0x8000 becomes 0. Widened 8-bit points work too, their sign being in
    // the same top bit.
    for (int64_t k = 0; k < n; k++) pts[k] = static_cast<int16_t>(static_cast<uint16_t>(pts[k]) ^ 0x8000);
}

// With length 100, a loop of 10..30 becomes 70..90. n counts points while length uses the loop's
// unit, so for 16-bit data with byte offsets n would be 50.
void gus_reverse(int16_t *pts, int64_t n, int64_t length, int64_t *loop_start, int64_t *loop_end, uint8_t *modes) {
    std::reverse(pts, pts + n);
    // Saved because loop_start is overwritten before loop_end is derived from it.
    const int64_t start = *loop_start;
    *loop_start = length - *loop_end;
    *loop_end = length - start;
    *modes = static_cast<uint8_t>((*modes & ~GUS_REVERSE) | GUS_LOOPING);
}
