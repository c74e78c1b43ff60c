// Sample encodings: the in-place conversion of the engine's 32-bit mix
// samples into the output device's encoding, the rule that makes a set of
// ENC_* flags consistent, and the display names of encodings.  The audio
// queue converts every block here; the file writers validate their
// encoding here when they open.
#pragma once
#include <array>

#include "support/shared_tables.h"

// G.711 codes indexed by a 14-bit two's-complement value (the clipped
// 16-bit sample shifted right by 2, masked with 0x3FFF).  Built at compile
// time, so they exist before any block is converted.
extern const std::array<uint8, 16384> s2u_table;
extern const std::array<uint8, 16384> s2a_table;

// Each converts count samples in place, packing the output at the start
// of the same buffer.
void s32tos8(int32 *lp, int32 count);
void s32tou8(int32 *lp, int32 count);
void s32tos16(int32 *lp, int32 count);   // machine order (little-endian)
void s32tou16(int32 *lp, int32 count);
void s32tos16x(int32 *lp, int32 count);  // bytes exchanged (big-endian)
void s32tou16x(int32 *lp, int32 count);
void s32toulaw(int32 *lp, int32 count);
void s32toalaw(int32 *lp, int32 count);

// Converts frames of the current play_mode's encoding in place; returns
// the number of output bytes.
int32 general_output_convert(int32 *buf, int32 frames);

// (encoding | include) & ~exclude, made consistent; a notice is shown when
// the display name changes.
int32 validate_encoding(int32 encoding, int32 include_enc, int32 exclude_enc);

const char *output_encoding_string(int32 encoding);

// Output bytes per frame of an encoding (mu-law and A-law are one byte a
// sample).
int32 encoding_bytes_per_frame(int32 encoding);
