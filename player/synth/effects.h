// Output-stage effects applied to whole stretches of rendered audio before
// conversion: reverb, left-right delay, noise shaping.  The audio queue
// runs the chain on every block and resets it when it is set up or flushed.
#pragma once
#include "support/shared_tables.h"

// The effects chain for one stretch of frames, in place.
void do_effect(int32 *buf, int32 frames);
// Resets all effect state for the current output rate.
void init_effect(void);

// Settings of -EF: the left-right delay (-1 off, 0 left, 1 right, 2 both
// rotating) and its time, and the noise-shaping degree for 8-bit output.
extern int effect_lr_mode;
extern int effect_lr_delay_msec;
extern int noise_sharp_type;
