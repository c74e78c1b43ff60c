// The GUS patch format's unit conversions for the library's engine, from
// the output rate and the control ratio.  64-bit intermediates: a low rate
// with a large control ratio saturates instead of wrapping.
#pragma once
#include <cstdint>

int32_t lib_envelope_rate(uint8_t rate, int32_t output_rate, int32_t ratio, bool fast_decay);
inline int32_t lib_envelope_offset(uint8_t offset) { return static_cast<int32_t>(offset) << 22; }
int32_t lib_tremolo_sweep(uint8_t sweep, int32_t output_rate, int32_t ratio);
int32_t lib_tremolo_rate(uint8_t rate, int32_t output_rate, int32_t ratio);
int32_t lib_vibrato_sweep(uint8_t sweep, int32_t vib_control_ratio, int32_t output_rate);
int32_t lib_vibrato_rate(uint8_t rate, int32_t output_rate);
