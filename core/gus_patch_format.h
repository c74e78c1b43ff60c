// The GUS patch file's records as both engines' loaders read them: the
// patch header's check, the 96-byte sample header's fields, the rule that
// strips loops and envelopes, and the conversions of the stored points to
// signed 16-bit ones.  Each loader keeps its own checks, limits, loop rules
// and messages; this decides and converts only, and says which rule applied
// so that the loader can say it in its own words.
#pragma once
#include <cstdint>

constexpr int GUS_PATCH_HEADER_SIZE = 239;
constexpr int GUS_SAMPLE_HEADER_SIZE = 96;

// The sample header's mode bits.
enum : uint8_t {
    GUS_16BIT = 0x01,
    GUS_UNSIGNED = 0x02,
    GUS_LOOPING = 0x04,
    GUS_PINGPONG = 0x08,
    GUS_REVERSE = 0x10,
    GUS_SUSTAIN = 0x20,
    GUS_ENVELOPE = 0x40,
};

// The first 22 bytes name either version of the format.
bool gus_is_patch_header(const uint8_t *h);

struct GusPatchHeader {
    uint8_t instruments, layers, samples;
};
GusPatchHeader gus_decode_patch_header(const uint8_t *h);

// The fields as stored: lengths and loop points in bytes, frequencies in
// Hz x 1000.
struct GusSampleHeader {
    uint8_t fractions;  // low nibble: loop-start sixteenths, high: loop-end
    uint32_t data_length, loop_start, loop_end;
    uint16_t sample_rate;
    int32_t low_freq, high_freq, root_freq;
    uint8_t panning;  // 0..15
    uint8_t envelope_rate[6], envelope_offset[6];
    uint8_t tremolo_sweep, tremolo_rate, tremolo_depth;
    uint8_t vibrato_sweep, vibrato_rate, vibrato_depth;
    uint8_t modes;
};
GusSampleHeader gus_decode_sample_header(const uint8_t *h);

// Which of the envelope rules took the envelope away (none: it stays as it
// was, or it was not there to remove).
enum class GusEnvelopeStrip { none, removed, no_loop, weirdness, no_sustain };

struct GusModes {
    uint8_t modes;
    bool loop_removed;  // strip_loop took loop or sustain away
    GusEnvelopeStrip envelope;
};
// The sample's modes after the load parameters: a looping sample is also
// sustained; strip_loop 1 removes loop and sustain; strip_envelope 1
// removes the envelope, -1 applies the format's rule (no loop: no sustain
// and no envelope; rates all "?" or a last offset of 100 or more: no
// envelope; no sustain: no envelope), any other value keeps it.
GusModes gus_sample_modes(const GusSampleHeader &h, int strip_loop, int strip_envelope);

// n stored points as signed 16-bit ones.  16-bit points are little-endian;
// out may be raw itself.  8-bit points become b x 256; out may hold raw in
// its upper half (raw = (uint8_t *)out + n), as a loader reads them there.
void gus_points_16(const uint8_t *raw, int64_t n, int16_t *out);
void gus_points_8(const uint8_t *raw, int64_t n, int16_t *out);
// Unsigned points made signed: the top bit of each flipped.
void gus_points_unsigned(int16_t *pts, int64_t n);
// A reverse sample played forward: its points in the other order, the loop
// mirrored in a length of the same unit as the loop points, and the modes
// a forward loop's.
void gus_reverse(int16_t *pts, int64_t n, int64_t length, int64_t *loop_start, int64_t *loop_end, uint8_t *modes);
