// The GUS patch format's unit conversions, as functions of the output rate
// and the control ratio (output frames per envelope step).  Evaluated in
// 64 bits, so low output rates with large control ratios saturate instead
// of wrapping.
#pragma once
#include <cstdint>

// A patch envelope rate byte (6-bit mantissa, 2-bit range) as the increment
// of one control step; fast_decay doubles it.
int32_t gus_envelope_rate(uint8_t rate, int32_t output_rate, int32_t control_ratio, bool fast_decay);
// A patch envelope offset byte as an envelope level.
inline int32_t gus_envelope_offset(uint8_t offset) { return static_cast<int32_t>(offset) << 22; }
int32_t gus_tremolo_sweep(uint8_t sweep, int32_t output_rate, int32_t control_ratio);
int32_t gus_tremolo_rate(uint8_t rate, int32_t output_rate, int32_t control_ratio);
int32_t gus_vibrato_sweep(uint8_t sweep, int32_t vib_control_ratio, int32_t output_rate);
int32_t gus_vibrato_rate(uint8_t rate, int32_t output_rate);
