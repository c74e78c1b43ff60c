// Output-stage effects applied to whole stretches of rendered audio before
// conversion: reverb, left-right delay, noise shaping.  The audio queue
// runs the chain on every block and resets it when it is set up or flushed.
#pragma once
#include "support/shared_tables.h"

// The effects chain for one stretch of frames, in place.
void do_effect(int32 *buf, int32 frames);
// Resets all effect state for the current output rate.
void init_effect(void);
