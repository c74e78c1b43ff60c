// The mixer: a voice's resampled data through its envelope, tremolo and
// panning into the output block.  It knows the voice record only.
#pragma once
#include "player/synth/voice_table.h"

void mix_voice(int32 *buf, int v, int32 c);
// Between these the block loop mixes every voice into buffers it has just
// cleared, which lets the mixer know when no sum can leave the int32 range.
void mix_block_begin(void);
void mix_block_end(void);
// The next envelope stage, and the voice's gains from its envelope and
// tremolo; 1 when the voice ended (see end_voice).
int mix_recompute_envelope(int v);
int mix_envelope_to_amp(int v);
void update_tremolo(int v);
// Outside any block, no gain seen.
void mixer_reset(void);
// Outside any block, no gain seen.
void mixer_reset(void);
